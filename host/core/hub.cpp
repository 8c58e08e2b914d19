#include "core/hub.h"

#include <algorithm>

#include "base/compactjson.h"
#include "base/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// A publish body is read through this limit; a longer one is cut (and then no longer valid JSON).
constexpr uint64_t kPubLimit = 64ull << 20;
// How often an idle stream checks that its window is still there, so a closed window frees its worker soon.
constexpr auto kAliveCheck = std::chrono::seconds(1);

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
  r.post("/api/pub", ReplyForm::text, Refusal::plain, [](Req& req, Response& res) {
    // A message cut at the limit would not parse and would go out as null, replacing the retained state
    // (the projector's picture) with nothing: one over the limit is refused whole, as the store refuses.
    const Error tooLarge = makeError(413, "The message is larger than the limit of 64 MiB; nothing was published.");
    if (contentLength(req) > static_cast<int64_t>(kPubLimit)) {
      req.closeAfter = true;
      return writeError(res, tooLarge, ReplyForm::text);
    }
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

  r.get("/api/sub", ReplyForm::text, [](Req& req, Response& res) {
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
