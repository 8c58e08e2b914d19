#pragma once
// The route table, the request record handlers see, the reply forms and the guards every route shares.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

using Json = nlohmann::json;
using Response = httplib::Response;

// One request as a handler sees it. The body is not read until a handler asks for it, always through a limit.
struct Req {
  const httplib::Request& http;
  const httplib::ContentReader* reader = nullptr;  // set for methods whose body is streamed
  bool bodyTaken = false;
  // The parsed Range header, taken off the library's request so that only checked ranges are applied.
  std::vector<std::pair<int64_t, int64_t>> ranges;

  const std::string& path() const { return http.path; }
  const std::string& method() const { return http.method; }
  std::string query(const char* key) const { return http.get_param_value(key); }
  bool hasQuery(const char* key) const { return http.has_param(key); }
  std::string header(const char* key) const { return http.get_header_value(key); }
  // A query switch is on only when its value is exactly "1".
  bool flag(const char* key) const { return query(key) == "1"; }
};

enum class BodyState { complete, overLimit, cutShort };

struct Body {
  std::string data;  // at most the limit
  BodyState state = BodyState::complete;
};

// Reads at most `limit` bytes of the body. overLimit: the client sent more (data holds the first `limit` bytes
// and the rest is not read); cutShort: the body ended before its announced length (the client went away).
Body readBody(Req& req, uint64_t limit);
// Streams the body to `sink` in pieces. A sink that returns false stops the reading (reported as cutShort
// unless the limit was passed).
BodyState streamBody(Req& req, uint64_t limit, const std::function<bool(const char*, size_t)>& sink);
// The announced Content-Length, or -1 (chunked or absent).
int64_t contentLength(const Req& req);

using Handler = std::function<void(Req&, Response&)>;

// Patterns ending in "/" match their subtree; others match exactly; the longest pattern wins.
class Router {
 public:
  void handle(std::string pattern, Handler h);
  // The handler for a cleaned path, or nullptr.
  const Handler* match(const std::string& path, std::string* pattern = nullptr) const;
  // A subtree pattern exactly one "/" longer than `path` (for the redirect to the slash form).
  bool hasSubtree(const std::string& path) const;
  std::vector<std::string> patterns() const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// The cleaned form of a URL path: "." and ".." resolved, "//" collapsed, a trailing slash kept.
std::string cleanPath(std::string_view path);

// Replies.
void writeJSON(Response& res, const Json& value, int status = 200);
void writeOk(Response& res);  // {"ok":true}
void writeJSONError(Response& res, int status, const std::string& message);
void writeText(Response& res, std::string_view body, int status = 200);
// The plain-text error form: the message and a line feed, nosniff.
void textError(Response& res, int status, const std::string& message);
// Replaces a header instead of adding a second one.
void setHeader(Response& res, const std::string& name, const std::string& value);

// The origin guard and its refusal forms.
bool localOrigin(const std::string& origin);
enum class Refusal { forbidden, plain, json, bare };
// True when the request may go on; otherwise the refusal has been written in the given form. Besides the
// Origin rule, a browser's Sec-Fetch-Site other than "same-origin" or "none" is refused: a cross-site <img> or
// form sends no Origin at all.
bool guardOrigin(const Req& req, Response& res, Refusal form);
void writeRefusal(Response& res, Refusal form);

// Host header check against DNS rebinding: only 127.0.0.1:PORT and localhost:PORT name this server.
bool localHost(const std::string& host, int port);

// A bare, non-hidden file name from a client-given name, or empty when refused.
std::string safeName(std::string_view name);
