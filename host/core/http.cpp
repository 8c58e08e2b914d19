#include "core/http.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

int64_t contentLength(const Req& req) {
  if (!req.http.has_header("Content-Length")) return -1;
  try {
    return std::stoll(req.http.get_header_value("Content-Length"));
  } catch (...) {
    return -1;
  }
}

BodyState streamBody(Req& req, uint64_t limit, const std::function<bool(const char*, size_t)>& sink) {
  req.bodyTaken = true;
  if (!req.reader) {
    const std::string& body = req.http.body;
    size_t take = static_cast<size_t>(std::min<uint64_t>(body.size(), limit));
    if (take > 0 && !sink(body.data(), take)) return BodyState::cutShort;
    return body.size() > limit ? BodyState::overLimit : BodyState::complete;
  }
  uint64_t got = 0;
  bool over = false, stopped = false;
  bool ok = (*req.reader)([&](const char* data, size_t len) {
    if (got + len > limit) {
      size_t take = static_cast<size_t>(limit - got);
      if (take > 0 && !sink(data, take)) stopped = true;
      got = limit;
      over = true;
      return false;
    }
    got += len;
    if (!sink(data, len)) {
      stopped = true;
      return false;
    }
    return true;
  });
  if (over) return BodyState::overLimit;
  if (!ok || stopped) return BodyState::cutShort;
  int64_t announced = contentLength(req);
  if (announced >= 0 && got < static_cast<uint64_t>(announced)) return BodyState::cutShort;
  return BodyState::complete;
}

Body readBody(Req& req, uint64_t limit) {
  Body b;
  b.state = streamBody(req, limit, [&](const char* d, size_t n) {
    b.data.append(d, n);
    return true;
  });
  return b;
}

void Router::handle(std::string pattern, Handler h) { routes_.push_back({std::move(pattern), std::move(h)}); }

const Handler* Router::match(const std::string& path, std::string* pattern) const {
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    bool hit = r.pattern.back() == '/' ? startsWith(path, r.pattern) : path == r.pattern;
    if (hit && (!best || r.pattern.size() > best->pattern.size())) best = &r;
  }
  if (!best) return nullptr;
  if (pattern) *pattern = best->pattern;
  return &best->handler;
}

bool Router::hasSubtree(const std::string& path) const {
  return std::any_of(routes_.begin(), routes_.end(), [&](const Route& r) { return r.pattern == path + "/"; });
}

std::vector<std::string> Router::patterns() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.pattern);
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto part = path.substr(i, j - i);
    if (part == "..") {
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
  if (out.empty()) return "/";
  bool trailing = path.back() == '/' || endsWith(path, "/.") || endsWith(path, "/..");
  if (trailing) out += '/';
  return out;
}

void setHeader(Response& res, const std::string& name, const std::string& value) {
  res.headers.erase(name);
  res.headers.emplace(name, value);
}

void writeJSON(Response& res, const Json& value, int status) {
  res.status = status;
  res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", "application/json");
}

void writeOk(Response& res) { writeJSON(res, Json{{"ok", true}}); }

void writeJSONError(Response& res, int status, const std::string& message) {
  writeJSON(res, Json{{"ok", false}, {"error", message}}, status);
}

void writeText(Response& res, std::string_view body, int status) {
  res.status = status;
  res.set_content(std::string(body), "text/plain; charset=utf-8");
}

void textError(Response& res, int status, const std::string& message) {
  res.status = status;
  setHeader(res, "X-Content-Type-Options", "nosniff");
  res.set_content(message + "\n", "text/plain; charset=utf-8");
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
  switch (form) {
    case Refusal::forbidden: textError(res, 403, "forbidden"); break;
    case Refusal::plain: textError(res, 403, "Cross-site request refused"); break;
    case Refusal::json: writeJSONError(res, 403, "Cross-site request refused"); break;
    case Refusal::bare: res.status = 403; res.body.clear(); break;
  }
}

bool guardOrigin(const Req& req, Response& res, Refusal form) {
  bool pass = localOrigin(req.header("Origin"));
  if (pass && req.http.has_header("Sec-Fetch-Site")) {
    std::string site = req.header("Sec-Fetch-Site");
    pass = site == "same-origin" || site == "none";
  }
  if (!pass) writeRefusal(res, form);
  return pass;
}

bool localHost(const std::string& host, int port) {
  auto colon = host.rfind(':');
  if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(port)) return false;
  std::string name = toLower(std::string_view(host).substr(0, colon));
  return name == "127.0.0.1" || name == "localhost";
}

std::string safeName(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  // A network share prefix ("//server/share") and a drive prefix ("C:") are volume names, not file names.
  if (startsWith(s, "//")) {
    size_t server = s.find('/', 2);
    size_t share = server == std::string::npos ? std::string::npos : s.find('/', server + 1);
    s = share == std::string::npos ? "" : s.substr(share);
  } else if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
    s = s.substr(2);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (auto slash = s.rfind('/'); slash != std::string::npos) s = s.substr(slash + 1);
  if (s.empty() || s == "." || s[0] == '.') return "";
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return "";
  return s;
}
