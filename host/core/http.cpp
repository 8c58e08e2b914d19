/*
 * Keeps the route table and the helpers the server uses around every handler. Routes are
 * registered as rows through get, post, getPost or add, and find picks the longest pattern
 * matching a cleaned path. The reply writers turn a status and a sentence into a reply in a
 * route's form, and every error shorthand and refusal goes through writeError. localOrigin,
 * crossSite, guardCovers and localHost decide whether a request counts as coming from this
 * machine. cleanPath and safeName reduce client-given text to a normalized path or a bare file
 * name.
 */
#include "core/http.h"

#include <algorithm>
#include <cctype>

#include "base/log.h"
#include "base/text.h"

// With no guard, guardCovers returns false whatever the method, so Guarded::writes here has no
// effect.
void Router::get(std::string pattern, ReplyForm form, Handler h) {
  add({std::move(pattern), Methods::get, form, std::nullopt, Guarded::writes}, std::move(h));
}

// Guarded::all makes guardCovers refuse GET and HEAD from other sites too, not only writes.
void Router::get(std::string pattern, ReplyForm form, Refusal guard, Handler h) {
  add({std::move(pattern), Methods::get, form, guard, Guarded::all}, std::move(h));
}

void Router::post(std::string pattern, ReplyForm form, Refusal guard, Handler h) {
  add({std::move(pattern), Methods::post, form, guard, Guarded::writes}, std::move(h));
}

void Router::getPost(std::string pattern, ReplyForm form, Refusal guard, Guarded guarded, Handler h) {
  add({std::move(pattern), Methods::getPost, form, guard, guarded}, std::move(h));
}

void Router::add(RouteInfo info, Handler h) { routes_.push_back({std::move(info), std::move(h)}); }

// Patterns must be non-empty because back() is read. For the path "/api/publish", the patterns
// "/api/" and "/api/pub" give a prefix hit for "/api/" only, since "/api/pub" must match exactly.
// Among equal-length hits the first registered stays, because the comparison is strict.
const Router::Route* Router::find(const std::string& path) const {
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    const std::string& p = r.info.pattern;
    bool hit = p.back() == '/' ? startsWith(path, p) : path == p;
    if (hit && (!best || p.size() > best->info.pattern.size())) best = &r;
  }
  return best;
}

const Handler* Router::match(const std::string& path, std::string* pattern) const {
  const Route* best = find(path);
  if (!best) return nullptr;
  if (pattern) *pattern = best->info.pattern;
  return &best->handler;
}

bool Router::hasSubtree(const std::string& path) const {
  // For example, path "/media" is true when "/media/" is registered.
  return std::any_of(routes_.begin(), routes_.end(), [&](const Route& r) { return r.info.pattern == path + "/"; });
}

std::vector<RouteInfo> Router::routes() const {
  std::vector<RouteInfo> out;
  for (const auto& r : routes_) out.push_back(r.info);
  return out;
}

std::vector<std::string> Router::patterns() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.info.pattern);
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound is <= so that the segment after the last '/' is also visited. A trailing slash
  // yields a final empty part, which is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root is dropped, so "/../x" cleans to "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  // When every part is gone, this returns "/" before the trailing-slash rule could make "//". For
  // example, "/a/./b/../c/" keeps parts a and c and becomes "/a/c/".
  if (out.empty()) return "/";
  bool trailing = path.back() == '/' || endsWith(path, "/.") || endsWith(path, "/..");
  if (trailing) out += '/';
  return out;
}

void setHeader(Response& res, const std::string& name, const std::string& value) {
  // Headers can hold several values per name, so the old ones are erased first.
  res.headers.erase(name);
  res.headers.emplace(name, value);
}

void writeJSON(Response& res, const Json& value, int status) {
  res.status = status;
  // error_handler_t::replace substitutes invalid UTF-8 instead of letting dump throw.
  res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", "application/json");
}

void writeOk(Response& res) { writeJSON(res, Json{{"ok", true}}); }

void writeText(Response& res, std::string_view body, int status) {
  res.status = status;
  res.set_content(std::string(body), "text/plain; charset=utf-8");
}

void writeError(Response& res, const Error& error, ReplyForm form, std::string_view logAs) {
  // %.*s is used because a string_view need not end in a null byte.
  if (!logAs.empty()) logf("%.*s: %s", static_cast<int>(logAs.size()), logAs.data(), error.message.c_str());
  switch (form) {
    case ReplyForm::json:
      writeJSON(res, Json{{"ok", false}, {"error", error.message}}, error.status);
      break;
    case ReplyForm::text:
      res.status = error.status;
      setHeader(res, "X-Content-Type-Options", "nosniff");
      res.set_content(error.message + "\n", "text/plain; charset=utf-8");
      break;
    case ReplyForm::bare:
      res.status = error.status;
      // The bare form sends the status with an empty body.
      res.body.clear();
      break;
  }
}

void writeJSONError(Response& res, int status, const std::string& message) {
  writeError(res, makeError(status, message), ReplyForm::json);
}

void textError(Response& res, int status, const std::string& message) {
  writeError(res, makeError(status, message), ReplyForm::text);
}

bool localOrigin(const std::string& origin) {
  if (origin.empty()) return true;
  const std::string scheme = "http://";
  if (!startsWith(origin, scheme)) return false;
  std::string_view rest = std::string_view(origin).substr(scheme.size());
  size_t colon = rest.find(':');
  std::string_view host = rest.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return false;
  if (colon == std::string_view::npos) return true;
  std::string_view port = rest.substr(colon + 1);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

void writeRefusal(Response& res, Refusal form) {
  const Error refused = makeError(403, "Cross-site request refused");
  switch (form) {
    case Refusal::forbidden: writeError(res, makeError(403, "forbidden"), ReplyForm::text); break;
    case Refusal::plain: writeError(res, refused, ReplyForm::text); break;
    case Refusal::json: writeError(res, refused, ReplyForm::json); break;
    case Refusal::bare: writeError(res, refused, ReplyForm::bare); break;
  }
}

bool crossSite(const Req& req) {
  if (!localOrigin(req.header("Origin"))) return true;
  // A request without Sec-Fetch-Site, which non-browser clients omit, is judged by Origin alone.
  if (!req.http.has_header("Sec-Fetch-Site")) return false;
  std::string site = req.header("Sec-Fetch-Site");
  return site != "same-origin" && site != "none";
}

bool allowsMethod(Methods methods, const std::string& method) {
  bool read = method == "GET" || method == "HEAD";
  switch (methods) {
    case Methods::get: return read;
    case Methods::post: return method == "POST";
    case Methods::getPost: return read || method == "POST";
  }
  // This is reached only by a value outside the three enumerators.
  return false;
}

std::string allowHeader(Methods methods) {
  switch (methods) {
    case Methods::get: return "GET, HEAD";
    case Methods::post: return "POST";
    case Methods::getPost: return "GET, HEAD, POST";
  }
  return "";
}

void writeWrongMethod(Response& res, const RouteInfo& row) {
  const char* sentence = row.methods == Methods::get    ? "GET only"
                         : row.methods == Methods::post ? "POST only"
                                                        : "GET or POST only";
  writeError(res, makeError(405, sentence), row.form);
  // The Allow header is set after writeError, so it is present in every reply form.
  setHeader(res, "Allow", allowHeader(row.methods));
}

bool guardCovers(const RouteInfo& row, const std::string& method) {
  if (!row.guard) return false;
  // For a getPost row with Guarded::writes, a GET is open and not covered, while a POST is
  // covered. A post row never has an open read, so every method is covered.
  bool openRead = row.guarded == Guarded::writes && row.methods != Methods::post && (method == "GET" || method == "HEAD");
  return !openRead;
}

bool localHost(const std::string& host, int port) {
  auto colon = host.rfind(':');
  // The port must be present and equal. Plain "localhost" is refused, while "LOCALHOST:8080"
  // passes through toLower.
  if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(port)) return false;
  std::string name = toLower(std::string_view(host).substr(0, colon));
  return name == "127.0.0.1" || name == "localhost";
}

std::string safeName(std::string_view name) {
  std::string s(name);
  // Backslashes become '/' so that Windows-style paths split the same way.
  std::replace(s.begin(), s.end(), '\\', '/');
  // A network share prefix ("//server/share") and a drive prefix ("C:") are volume names, not file names.
  if (startsWith(s, "//")) {
    size_t server = s.find('/', 2);
    size_t share = server == std::string::npos ? std::string::npos : s.find('/', server + 1);
    // A share path with no share part becomes empty and is refused below.
    s = share == std::string::npos ? "" : s.substr(share);
  } else if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
    s = s.substr(2);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  // "C:\\dir\\x.png" becomes "/dir/x.png" and then "x.png". Because trailing slashes were stripped
  // first, "a/b/" yields "b".
  if (auto slash = s.rfind('/'); slash != std::string::npos) s = s.substr(slash + 1);
  // A leading dot refuses hidden names and "..".
  if (s.empty() || s == "." || s[0] == '.') return "";
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return "";
  return s;
}
