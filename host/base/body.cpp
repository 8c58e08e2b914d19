/*
 * Reads a request's body under a byte limit, from the text the library already buffered or from a
 * streaming reader, and passes it in pieces to a sink. readBody collects the pieces into one
 * string, and the Content-Length header tells a complete stream from one that ended early.
 */
#include "base/body.h"

#include <algorithm>

int64_t contentLength(const Req& req) {
  // Absent or unparsable (stoll throws) both give -1, so callers treat them like a chunked body.
  if (!req.http.has_header("Content-Length")) return -1;
  try {
    return std::stoll(req.http.get_header_value("Content-Length"));
  } catch (...) {
    return -1;
  }
}

BodyState streamBody(Req& req, uint64_t limit, const std::function<bool(const char*, size_t)>& sink) {
  // The body counts as taken before any reading, even if this call stops early.
  req.bodyTaken = true;
  if (!req.reader) {
    const std::string& body = req.http.body;
    size_t take = static_cast<size_t>(std::min<uint64_t>(body.size(), limit));
    if (take > 0 && !sink(body.data(), take)) return BodyState::cutShort;
    // A 10-byte buffered body with limit 4 hands 4 bytes to the sink and reports overLimit.
    return body.size() > limit ? BodyState::overLimit : BodyState::complete;
  }
  uint64_t got = 0;
  bool over = false, stopped = false;
  bool ok = (*req.reader)([&](const char* data, size_t len) {
    // With got 3, len 5 and limit 6, only 3 bytes reach the sink, and returning false stops the
    // reader.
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
  // Passing the limit wins over a sink that stopped.
  if (over) return BodyState::overLimit;
  if (!ok || stopped) return BodyState::cutShort;
  int64_t announced = contentLength(req);
  // The reader ended cleanly but delivered fewer bytes than announced.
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
