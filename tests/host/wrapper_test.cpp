// The request wrapper in-process: panics become 500 and the server goes on; unread bodies never leak into the
// next request of a kept-alive connection; the compressed assets are decompressed once.
#include <gtest/gtest.h>

#include <thread>

#include "core/app.h"
#include "core/assets.h"
#include "core/server.h"

namespace {

class Wrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows without the origin guard: these tests are about bodies and panics.
    router.get("/boom", ReplyForm::text, [](Req&, Response&) -> void { throw std::runtime_error("kaboom"); });
    router.add({"/ignore", Methods::getPost, ReplyForm::text, std::nullopt, Guarded::writes},
               [](Req&, Response& res) { writeText(res, "ignored"); });
    router.add({"/echo", Methods::post, ReplyForm::text, std::nullopt, Guarded::writes}, [](Req& req, Response& res) {
      Body b = readBody(req, 16);
      // The reply is the body's state as a number, a colon, then the bytes read, so one string
      // checks both the state and the content.
      writeText(res, std::to_string(static_cast<int>(b.state)) + ":" + b.data);
    });
    ServerPolicy policy = loopbackPolicy();
    // Port 0 lets the system choose a free port; bind() returns the chosen one, which the client
    // below connects to.
    policy.ports = {0};
    server = std::make_unique<Server>(router, policy);
    server->http().set_keep_alive_timeout(1);
    auto port = server->bind();
    ASSERT_TRUE(port.ok());
    // run() blocks until stop(), so it gets its own thread; TearDown must call stop() before
    // join() or the join would wait forever.
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client->set_keep_alive(true);
  }
  void TearDown() override {
    server->stop();
    thread.join();
  }
  Router router;
  std::unique_ptr<Server> server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace

TEST_F(Wrapper, PanicIsAnswered500AndTheServerGoesOn) {
  auto r = client->Get("/boom");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "internal error\n");
  EXPECT_EQ(r->get_header_value("Cross-Origin-Embedder-Policy"), "require-corp");
  // A normal request after the panic shows the server still answers.
  auto again = client->Get("/ignore");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "ignored");
}

TEST_F(Wrapper, BodiesAreReadThroughTheLimit) {
  struct Case {
    std::string body;
    std::string reply;
  } cases[] = {
      {"short", "0:short"},
      {std::string(16, 'x'), "0:" + std::string(16, 'x')},
      {std::string(17, 'y'), "1:" + std::string(16, 'y')},
  };
  for (auto& c : cases) {
    auto r = client->Post("/echo", c.body, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, c.reply);
  }
}

TEST_F(Wrapper, UnreadBodiesDoNotReachTheNextRequest) {
  // Sizes go from 10 bytes to 3 << 20 = 3145728 bytes. After each ignored body, a GET on the same
  // kept-alive connection must still get 200, which would fail if unread body bytes were parsed as
  // the next request.
  for (size_t size : {size_t(10), size_t(200000), size_t(3) << 20}) {
    auto r = client->Post("/ignore", std::string(size, 'z'), "text/plain");
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(r->body, "ignored");
    auto next = client->Get("/ignore");
    ASSERT_TRUE(next) << size;
    EXPECT_EQ(next->status, 200);
  }
}

TEST(EmbeddedAssets, ConcurrentFirstRequestsShareOneDecompression) {
  std::shared_ptr<const std::string> a, b;
  std::thread t1([&] { a = *embBz("ort-wasm-simd-threaded.jsep.wasm.bz2"); });
  std::thread t2([&] { b = *embBz("ort-wasm-simd-threaded.jsep.wasm.bz2"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a && b);
  // Both threads must hold the very same shared string, not two equal copies, so one decompression
  // served both.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->size(), 28312028u);
  // An asset name that is not embedded and input that is not a bzip2 stream both give an error
  // result instead of data.
  EXPECT_FALSE(embBz("seg-b0q-missing.onnx.bz2").ok());
  EXPECT_FALSE(bunzip2("BZh9 not really").ok());
}
