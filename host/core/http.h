#pragma once
// The route table, the request record handlers see, the reply forms and the guards every route shares.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/body.h"
#include "base/result.h"

using Json = nlohmann::json;
using Response = httplib::Response;

using Handler = std::function<void(Req&, Response&)>;

// The forms a refusal of a request from a page elsewhere takes; each guarded route names its own.
enum class Refusal { forbidden, plain, json, bare };

// One row of the route table as tests and tools see it.
struct RouteInfo {
  std::string pattern;
  // The refusal form of a route that changes something and guards itself with guardOrigin; nullopt for a
  // route that changes nothing a page elsewhere could abuse (reads, pings, the event stream).
  std::optional<Refusal> guard;
};

// Patterns ending in "/" match their subtree; others match exactly; the longest pattern wins.
class Router {
 public:
  // A route that changes nothing a page elsewhere could abuse.
  void handle(std::string pattern, Handler h);
  // A route that changes something: its handler passes guardOrigin with `guard` before it does. The form is
  // declared here too so that the route table says which routes are guarded, and a test walking it checks
  // each one really refuses a page elsewhere in that form.
  void handle(std::string pattern, Refusal guard, Handler h);
  // The handler for a cleaned path, or nullptr.
  const Handler* match(const std::string& path, std::string* pattern = nullptr) const;
  // A subtree pattern exactly one "/" longer than `path` (for the redirect to the slash form).
  bool hasSubtree(const std::string& path) const;
  std::vector<std::string> patterns() const;
  std::vector<RouteInfo> routes() const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
    std::optional<Refusal> guard;
  };
  std::vector<Route> routes_;
};

// The cleaned form of a URL path: "." and ".." resolved, "//" collapsed, a trailing slash kept.
std::string cleanPath(std::string_view path);

// Replies.
void writeJSON(Response& res, const Json& value, int status = 200);
void writeOk(Response& res);  // {"ok":true}
void writeText(Response& res, std::string_view body, int status = 200);
// Replaces a header instead of adding a second one.
void setHeader(Response& res, const std::string& name, const std::string& value);

// The forms a route answers its failures in: JSON {"ok":false,"error":SENTENCE}; plain text (the sentence and
// a line feed, nosniff); or the status alone.
enum class ReplyForm { json, text, bare };
// The one way from an error value to a reply: its status and its sentence in the route's form. With `logAs`
// the failure is logged first as "<logAs>: <sentence>" (for example "WARN Project house not saved").
void writeError(Response& res, const Error& error, ReplyForm form, std::string_view logAs = {});
// Shorthands for the two forms with a status and sentence at hand.
void writeJSONError(Response& res, int status, const std::string& message);
void textError(Response& res, int status, const std::string& message);

// The origin guard.
bool localOrigin(const std::string& origin);
// True when the request may go on; otherwise the refusal has been written in the given form. Besides the
// Origin rule, a browser's Sec-Fetch-Site other than "same-origin" or "none" is refused: a cross-site <img> or
// form sends no Origin at all.
bool guardOrigin(const Req& req, Response& res, Refusal form);
void writeRefusal(Response& res, Refusal form);

// Host header check against DNS rebinding: only 127.0.0.1:PORT and localhost:PORT name this server.
bool localHost(const std::string& host, int port);

// A bare, non-hidden file name from a client-given name, or empty when refused.
std::string safeName(std::string_view name);
