#pragma once
// One request as a handler sees it, and reading its body: always through a limit, never more than asked.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The body is not read until a handler asks for it.
struct Req {
  const httplib::Request& http;
  const httplib::ContentReader* reader = nullptr;  // set for methods whose body is streamed
  bool bodyTaken = false;
  // The parsed Range header, taken off the library's request so that only checked ranges are applied.
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // Set when the connection cannot carry another request (a body broke off part-way, or was left unread):
  // the reply then says "Connection: close".
  bool closeAfter = false;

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
