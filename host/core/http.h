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

// The forms a route answers its failures in: JSON {"ok":false,"error":SENTENCE}; plain text (the sentence and
// a line feed, nosniff); or the status alone.
enum class ReplyForm { json, text, bare };

// The methods a route serves: GET (with HEAD, which the server library answers from the GET reply), POST, or
// both. Any other method is answered by the server, never by the handler.
enum class Methods { get, post, getPost };

// Which requests of a guarded route the cross-site guard refuses: all but the route's own reads (GET and HEAD
// of a route that serves GET), or those too (a read whose reply gives something away, such as the phone
// address with its token, or that acts).
enum class Guarded { writes, all };

// One row of the route table: everything the server decides before a handler runs.
struct RouteInfo {
  std::string pattern;
  Methods methods = Methods::get;
  // The form of the route's replies; a wrong method is answered 405 in it, with an Allow header.
  ReplyForm form = ReplyForm::text;
  // The refusal of a request from a page elsewhere, answered before the handler; nullopt for a route that
  // changes nothing a page elsewhere could abuse (reads, pings, the event stream).
  std::optional<Refusal> guard;
  Guarded guarded = Guarded::writes;
};

// Patterns ending in "/" match their subtree; others match exactly; the longest pattern wins. A feature
// registers each route with its methods, its reply form and, when it changes something, its refusal form;
// the server applies all three before the handler, so handlers test neither the method nor the origin.
class Router {
 public:
  // A read: GET and HEAD, no guard.
  void get(std::string pattern, ReplyForm form, Handler h);
  // A read refused to pages elsewhere (its reply gives something away).
  void get(std::string pattern, ReplyForm form, Refusal guard, Handler h);
  // A change: POST only, refused to pages elsewhere.
  void post(std::string pattern, ReplyForm form, Refusal guard, Handler h);
  // A route that reads on GET and changes on POST; `guarded` says whether its reads are refused to pages
  // elsewhere too.
  void getPost(std::string pattern, ReplyForm form, Refusal guard, Guarded guarded, Handler h);
  // Any row, as spelled out (a server whose every caller is on another origin, like the phone link, has
  // POST routes without the guard).
  void add(RouteInfo info, Handler h);

  // The row and handler for a cleaned path, or nullptr.
  struct Route {
    RouteInfo info;
    Handler handler;
  };
  const Route* find(const std::string& path) const;
  // The handler for a cleaned path, or nullptr.
  const Handler* match(const std::string& path, std::string* pattern = nullptr) const;
  // A subtree pattern exactly one "/" longer than `path` (for the redirect to the slash form).
  bool hasSubtree(const std::string& path) const;
  std::vector<std::string> patterns() const;
  std::vector<RouteInfo> routes() const;

 private:
  std::vector<Route> routes_;
};

// Whether a row serves `method` (HEAD counts as GET).
bool allowsMethod(Methods methods, const std::string& method);
// The Allow header of a row: "GET, HEAD", "POST" or "GET, HEAD, POST".
std::string allowHeader(Methods methods);
// The reply to a method the row does not serve: 405, Allow, and a sentence naming the methods it does serve
// in the row's form.
void writeWrongMethod(Response& res, const RouteInfo& row);
// Whether the row's guard covers a request with this method.
bool guardCovers(const RouteInfo& row, const std::string& method);

// The cleaned form of a URL path: "." and ".." resolved, "//" collapsed, a trailing slash kept.
std::string cleanPath(std::string_view path);

// Replies.
void writeJSON(Response& res, const Json& value, int status = 200);
void writeOk(Response& res);  // {"ok":true}
void writeText(Response& res, std::string_view body, int status = 200);
// Replaces a header instead of adding a second one.
void setHeader(Response& res, const std::string& name, const std::string& value);

// The one way from an error value to a reply: its status and its sentence in the route's form. With `logAs`
// the failure is logged first as "<logAs>: <sentence>" (for example "WARN Project house not saved").
void writeError(Response& res, const Error& error, ReplyForm form, std::string_view logAs = {});
// Shorthands for the two forms with a status and sentence at hand.
void writeJSONError(Response& res, int status, const std::string& message);
void textError(Response& res, int status, const std::string& message);

// The origin guard: an Origin header, when present, names this machine's own pages.
bool localOrigin(const std::string& origin);
// A request a page elsewhere made: its Origin is not ours, or a browser's Sec-Fetch-Site says other than
// "same-origin" or "none" (a cross-site <img> or form sends no Origin at all).
bool crossSite(const Req& req);
void writeRefusal(Response& res, Refusal form);

// Host header check against DNS rebinding: only 127.0.0.1:PORT and localhost:PORT name this server.
bool localHost(const std::string& host, int port);

// A bare, non-hidden file name from a client-given name, or empty when refused.
std::string safeName(std::string_view name);
