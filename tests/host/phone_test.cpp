// The phone link against the real program, with GLIMMERKIN_PHONE_IP=127.0.0.1 so that it is reached on
// loopback only: the certificate as a TLS client receives it, the phone routes' limits and answers, the
// control routes that collect what the phone sent, the wrong-address throttle, and stopping while frames
// arrive.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "phone/commands.h"
#include "phone/phone.h"
#include "platform/network.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string jpeg(size_t size) {
  std::string b(size, 'x');
  b[0] = static_cast<char>(0xFF);
  b[1] = static_cast<char>(0xD8);
  return b;
}

class PhoneLink : public HostTest {
 protected:
  void SetUp() override {
    // A TLS write on a connection the link closed (a stop, a refused body) must fail, not end the tests.
    std::signal(SIGPIPE, SIG_IGN);
    startHost({"GLIMMERKIN_PHONE_IP=127.0.0.1"});
  }

  Json post(const std::string& path, const std::string& body = "") {
    auto r = c->Post(path.c_str(), body, "text/plain");
    EXPECT_TRUE(r) << path;
    if (!r) return Json();
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return Json::parse(r->body, nullptr, false);
  }

  Json start() {
    Json st = post("/api/phone/start");
    port = st.value("port", 0);
    auto url = st["urls"][0].get<std::string>();
    base = url.substr(url.find("/p/"));
    return st;
  }

  std::unique_ptr<httplib::SSLClient> phone() const {
    auto p = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    p->enable_server_certificate_verification(false);
    p->set_connection_timeout(5);
    p->set_read_timeout(10);
    return p;
  }

  int port = 0;
  std::string base;  // "/p/" + token
};

struct TlsPeer {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  bool connected = false;
  ~TlsPeer() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

// A TLS handshake with the link; `maxVersion` caps the versions the client offers.
void handshake(TlsPeer& t, RawClient& conn, int maxVersion = 0) {
  t.ctx = SSL_CTX_new(TLS_client_method());
  // Old versions are refused by the client library's own defaults too: open it fully so the server decides.
  SSL_CTX_set_security_level(t.ctx, 0);
  SSL_CTX_set_min_proto_version(t.ctx, TLS1_VERSION);
  if (maxVersion) SSL_CTX_set_max_proto_version(t.ctx, maxVersion);
  t.ssl = SSL_new(t.ctx);
  SSL_set_fd(t.ssl, conn.fd());
  t.connected = SSL_connect(t.ssl) == 1;
}

// Whether a TCP connection to ip:port is taken.
bool accepts(const std::string& ip, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A TCP connection to 127.0.0.1:port made from the loopback address `from`, so that the link sees it as
// another device; -1 when it could not be made. Reads and writes give up after `patience`.
int connectFrom(const char* from, int port, std::chrono::seconds patience = std::chrono::seconds(5)) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  timeval t{static_cast<time_t>(patience.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long secondsFromNow(const ASN1_TIME* t) {
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, nullptr, t);
  return days * 86400L + secs;
}

}  // namespace

TEST_F(PhoneLink, CertificateCarriesTheAdvertisedAddressAndTheListedFields) {
  Json st = start();
  ASSERT_EQ(st["urls"].size(), 1u);
  EXPECT_EQ(st["urls"][0].get<std::string>().rfind("https://127.0.0.1:" + std::to_string(port) + "/p/", 0), 0u);
  EXPECT_EQ(base.size(), 3u + 10u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef", 3), std::string::npos) << base;
  // Advertised on loopback, the link listens on loopback only.
  EXPECT_TRUE(accepts("127.0.0.1", port));
  for (auto& ip : lanIPs()) EXPECT_FALSE(accepts(ip, port)) << ip;

  RawClient conn(port);
  ASSERT_TRUE(conn.ok());
  TlsPeer t;
  handshake(t, conn);
  ASSERT_TRUE(t.connected);
  EXPECT_GE(SSL_version(t.ssl), TLS1_2_VERSION);
  X509* cert = SSL_get1_peer_certificate(t.ssl);
  ASSERT_NE(cert, nullptr);

  char cn[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Glimmerkin phone link");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_EQ(X509_verify(cert, key), 1) << "signs itself";
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  char group[64] = {};
  size_t glen = 0;
  EVP_PKEY_get_group_name(key, group, sizeof group, &glen);
  EXPECT_STREQ(group, "prime256v1");

  uint64_t serial = 0;
  ASSERT_EQ(ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(cert)), 1);
  double serialSeconds = static_cast<double>(serial) / 1e9;
  EXPECT_NEAR(serialSeconds, static_cast<double>(std::time(nullptr)), 120.0);
  EXPECT_NEAR(secondsFromNow(X509_get0_notBefore(cert)), -3600, 120);
  EXPECT_NEAR(secondsFromNow(X509_get0_notAfter(cert)), 48 * 3600, 120);

  EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_TRUE(X509_get_extension_flags(cert) & EXFLAG_BCONS);
  EXPECT_FALSE(X509_get_extension_flags(cert) & EXFLAG_CA);

  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  GENERAL_NAME* n = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(n->type, GEN_IPADD);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(n->d.iPAddress->data), n->d.iPAddress->length),
            std::string("\x7f\x00\x00\x01", 4));
  GENERAL_NAMES_free(names);

  // A second start while running changes nothing: same address, same certificate.
  Json again = post("/api/phone/start");
  EXPECT_EQ(again["urls"], st["urls"]);
  RawClient conn2(port);
  TlsPeer t2;
  handshake(t2, conn2);
  ASSERT_TRUE(t2.connected);
  X509* cert2 = SSL_get1_peer_certificate(t2.ssl);
  ASSERT_NE(cert2, nullptr);
  EXPECT_EQ(X509_cmp(cert, cert2), 0);
  X509_free(cert2);
  X509_free(cert);

  // Versions before TLS 1.2 are refused.
  RawClient old(port);
  TlsPeer t3;
  handshake(t3, old, TLS1_1_VERSION);
  EXPECT_FALSE(t3.connected);
  std::string shortened = "https://127.0.0.1:" + std::to_string(port) + base.substr(0, 7) + "...";
  EXPECT_TRUE(waitForLog("Phone link started: [" + shortened + "]"));
  EXPECT_EQ(host->log().find(base), std::string::npos) << "the whole token is never logged";
}

TEST_F(PhoneLink, FramesAreCheckedCountedAndHandedToTheControlWindow) {
  auto none = c->Get("/api/phone/frame");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(none->body, "no frame yet\n");
  start();
  auto p = phone();
  const size_t limit = 16777216;
  struct Row {
    std::string name, body, query;
    int status;
    std::string answer;
    int seq;
  } rows[] = {
      {"99 bytes", jpeg(99), "", 400, "bad frame\n", 0},
      {"100 bytes", jpeg(100), "", 200, "ok", 1},
      {"not a JPEG", std::string(100, 'x'), "", 400, "JPEG only\n", 1},
      {"empty", "", "", 400, "bad frame\n", 1},
      {"photo", jpeg(5000), "?photo=1", 200, "ok", 2},
      {"16 MiB", jpeg(limit), "", 400, "bad frame\n", 2},
      {"just under 16 MiB", jpeg(limit - 1), "?photo=yes", 200, "ok", 3},
      {"over 16 MiB", jpeg(limit + 4096), "", 400, "bad frame\n", 3},
  };
  std::string lastGood;
  bool lastPhoto = false;
  for (auto& row : rows) {
    auto r = p->Post((base + "/frame" + row.query).c_str(), row.body, "image/jpeg");
    // Over the limit the rest of the body is left unread and the connection closed, which may cut the reply.
    if (!r && row.body.size() > limit) continue;
    ASSERT_TRUE(r) << row.name;
    EXPECT_EQ(r->status, row.status) << row.name;
    EXPECT_EQ(r->body, row.answer) << row.name;
    if (row.status == 200) {
      lastGood = row.body;
      lastPhoto = row.query == "?photo=1";
    }
    auto st = c->Get("/api/phone/status");
    ASSERT_TRUE(st);
    Json s = Json::parse(st->body);
    EXPECT_EQ(s["seq"], row.seq) << row.name;
    EXPECT_EQ(s["photo"], lastPhoto) << row.name;
    EXPECT_TRUE(s["running"].get<bool>());
    auto f = c->Get("/api/phone/frame?seq=1");
    ASSERT_TRUE(f);
    if (row.seq == 0) {
      EXPECT_EQ(f->status, 404) << row.name;
    } else {
      EXPECT_EQ(f->status, 200) << row.name;
      EXPECT_EQ(f->get_header_value("Content-Type"), "image/jpeg");
      EXPECT_TRUE(f->body == lastGood) << row.name << ": the refused frame left the stored one unchanged";
      EXPECT_GE(s["age"].get<double>(), 0.0);
    }
  }
  auto get = p->Get((base + "/frame").c_str());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "POST only\n");
}

TEST_F(PhoneLink, CommandsAreCheckedTrimmedAndEachAcceptedOneIsPublished) {
  start();
  EventReader ctl(host->port(), "ctl");
  ASSERT_FALSE(ctl.head().empty());
  EXPECT_EQ(ctl.next(), "data: {\"data\":null,\"type\":\"phoneFrame\"}");
  auto p = phone();
  struct Row {
    std::string body;
    int status;
  } rows[] = {{"Blackout", 400}, {" next \n", 200}, {"night", 200}, {"", 400}, {"prev;rm", 400},
              {"bright_up", 200}, {std::string(70, ' ') + "next", 400}};
  for (auto& row : rows) {
    auto r = p->Post((base + "/cmd").c_str(), row.body, "text/plain");
    ASSERT_TRUE(r) << row.body;
    EXPECT_EQ(r->status, row.status) << "[" << row.body << "]";
    EXPECT_EQ(r->body, row.status == 200 ? "ok" : "unknown command\n") << row.body;
  }
  for (const char* word : {"next", "night", "bright_up"}) {
    EXPECT_EQ(ctl.next(), "data: " + Json({{"type", "phoneCommand"}, {"data", {{"cmd", word}}}}).dump());
  }
  EXPECT_TRUE(waitForLog("Phone remote: night"));
  // The commands travel on the hub only: the old poll route is gone.
  EXPECT_EQ(c->Get("/api/remote/poll")->status, 404);
}

TEST_F(PhoneLink, RemoteStateIsFreshForEightSeconds) {
  start();
  auto p = phone();
  auto offline = [&] {
    auto r = p->Get((base + "/state").c_str());
    EXPECT_TRUE(r);
    if (!r) return false;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    return r->body == "{\"offline\":true}";
  };
  EXPECT_TRUE(offline());

  std::string stateText = R"({"scene":"<b>Ghosts</b>","blackout":true,"health":"Projector open, 60 fps."})";
  auto posted = c->Post("/api/remote/state", stateText, "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "ok");
  auto postedAt = Clock::now();
  auto fresh = p->Get((base + "/state").c_str());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, stateText) << "passed on unchanged";

  // The control window stopped posting: after 8 seconds the phone is told so.
  bool gone = false;
  while (!gone && Clock::now() - postedAt < std::chrono::seconds(15)) {
    gone = offline();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(gone);
  EXPECT_GE(Clock::now() - postedAt, std::chrono::seconds(8));

  // Longer state texts are cut at 4,096 bytes.
  std::string longText(5000, 'a');
  ASSERT_TRUE(c->Post("/api/remote/state", longText, "text/plain"));
  EXPECT_EQ(p->Get((base + "/state").c_str())->body, longText.substr(0, 4096));
}

TEST_F(PhoneLink, PagesAreServedOnlyUnderTheTokenAndWrongAddressesAreThrottled) {
  start();
  auto p = phone();
  auto cam = p->Get(base.c_str());
  ASSERT_TRUE(cam);
  EXPECT_EQ(cam->status, 200);
  EXPECT_EQ(cam->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(cam->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(cam->body.find("<title>Glimmerkin - phone camera</title>"), std::string::npos);
  auto remote = p->Get((base + "/remote").c_str());
  ASSERT_TRUE(remote);
  EXPECT_NE(remote->body.find("<title>Show remote</title>"), std::string::npos);
  EXPECT_EQ(p->Get((base + "/other").c_str())->status, 404);
  EXPECT_EQ(c->Get("/phone/camera.html")->status, 404) << "the phone pages are not on the local server";

  // A browser's own requests outside /p/ are not guesses.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(p->Get("/favicon.ico")->status, 404);

  std::string wrong = base;
  wrong[5] = wrong[5] == '0' ? '1' : '0';
  for (int i = 1; i < 20; ++i) {
    auto began = Clock::now();
    auto r = p->Get((wrong + (i % 2 ? "/state" : "")).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << "guess " << i;
    if (i == 15) {
      EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(150)) << "guesses past the tenth are slowed";
    }
  }
  auto blocked = p->Get((wrong + "/frame").c_str());
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->status, 429);
  // Refused as a whole, or the answer would tell the right address from the wrong ones.
  EXPECT_EQ(p->Get(base.c_str())->status, 429);
  EXPECT_TRUE(waitForLog("WARN Phone link: too many wrong addresses from 127.0.0.1"));
}

TEST_F(PhoneLink, StopWhileFramesArriveKeepsWhatWasAccepted) {
  start();
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0}, failed{0};
  std::thread sender([&] {
    auto p = phone();
    p->set_keep_alive(true);
    std::string frame = jpeg(200000);
    while (!done) {
      auto r = p->Post((base + "/frame").c_str(), frame, "image/jpeg");
      if (r && r->status == 200) {
        accepted++;
      } else {
        failed++;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  auto waitUntil = [](auto cond) {
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!cond() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cond();
  };
  ASSERT_TRUE(waitUntil([&] { return accepted >= 5; }));
  post("/api/remote/state", "{\"scene\":\"A\"}");
  ASSERT_EQ(c->Post("/api/phone/stop", "", "text/plain")->status, 200);
  int seqAtStop = Json::parse(c->Get("/api/phone/status")->body)["seq"].get<int>();
  // The sender goes on trying after the stop: nothing it sends now may count.
  int failedAtStop = failed;
  EXPECT_TRUE(waitUntil([&] { return failed >= failedAtStop + 3; }));
  done = true;
  sender.join();

  Json st = Json::parse(c->Get("/api/phone/status")->body);
  EXPECT_FALSE(st["running"].get<bool>());
  EXPECT_EQ(st["urls"].size(), 1u) << "kept after a stop";
  EXPECT_EQ(st["seq"].get<int>(), seqAtStop) << "nothing was accepted after the stop";
  EXPECT_EQ(st["seq"].get<int>(), accepted.load()) << "every frame answered \"ok\" was counted, and only those";
  EXPECT_EQ(c->Get("/api/phone/frame")->status, 404) << "the frame is cleared by a stop";
  EXPECT_TRUE(waitForLog("Phone link stopped"));

  // A new start: a new token (and maybe port), seq from 0, the state text still there.
  std::string oldBase = base;
  Json again = start();
  EXPECT_NE(base, oldBase);
  EXPECT_EQ(again["seq"], 0);
  EXPECT_EQ(phone()->Get((base + "/state").c_str())->body, "{\"scene\":\"A\"}");
}

TEST_F(PhoneLink, ControlRoutesRefuseOtherMethodsAndPagesElsewhere) {
  struct Row {
    std::string method, path;
    bool crossSite;
    int status;
    std::string body;
  } rows[] = {
      {"GET", "/api/phone/start", false, 405, "POST only\n"},
      {"GET", "/api/phone/stop", false, 405, "POST only\n"},
      {"POST", "/api/phone/start", true, 403, "forbidden\n"},
      {"GET", "/api/phone/status", true, 403, "forbidden\n"},
      {"GET", "/api/phone/frame", true, 403, "forbidden\n"},
      {"GET", "/api/remote/state", false, 405, "POST only\n"},
      {"POST", "/api/remote/state", true, 403, "forbidden\n"},
  };
  for (auto& row : rows) {
    httplib::Headers headers;
    if (row.crossSite) headers.emplace("Origin", "http://evil.example");
    auto r = row.method == "GET" ? c->Get(row.path.c_str(), headers)
                                 : c->Post(row.path.c_str(), headers, "{}", "application/json");
    ASSERT_TRUE(r) << row.path;
    EXPECT_EQ(r->status, row.status) << row.method << " " << row.path;
    EXPECT_EQ(r->body, row.body) << row.method << " " << row.path;
  }
  Json before = Json::parse(c->Get("/api/phone/status")->body);
  EXPECT_TRUE(before["urls"].is_null());
  EXPECT_EQ(before["age"], -1);
  EXPECT_FALSE(before["running"].get<bool>());

  EXPECT_EQ(c->Get("/api/phone/qr?which=0")->status, 404);
  start();
  auto qr = c->Get("/api/phone/qr?which=0&type=remote");
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->status, 200);
  EXPECT_EQ(qr->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(qr->body.rfind("<svg", 0), 0u);
  EXPECT_EQ(c->Get("/api/phone/qr?which=1")->status, 404);
  EXPECT_EQ(c->Get("/api/phone/qr")->status, 400);
}

// A device on the Wi-Fi without the token opens connections and trickles in a request head, never finishing it
// (each piece well within the per-read time-out), and opens a new connection whenever one is cut. The phone's
// own requests must still be answered while it goes on.
TEST_F(PhoneLink, SlowHeadsWithoutTheTokenDoNotStallThePhone) {
  start();
  constexpr int kSlow = 24;  // as many as the link has workers
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0}, cut{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back([&] {
      while (!stop) {
        int fd = connectFrom("127.0.0.5", port);
        if (fd < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        bool alive = SSL_connect(ssl) == 1;
        const std::string start = "GET /p/0000000000/x HTTP/1.1\r\n";
        alive = alive && SSL_write(ssl, start.data(), static_cast<int>(start.size())) > 0;
        if (alive) ++opened;
        // From here on a read that finds nothing returns at once: what arrives (session tickets) is taken in,
        // and only the end of the connection counts as the link cutting it.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto closed = [&] {
          char b[256];
          int n = SSL_read(ssl, b, sizeof b);
          return n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ && SSL_get_error(ssl, n) != SSL_ERROR_WANT_WRITE;
        };
        while (alive && !stop) {
          // A header line every 2 seconds, checking for the link's cut meanwhile.
          for (int w = 0; w < 20 && alive && !stop; ++w) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && closed()) alive = false;
          }
          alive = alive && SSL_write(ssl, "X-a: b\r\n", 8) > 0;
        }
        if (!stop) ++cut;
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
        if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  }
  struct Joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joiner() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } joiner{stop, slow};
  auto until = Clock::now() + std::chrono::seconds(60);
  while (opened < kSlow && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(opened.load(), kSlow) << "the slow connections were never all opened";

  auto p = phone();
  p->set_connection_timeout(20);
  p->set_read_timeout(20);
  for (int i = 0; i < 3; ++i) {
    auto r = p->Get((base + "/state").c_str());
    ASSERT_TRUE(r) << "the phone's request " << i << " was not answered while the slow connections went on";
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_GT(cut.load(), 0) << "no slow connection was ever cut";
  // Their heads never completed, so they were never taken for wrong addresses (the throttle is for guesses).
  EXPECT_EQ(host->log().find("too many wrong addresses"), std::string::npos);
}

// Hundreds of connections that send nothing: the link closes those past its cap at once, so the program keeps
// the descriptors it needs to save projects, even under a tight limit.
TEST_F(PhoneLink, SilentConnectionFloodDoesNotMakeSavesFail) {
  start();
  // The test needs a descriptor per connection too.
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_GE(own.rlim_cur, 1000u);
  // A tight limit for the program, as a desktop session may give; it cannot raise it.
  rlimit tight{256, 256};
  ASSERT_EQ(prlimit(host->pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

  constexpr int kFlood = 600;
  std::vector<int> flood;
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds) close(fd);
    }
  } closer{flood};
  for (int i = 0; i < kFlood; ++i) {
    int fd = connectFrom("127.0.0.6", port);
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
  }
  // Those past the cap are closed by the link (read: end or reset) instead of waiting in its queue.
  auto closedCount = [&] {
    int closed = 0;
    for (int fd : flood) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) ++closed;
    }
    return closed;
  };
  auto until = Clock::now() + std::chrono::seconds(30);
  while (closedCount() < kFlood - 100 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(closedCount(), kFlood - 100) << "the link kept the connections past its cap";

  for (int i = 0; i < 5; ++i) {
    std::string name = "flood-" + std::to_string(i);
    auto r = c->Post(("/api/project?name=" + name).c_str(), "{\"surfaces\":[]}", "application/json");
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 200) << name << ": " << r->body;
  }
  auto ping = host->client()->Get("/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "ok");
  EXPECT_TRUE(waitForLog("WARN Phone link: more than 64 connections at once"));
}

// The link tells the control window on the hub's control channel: each new frame's number (the newest kept for
// a window that opens later, which then fetches that picture) and each command (never kept, so a window that
// opens later replays none).
TEST_F(PhoneLink, FramesAndCommandsArePublishedOnTheControlChannel) {
  using namespace std::chrono_literals;
  EventReader early(host->port(), "ctl");
  ASSERT_FALSE(early.head().empty());
  start();
  EXPECT_EQ(early.next(), "data: {\"data\":null,\"type\":\"phoneFrame\"}") << "a start clears the kept frame";
  auto p = phone();
  ASSERT_EQ(p->Post((base + "/frame").c_str(), jpeg(500), "image/jpeg")->status, 200);
  EXPECT_EQ(early.next(), "data: {\"data\":{\"photo\":false,\"seq\":1},\"type\":\"phoneFrame\"}");
  ASSERT_EQ(p->Post((base + "/cmd").c_str(), " next ", "text/plain")->status, 200);
  EXPECT_EQ(early.next(), "data: {\"data\":{\"cmd\":\"next\"},\"type\":\"phoneCommand\"}");
  // Refused posts tell nothing: the next event is the next accepted frame.
  ASSERT_EQ(p->Post((base + "/cmd").c_str(), "Next", "text/plain")->status, 400);
  ASSERT_EQ(p->Post((base + "/frame").c_str(), std::string(500, 'x'), "image/jpeg")->status, 400);
  std::string photo = jpeg(800);
  photo[500] = 'p';
  ASSERT_EQ(p->Post((base + "/frame?photo=1").c_str(), photo, "image/jpeg")->status, 200);
  EXPECT_EQ(early.next(), "data: {\"data\":{\"photo\":true,\"seq\":2},\"type\":\"phoneFrame\"}");

  EventReader late(host->port(), "ctl");
  EXPECT_EQ(late.next(), "data: {\"data\":{\"photo\":true,\"seq\":2},\"type\":\"phoneFrame\"}");
  EXPECT_EQ(late.next(500ms), std::nullopt) << "a command was replayed to a window that opened later";
  auto picture = c->Get("/api/phone/frame?seq=2");
  ASSERT_TRUE(picture);
  EXPECT_TRUE(picture->body == photo) << "the kept number names the picture the route serves";

  ASSERT_EQ(c->Post("/api/phone/stop", "", "text/plain")->status, 200);
  EXPECT_EQ(early.next(), "data: {\"data\":null,\"type\":\"phoneFrame\"}") << "a stop clears the kept frame";
  EventReader after(host->port(), "ctl");
  EXPECT_EQ(after.next(), "data: {\"data\":null,\"type\":\"phoneFrame\"}");
}

// One table of command words: the control window reads it from the local server, the remote page is built from
// it, and the link takes exactly its words.
TEST_F(PhoneLink, RemotePageControlWindowAndLinkShareOneCommandTable) {
  auto table = c->Get("/api/remote/commands");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->status, 200);
  Json rows = Json::parse(table->body);
  std::vector<std::string> words, buttons;
  for (const auto& r : rows) {
    words.push_back(r["word"]);
    if (!r["button"].get<std::string>().empty()) buttons.push_back(r["button"]);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"blackout", "prev", "next", "scare", "moment", "bright_down", "bright_up",
                                             "resume", "start", "night"}));
  EXPECT_EQ(buttons, (std::vector<std::string>{"Blackout", "\u00ab Back", "Next \u00bb", "Scare now", "Moment now",
                                               "Dimmer", "Brighter", "Auto playlist", "Start show"}))
      << "no button sends night";

  start();
  auto p = phone();
  auto page = p->Get((base + "/remote").c_str());
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("const COMMANDS = " + rows.dump() + ";"), std::string::npos) << page->body;
  EXPECT_EQ(page->body.find("@COMMANDS@"), std::string::npos);
  for (const auto& w : words) {
    EXPECT_TRUE(isRemoteCommand(w)) << w;
    auto r = p->Post((base + "/cmd").c_str(), w, "text/plain");
    ASSERT_TRUE(r) << w;
    EXPECT_EQ(r->status, 200) << w;
  }
}

TEST(PhoneAddresses, LanAddressesAreIPv4AndNeitherLoopbackNorLinkLocal) {
  for (auto& a : lanIPs()) {
    EXPECT_EQ(a.find(':'), std::string::npos) << a;
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
    EXPECT_NE(a.rfind("169.254.", 0), 0u) << a;
  }
  EXPECT_TRUE(isRemoteCommand("bright_down"));
  EXPECT_FALSE(isRemoteCommand("Next"));
}
