// The event hub: queues, retained replay and the subscribe race in process; then the two routes of the real
// program over loopback, read with a small event-stream client of our own so every byte on the wire is seen.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <thread>

#include "base/compactjson.h"
#include "core/hub.h"
#include "host_fixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

HubMessage msg(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// "m7", "t2": built by appending, which also keeps GCC 12 from a false -Wrestrict on "literal" + string.
std::string tag(std::string prefix, int n) { return prefix.append(std::to_string(n)); }

std::vector<std::string> texts(const std::vector<HubMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(*m);
  return out;
}

std::vector<std::string> drain(Hub& hub, Hub::Queue& q) { return texts(hub.take(q, Clock::now())); }

}  // namespace

TEST(Hub, FullQueueDropsOnlyForThatSubscriber) {
  Hub hub;
  auto reader = hub.sub("out");
  auto stalled = hub.sub("out");
  std::vector<std::string> readerGot;
  for (int i = 0; i < 100; ++i) {
    hub.pub("out", "live", msg(tag("m", i)), true);
    for (auto& t : drain(hub, *reader.queue)) readerGot.push_back(t);
  }
  ASSERT_EQ(readerGot.size(), 100u);
  EXPECT_EQ(readerGot.back(), "m99");

  // The stalled one kept the first 64 and lost what came while it was full.
  auto kept = drain(hub, *stalled.queue);
  ASSERT_EQ(kept.size(), Hub::kQueueRoom);
  EXPECT_EQ(kept.front(), "m0");
  EXPECT_EQ(kept.back(), "m63");
  // Once it reads again, new messages reach it.
  hub.pub("out", "live", msg("m100"), true);
  EXPECT_EQ(drain(hub, *stalled.queue), std::vector<std::string>{"m100"});
  EXPECT_EQ(drain(hub, *reader.queue), std::vector<std::string>{"m100"});
  // The retained store was not affected by the full queue.
  auto late = hub.sub("out");
  EXPECT_EQ(texts(late.retained), std::vector<std::string>{"m100"});

  hub.unsub("out", late.queue);
  hub.unsub("out", stalled.queue);
  hub.unsub("out", reader.queue);
  EXPECT_EQ(hub.subscriberCount("out"), 0u);
  hub.pub("out", "live", msg("after"), false);
  EXPECT_TRUE(drain(hub, *reader.queue).empty());
}

TEST(Hub, RetainedReplayByChannelPrefix) {
  Hub hub;
  hub.pub("a", "x", msg("a/x old"), true);
  hub.pub("a", "x", msg("a/x"), true);  // replaces, never adds
  hub.pub("a", "y", msg("a/y not kept"), false);
  hub.pub("a/b", "x", msg("a/b/x"), true);
  hub.pub("ab", "y", msg("ab/y"), true);
  hub.pub("", "z", msg("/z"), true);
  hub.pub("b", "", msg("b/"), true);

  struct Case {
    std::string channel;
    std::vector<std::string> want;
  } cases[] = {
      {"a", {"a/b/x", "a/x"}},
      {"a/b", {"a/b/x"}},
      {"ab", {"ab/y"}},
      {"", {"/z"}},
      {"b", {"b/"}},
      {"c", {}},
  };
  for (const auto& k : cases) {
    auto got = texts(hub.sub(k.channel).retained);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, k.want) << "channel '" << k.channel << "'";
  }
}

TEST(Hub, TakeWaitsForAMessageOrTheDeadline) {
  Hub hub;
  auto s = hub.sub("ctl");
  auto t0 = Clock::now();
  EXPECT_TRUE(hub.take(*s.queue, t0 + 50ms).empty());
  EXPECT_GE(Clock::now() - t0, 50ms);

  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    hub.pub("ctl", "beat", msg("b1"), false);
  });
  auto got = texts(hub.take(*s.queue, Clock::now() + 10s));
  late.join();
  EXPECT_EQ(got, std::vector<std::string>{"b1"});
}

// A message published around the moment of subscription must reach the new subscriber exactly once (in the
// replay or through the queue) and the ones after it must follow in order with none missing. Each round keeps
// the total below the queue's room, so any gap or repeat is the race, not an overflow.
TEST(Hub, ExactlyOnceAroundSubscribe) {
  constexpr int kPublishers = 4, kPerPublisher = 15, kSubscribers = 4, kRounds = 150;
  static_assert(kPublishers * kPerPublisher <= static_cast<int>(Hub::kQueueRoom));
  std::mt19937 rng(7);
  for (int round = 0; round < kRounds; ++round) {
    Hub hub;
    std::latch go(1);
    std::vector<Hub::Subscription> subs(kSubscribers);
    std::vector<std::thread> threads;
    std::vector<int> delays;
    for (int i = 0; i < kSubscribers; ++i) delays.push_back(static_cast<int>(rng() % 400));
    for (int p = 0; p < kPublishers; ++p) {
      threads.emplace_back([&, p] {
        go.wait();
        for (int n = 0; n < kPerPublisher; ++n)
          hub.pub("out", tag("t", p), msg(tag(tag("", p) + ":", n)), true);
      });
    }
    for (int i = 0; i < kSubscribers; ++i) {
      threads.emplace_back([&, i] {
        go.wait();
        std::atomic<int> spin{0};
        while (spin.fetch_add(1, std::memory_order_relaxed) < delays[i] * 20) {}
        subs[i] = hub.sub("out");
      });
    }
    go.count_down();
    for (auto& t : threads) t.join();

    for (int i = 0; i < kSubscribers; ++i) {
      // Per publisher: the replayed number (if any), then what the queue brought.
      std::vector<std::vector<int>> seen(kPublishers);
      auto note = [&](const std::string& t) {
        auto colon = t.find(':');
        seen[std::stoi(t.substr(0, colon))].push_back(std::stoi(t.substr(colon + 1)));
      };
      for (const auto& m : subs[i].retained) note(*m);
      for (const auto& t : drain(hub, *subs[i].queue)) note(t);
      for (int p = 0; p < kPublishers; ++p) {
        const auto& s = seen[p];
        ASSERT_FALSE(s.empty()) << "round " << round << " subscriber " << i << " publisher " << p;
        EXPECT_EQ(s.back(), kPerPublisher - 1) << "round " << round << " subscriber " << i;
        for (size_t k = 1; k < s.size(); ++k)
          ASSERT_EQ(s[k], s[k - 1] + 1) << "round " << round << " subscriber " << i << " publisher " << p;
      }
    }
  }
}

TEST(CompactJSON, RemovesOnlyInsignificantWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" {\"a\" : [1, 2.50 ,-0, 1e400, 12345678901234567890123] ,\n\t\"b\":{ }}\r\n",
       "{\"a\":[1,2.50,-0,1e400,12345678901234567890123],\"b\":{}}"},
      // Strings travel byte for byte: escapes stay escapes, raw UTF-8 stays raw, inner spaces stay.
      {"[ \"x y\\u00e9\xc3\xa9\\/\\\"\\\\\\n\" , \"\\ud83d\\ude00 \xf0\x9f\x8e\x83\" ]",
       "[\"x y\\u00e9\xc3\xa9\\/\\\"\\\\\\n\",\"\\ud83d\\ude00 \xf0\x9f\x8e\x83\"]"},
      // A lone surrogate escape is what JSON.stringify writes for a broken string; pages parse it fine.
      {"\"\\ud800\"", "\"\\ud800\""},
      {"{\"z\":1,\"a\":2,\"z\":3}", "{\"z\":1,\"a\":2,\"z\":3}"},  // order and repeats as sent
      {"null", "null"},
      {" true ", "true"},
      {"0", "0"},
      {"-0.5e-3", "-0.5e-3"},
      {"\"\"", "\"\""},
      {"[ ]", "[]"},
      {"[[[ ] ,{ } ]]", "[[[],{}]]"},
      {"\"\xe2\x80\xa8\"", "\"\xe2\x80\xa8\""},
  };
  for (const auto& k : cases) {
    auto got = compactJSON(k.in);
    ASSERT_TRUE(got) << k.in;
    EXPECT_EQ(*got, k.want) << k.in;
  }
}

TEST(CompactJSON, RefusesWhatIsNotOneJSONValue) {
  const char* bad[] = {
      "", "  \n", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{\"a\"}", "01", "1.", ".5", "+1", "1e", "-",
      "NaN", "Infinity", "tru", "nul", "nullx", "'a'", "\"abc", "\"a\nb\"", "\"tab\there\"", "\"\\x\"",
      "\"\\u12g4\"", "\"\\u12\"", "1 2", "[1]]", "{}{}", "[1,2", "}", "\"\xff\"",
      "\"\xc0\xaf\"",          // overlong "/"
      "\"\xed\xa0\x80\"",      // a surrogate encoded in UTF-8
      "\"\xe2\x82\"",          // cut sequence
      "\"\xf4\x90\x80\x80\"",  // above U+10FFFF
      "\xef\xbb\xbf{}",        // byte order mark
      "[1,\xc3\xa9]",
  };
  for (const char* in : bad) EXPECT_FALSE(compactJSON(in)) << in;
  EXPECT_FALSE(compactJSON(std::string("[1,\0]", 5)));
}

TEST(CompactJSON, DeepNestingNeedsNoStack) {
  const size_t depth = 2'000'000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  auto got = compactJSON(deep);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), deep.size());
  EXPECT_FALSE(compactJSON(std::string(depth, '[')));
}

TEST(HubEnvelope, DataThenTypeOnOneLine) {
  struct Case {
    std::string type, body, want;
  } cases[] = {
      {"beat", " { \"f\" : 12 }\n", "{\"data\":{\"f\":12},\"type\":\"beat\"}"},
      {"live", "", "{\"data\":null,\"type\":\"live\"}"},
      {"live", "not json", "{\"data\":null,\"type\":\"live\"}"},
      {"x", "{\"a\":1}trailing", "{\"data\":null,\"type\":\"x\"}"},
      {"", "[]", "{\"data\":[],\"type\":\"\"}"},
      {"a\"b\nc", "1", "{\"data\":1,\"type\":\"a\\\"b\\nc\"}"},
      {"\xff", "2", "{\"data\":2,\"type\":\"\xef\xbf\xbd\"}"},  // a broken type name cannot break the line
  };
  for (const auto& k : cases) {
    std::string env = hubEnvelope(k.type, k.body);
    EXPECT_EQ(env, k.want);
    EXPECT_TRUE(Json::accept(env)) << env;
  }
}

// ---- The routes of the real program -------------------------------------------------------------------------

namespace {

std::string header(const std::string& head, const std::string& name) { return headerOf(head, name); }

class HubRoutes : public HostTest {
 protected:
  void publish(const std::string& query, const std::string& body) {
    auto r = c->Post("/api/pub?" + query, body, "application/json");
    ASSERT_TRUE(r) << query;
    ASSERT_EQ(r->status, 200) << query;
    ASSERT_EQ(r->body, "ok") << query;
  }
};

}  // namespace

TEST_F(HubRoutes, LateSubscriberGetsRetainedProjectAndLiveFirst) {
  publish("ch=out&type=project&retain=1", "{\"surfaces\":[]}");
  publish("ch=out&type=live&retain=1", "{\"scene\":1}");
  publish("ch=out&type=beat", "{\"f\":1}");             // not retained: gone for late subscribers
  publish("ch=ctl&type=hello&retain=1", "{\"w\":800}");  // another channel

  // Chromium asks for compressed replies; an event stream must still come through event by event.
  EventReader sub(host->port(), "out", "Accept-Encoding: gzip, deflate, br\r\n");
  const std::string& head = sub.head();
  ASSERT_FALSE(head.empty());
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(header(head, "Content-Type"), "text/event-stream");
  EXPECT_EQ(header(head, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(head, "Content-Encoding"), "");
  EXPECT_EQ(header(head, "Cross-Origin-Embedder-Policy"), "require-corp");

  std::vector<std::string> first = {*sub.next(), *sub.next()};
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"data: {\"data\":{\"scene\":1},\"type\":\"live\"}",
                                             "data: {\"data\":{\"surfaces\":[]},\"type\":\"project\"}"}));
  publish("ch=out&type=live&retain=1", "{\"scene\":2}");
  EXPECT_EQ(sub.next(), "data: {\"data\":{\"scene\":2},\"type\":\"live\"}");
}

TEST_F(HubRoutes, PublishingWithoutRetainKeepsTheOlderRetained) {
  publish("ch=out&type=live&retain=1", "{\"v\":1}");
  EventReader early(host->port(), "out");
  EXPECT_EQ(early.next(), "data: {\"data\":{\"v\":1},\"type\":\"live\"}");
  publish("ch=out&type=live&retain=0", "{\"v\":2}");
  EXPECT_EQ(early.next(), "data: {\"data\":{\"v\":2},\"type\":\"live\"}");

  EventReader late(host->port(), "out");
  EXPECT_EQ(late.next(), "data: {\"data\":{\"v\":1},\"type\":\"live\"}");
  EXPECT_EQ(late.next(500ms), std::nullopt);
}

TEST_F(HubRoutes, BodiesAreCompactedAndBrokenOnesBecomeNull) {
  EventReader sub(host->port(), "out");
  ASSERT_FALSE(sub.head().empty());
  struct Case {
    std::string body, data;
  } cases[] = {
      {"{ \"name\" : \"Caf\xc3\xa9 \\u00e9 \\\"q\\\"\" ,\n \"n\" : [ 1.50 , -2e3 ] }",
       "{\"name\":\"Caf\xc3\xa9 \\u00e9 \\\"q\\\"\",\"n\":[1.50,-2e3]}"},
      {"", "null"},
      {"{\"broken\":", "null"},
      {"hello world", "null"},
  };
  for (const auto& k : cases) {
    publish("ch=out&type=t", k.body);
    EXPECT_EQ(sub.next(), "data: {\"data\":" + k.data + ",\"type\":\"t\"}") << k.body;
  }

  // A picture-sized message arrives whole.
  std::string photo = "\"data:image/jpeg;base64," + std::string(3 << 20, 'A') + "\"";
  publish("ch=out&type=photo&retain=1", photo);
  EXPECT_EQ(sub.next(), "data: {\"data\":" + photo + ",\"type\":\"photo\"}");

  // Messages of one publisher arrive in the order it sent them.
  for (int i = 0; i < 200; ++i) publish("ch=out&type=seq", std::to_string(i));
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(sub.next(), "data: {\"data\":" + std::to_string(i) + ",\"type\":\"seq\"}");

  // A page elsewhere cannot publish.
  auto refused = c->Post("/api/pub?ch=out&type=t", {{"Origin", "http://evil.example"}}, "1", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "Cross-site request refused\n");
  EXPECT_EQ(sub.next(500ms), std::nullopt);
}

TEST_F(HubRoutes, IdleStreamGetsKeepaliveTenSecondsAfterItsStart) {
  EventReader sub(host->port(), "quiet");
  ASSERT_FALSE(sub.head().empty());
  auto opened = Clock::now();
  auto event = sub.next(15s);
  auto waited = Clock::now() - opened;
  EXPECT_EQ(event, ": keepalive");
  EXPECT_GE(waited, 9s);
  EXPECT_LE(waited, 12s);
}

// Every stream holds a server worker while it is open. Many open streams must leave room for ordinary
// requests, and a closed window must give its worker back: two rounds of 100 streams only fit the pool when
// the first round's are released.
TEST_F(HubRoutes, OpenStreamsDoNotStarveTheServer) {
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<EventReader>> streams;
    for (int i = 0; i < 100; ++i) {
      streams.push_back(std::make_unique<EventReader>(host->port(), "out"));
      ASSERT_FALSE(streams.back()->head().empty()) << "round " << round << ", stream " << i << " got no reply";
    }
    for (int i = 0; i < 20; ++i) {
      auto ping = c->Get("/api/ping");
      ASSERT_TRUE(ping) << "round " << round;
      EXPECT_EQ(ping->body, "ok");
      auto page = host->client()->Get("/output.html");
      ASSERT_TRUE(page) << "round " << round;
      EXPECT_EQ(page->status, 200);
    }
    publish("ch=out&type=r", std::to_string(round));
    for (auto& s : streams)
      ASSERT_EQ(s->next(), "data: {\"data\":" + std::to_string(round) + ",\"type\":\"r\"}");
  }
}

// A message over the limit must not reach anyone: cut at the limit it would not parse, and as null it would
// replace the projector's retained state with nothing.
TEST_F(HubRoutes, PublishOverTheLimitIsRefusedAndPublishesNothing) {
  publish("ch=out&type=project&retain=1", "{\"v\":1}");
  EventReader sub(host->port(), "out");
  ASSERT_EQ(sub.next(), "data: {\"data\":{\"v\":1},\"type\":\"project\"}");
  const std::string sentence = "The message is larger than the limit of 64 MiB; nothing was published.\n";
  const size_t over = (64u << 20) + 1;

  // Announced too long: refused before a byte of it is read.
  std::string reply = raw(request("POST", "/api/pub?ch=out&type=project&retain=1",
                                  "Content-Length: " + std::to_string(over) + "\r\n") + "{\"v\":");
  EXPECT_EQ(statusOf(reply), 413) << reply;
  EXPECT_EQ(bodyOf(reply), sentence);

  // Sent in chunks with no length announced: found too long while reading.
  auto chunked = c->Post(
      "/api/pub?ch=out&type=project&retain=1",
      [over, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        std::string piece = sent == 0 ? "[\"" : std::string(std::min<size_t>(1 << 20, over - sent), 'x');
        sink.write(piece.data(), piece.size());
        sent += piece.size();
        if (sent >= over) sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
  EXPECT_EQ(chunked->body, sentence);

  // Nothing was published; on a slow machine the refused post can outlast the hub's keep-alive period, so its
  // comment may arrive meanwhile and is not a message.
  for (auto event = sub.next(500ms); event; event = sub.next(500ms)) EXPECT_EQ(*event, ": keepalive");
  EventReader late(host->port(), "out");
  EXPECT_EQ(late.next(), "data: {\"data\":{\"v\":1},\"type\":\"project\"}");
  // The connection that carried the refused body is not reused for a request made of its remains.
  publish("ch=out&type=project&retain=1", "{\"v\":2}");
  EXPECT_EQ(sub.next(), "data: {\"data\":{\"v\":2},\"type\":\"project\"}");
}
