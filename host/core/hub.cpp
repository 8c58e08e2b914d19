#include "core/hub.h"

#include <algorithm>

#include "base/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// A publish body is read through this limit; a longer one is cut (and then no longer valid JSON).
constexpr uint64_t kPubLimit = 64ull << 20;
// How often an idle stream checks that its window is still there, so a closed window frees its worker soon.
constexpr auto kAliveCheck = std::chrono::seconds(1);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0 (RFC 3629 §4: no overlong
// forms, no surrogates, nothing above U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  unsigned b = at(0);
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The end of the string whose opening quote is at s[i] (the index after its closing quote), or npos.
size_t scanString(std::string_view s, size_t i) {
  const size_t n = s.size();
  for (++i; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return std::string_view::npos;
    if (c == '\\') {
      if (i + 1 >= n) return std::string_view::npos;
      char e = s[i + 1];
      if (e == 'u') {
        if (i + 6 > n) return std::string_view::npos;
        for (size_t k = 2; k < 6; ++k)
          if (!isHex(s[i + k])) return std::string_view::npos;
        i += 6;
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        i += 2;
      } else {
        return std::string_view::npos;
      }
    } else if (c >= 0x80) {
      size_t len = utf8Length(s, i);
      if (len == 0) return std::string_view::npos;
      i += len;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The end of the number starting at s[i], or npos (RFC 8259 §6).
size_t scanNumber(std::string_view s, size_t i) {
  const size_t n = s.size();
  auto digits = [&](size_t j) {
    size_t k = j;
    while (k < n && isDigit(s[k])) ++k;
    return k;
  };
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return std::string_view::npos;
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    i = digits(i);
  } else {
    return std::string_view::npos;
  }
  if (i < n && s[i] == '.') {
    size_t k = digits(i + 1);
    if (k == i + 1) return std::string_view::npos;
    i = k;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t k = digits(i);
    if (k == i) return std::string_view::npos;
    i = k;
  }
  return i;
}

bool writeAll(httplib::DataSink& sink, const std::string& text) { return sink.write(text.data(), text.size()); }

// One open event stream: its queue, the retained messages still to replay, and its keep-alive clock.
struct Stream {
  Hub& hub;
  std::string channel;
  Hub::QueuePtr queue;
  std::vector<HubMessage> replay;
  bool replayed = false;
  Clock::time_point nextBeat;
};

// Called by the server again and again while the stream is open; each call blocks until there is something
// to write or it is time to check on the window. Returning false ends the stream.
bool streamStep(Stream& st, httplib::DataSink& sink) {
  if (!st.replayed) {
    st.replayed = true;
    for (const auto& m : st.replay)
      if (!writeAll(sink, "data: " + *m + "\n\n")) return false;
    st.replay.clear();
    return true;
  }
  auto now = Clock::now();
  if (now >= st.nextBeat) {
    // Beats missed while a write was blocked are skipped, not sent in a burst.
    while (st.nextBeat <= now) st.nextBeat += kKeepaliveEvery;
    return writeAll(sink, ": keepalive\n\n");
  }
  auto messages = st.hub.take(*st.queue, std::min(st.nextBeat, now + kAliveCheck));
  for (const auto& m : messages)
    if (!writeAll(sink, "data: " + *m + "\n\n")) return false;
  // The library's check also notices a peer that closed its end, which a write alone would only reveal
  // one keep-alive later.
  return !messages.empty() || sink.is_writable();
}

}  // namespace

void Hub::pub(const std::string& channel, const std::string& type, HubMessage message, bool retain) {
  std::lock_guard lock(mu_);
  const std::string key = channel + "/" + type;
  publishedAt_[key] = Clock::now();
  if (retain) retained_[key] = message;
  auto it = subscribers_.find(channel);
  if (it == subscribers_.end()) return;
  for (const auto& q : it->second) {
    if (q->items.size() >= kQueueRoom) continue;
    q->items.push_back(message);
    q->ready.notify_one();
  }
}

Hub::Subscription Hub::sub(const std::string& channel) {
  Subscription s{std::make_shared<Queue>(), {}};
  std::lock_guard lock(mu_);
  subscribers_[channel].push_back(s.queue);
  const std::string prefix = channel + "/";
  for (auto it = retained_.lower_bound(prefix); it != retained_.end() && startsWith(it->first, prefix); ++it)
    s.retained.push_back(it->second);
  return s;
}

void Hub::unsub(const std::string& channel, const QueuePtr& queue) {
  std::lock_guard lock(mu_);
  auto it = subscribers_.find(channel);
  if (it == subscribers_.end()) return;
  auto& set = it->second;
  set.erase(std::remove(set.begin(), set.end(), queue), set.end());
  if (set.empty()) subscribers_.erase(it);
}

std::vector<HubMessage> Hub::take(Queue& queue, Clock::time_point until) {
  std::unique_lock lock(mu_);
  queue.ready.wait_until(lock, until, [&] { return !queue.items.empty(); });
  std::vector<HubMessage> out(std::make_move_iterator(queue.items.begin()),
                              std::make_move_iterator(queue.items.end()));
  queue.items.clear();
  return out;
}

size_t Hub::subscriberCount(const std::string& channel) {
  std::lock_guard lock(mu_);
  auto it = subscribers_.find(channel);
  return it == subscribers_.end() ? 0 : it->second.size();
}

std::optional<Clock::time_point> Hub::lastPublished(const std::string& channel, const std::string& type) {
  std::lock_guard lock(mu_);
  auto it = publishedAt_.find(channel + "/" + type);
  if (it == publishedAt_.end()) return std::nullopt;
  return it->second;
}

Hub& processHub() {
  static Hub hub;
  return hub;
}

std::optional<std::string> compactJSON(std::string_view s) {
  // An explicit stack instead of recursion: a body of a million "[" must not exhaust the thread's stack.
  enum class Want { value, firstItem, firstKey, key, colon, next };
  std::string out;
  out.reserve(s.size());
  std::vector<char> open;
  Want want = Want::value;
  size_t i = 0;
  const size_t n = s.size();
  while (true) {
    while (i < n && isSpace(s[i])) ++i;
    if (want == Want::next && open.empty()) break;
    if (i >= n) return std::nullopt;
    char c = s[i];
    switch (want) {
      case Want::firstItem:
        if (c == ']') {
          open.pop_back();
          out += c;
          ++i;
          want = Want::next;
          break;
        }
        [[fallthrough]];
      case Want::value: {
        size_t end;
        if (c == '{' || c == '[') {
          open.push_back(c);
          out += c;
          ++i;
          want = c == '{' ? Want::firstKey : Want::firstItem;
          break;
        }
        if (c == '"') {
          end = scanString(s, i);
        } else if (c == '-' || isDigit(c)) {
          end = scanNumber(s, i);
        } else {
          end = std::string_view::npos;
          for (std::string_view word : {"true", "false", "null"})
            if (s.substr(i, word.size()) == word) end = i + word.size();
        }
        if (end == std::string_view::npos) return std::nullopt;
        out.append(s.substr(i, end - i));
        i = end;
        want = Want::next;
        break;
      }
      case Want::firstKey:
        if (c == '}') {
          open.pop_back();
          out += c;
          ++i;
          want = Want::next;
          break;
        }
        [[fallthrough]];
      case Want::key: {
        if (c != '"') return std::nullopt;
        size_t end = scanString(s, i);
        if (end == std::string_view::npos) return std::nullopt;
        out.append(s.substr(i, end - i));
        i = end;
        want = Want::colon;
        break;
      }
      case Want::colon:
        if (c != ':') return std::nullopt;
        out += c;
        ++i;
        want = Want::value;
        break;
      case Want::next:
        if (c == ',') {
          out += c;
          ++i;
          want = open.back() == '{' ? Want::key : Want::value;
        } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          open.pop_back();
          out += c;
          ++i;
        } else {
          return std::nullopt;
        }
        break;
    }
  }
  if (i != n) return std::nullopt;
  return out;
}

std::string hubEnvelope(std::string_view type, std::string_view body) {
  // The body goes in unchanged apart from white space: re-serialising it would rewrite escapes and numbers
  // (and refuse a few texts the pages' own JSON.stringify writes). Anything else becomes null, because raw
  // text pasted into the envelope would break every subscriber's parser.
  auto data = compactJSON(body);
  std::string typeText = Json(std::string(type)).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve((data ? data->size() : 4) + typeText.size() + 20);
  out += "{\"data\":";
  out += data ? *data : "null";
  out += ",\"type\":";
  out += typeText;
  out += '}';
  return out;
}

void registerHub(Router& r) {
  r.handle("/api/pub", Refusal::plain, [](Req& req, Response& res) {
    if (!guardOrigin(req, res, Refusal::plain)) return;
    // A message cut at the limit would not parse and would go out as null, replacing the retained state
    // (the projector's picture) with nothing: one over the limit is refused whole, as the store refuses.
    const Error tooLarge = makeError(413, "The message is larger than the limit of 64 MiB; nothing was published.");
    if (contentLength(req) > static_cast<int64_t>(kPubLimit)) return writeError(res, tooLarge, ReplyForm::text);
    Body body;
    uint64_t received = 0;
    // Past the limit the rest is still read and dropped, so the publisher gets the answer instead of a
    // broken connection.
    body.state = streamBody(req, UINT64_MAX, [&](const char* data, size_t len) {
      if (received + len <= kPubLimit) body.data.append(data, len);
      received += len;
      return true;
    });
    if (received > kPubLimit) return writeError(res, tooLarge, ReplyForm::text);
    // A publisher that went away mid-body sent no message: a truncated text could still parse (and would
    // replace the retained state with a wrong value), and nobody is there to read a reply.
    if (body.state == BodyState::cutShort) {
      req.closeAfter = true;
      textError(res, 400, "The message body ended early.");
      return;
    }
    std::string type = req.query("type");
    auto message = std::make_shared<const std::string>(hubEnvelope(type, body.data));
    body.data.clear();
    processHub().pub(req.query("ch"), type, std::move(message), req.flag("retain"));
    writeText(res, "ok");
  });

  r.handle("/api/sub", [](Req& req, Response& res) {
    Hub& hub = processHub();
    auto st = std::make_shared<Stream>(Stream{hub, req.query("ch"), nullptr, {}, false, {}});
    auto s = hub.sub(st->channel);
    st->queue = std::move(s.queue);
    st->replay = std::move(s.retained);
    st->nextBeat = Clock::now() + kKeepaliveEvery;
    setHeader(res, "Cache-Control", "no-cache");
    // The releaser runs however the stream ends (the window went away, a write failed, the connection
    // closed before the first byte); messages still queued are dropped with the queue.
    res.set_chunked_content_provider(
        "text/event-stream", [st](size_t, httplib::DataSink& sink) { return streamStep(*st, sink); },
        [st](bool) { st->hub.unsub(st->channel, st->queue); });
  });
}
