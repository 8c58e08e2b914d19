// The real program on loopback: bundle, isolation headers, guards, redirects, ranges, session routes.
#include <signal.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/http.h"
#include "host_fixture.h"

namespace fs = std::filesystem;

namespace {

void expectIsolation(const httplib::Result& r, const std::string& what) {
  ASSERT_TRUE(r) << what;
  EXPECT_EQ(r->get_header_value("Cross-Origin-Opener-Policy"), "same-origin") << what;
  EXPECT_EQ(r->get_header_value("Cross-Origin-Embedder-Policy"), "require-corp") << what;
  EXPECT_EQ(r->get_header_value("Cross-Origin-Resource-Policy"), "same-origin") << what;
}

using Host = HostTest;

std::string gzipBytes(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = in.size();
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = out.size();
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

TEST_F(Host, ServesTheEmbeddedBundleWithIsolationHeaders) {
  auto index = c->Get("/");
  expectIsolation(index, "/");
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("<title>Glimmerkin</title>"), std::string::npos);
  EXPECT_EQ(index->get_header_value("Cache-Control"), "no-store");

  auto output = c->Get("/output.html");
  expectIsolation(output, "/output.html");
  EXPECT_NE(output->body.find("<title>Projection Output</title>"), std::string::npos);

  auto mjs = c->Get("/vendor/ort-wasm-simd-threaded.jsep.mjs");
  expectIsolation(mjs, "mjs");
  EXPECT_EQ(mjs->status, 200);
  EXPECT_EQ(mjs->get_header_value("Content-Type"), "text/javascript");

  auto wasm = c->Get("/vendor/ort-wasm-simd-threaded.jsep.wasm");
  expectIsolation(wasm, "wasm");
  EXPECT_EQ(wasm->status, 200);
  EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");
  EXPECT_EQ(wasm->body.size(), 28312028u);
  EXPECT_EQ(wasm->body.substr(0, 4), std::string("\0asm", 4));

  auto missing = c->Get("/no-such-file.js");
  expectIsolation(missing, "404");
  EXPECT_EQ(missing->status, 404);

  auto model = c->Get("/models/seg-b0.onnx");
  expectIsolation(model, "model");
  EXPECT_EQ(model->status, 404);
  EXPECT_NE(model->body.find("The surface model is not on this computer yet"), std::string::npos);

  auto assets = c->Get("/api/assets");
  EXPECT_EQ(assets->body, "{\"percent\":100,\"ready\":true}\n");
}

TEST_F(Host, RangesOnEmbeddedFiles) {
  auto head = c->Get("/vendor/ort-wasm-simd-threaded.jsep.wasm", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(head->body, std::string("\0asm", 4));
  EXPECT_EQ(head->get_header_value("Content-Range"), "bytes 0-3/28312028");

  auto tail = c->Get("/index.html", {{"Range", "bytes=-8"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "</html>\n");

  auto past = c->Get("/index.html", {{"Range", "bytes=999999-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  expectIsolation(past, "416");
}

TEST_F(Host, RefusesForeignHostAndCrossSiteRequests) {
  auto rebound = c->Get("/api/logtext", {{"Host", "evil.example:" + std::to_string(host->port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(rebound->body, "forbidden\n");
  expectIsolation(rebound, "foreign host");

  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://localhost->evil.example:8137"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"Origin", "http://localhost:9999"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
  };
  for (auto& k : cases) {
    auto r = c->Post("/api/log", k.headers, "guard probe", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    if (k.status == 403) {
      EXPECT_EQ(r->body, "Cross-site request refused\n");
    }
  }
  auto quit = c->Get("/api/quit", {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 403);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(host->running());
}

// Refusals that need no body are made before any of it is read, and end the connection: the rest of the
// body would otherwise be read (or taken for the next request).
TEST_F(Host, RefusesBeforeReadingAnyBodyAndCloses) {
  struct Case {
    const char* method;
    const char* target;
    const char* host;  // "": ours
    int status;
    const char* body;
  } cases[] = {
      {"POST", "/api/log", "evil.example", 403, "forbidden\n"},
      {"POST", "/api/project?name=house", "evil.example", 403, "forbidden\n"},
      {"GET", "/api/ping", "", 400, "The GET method takes no request body.\n"},
      {"GET", "/index.html", "evil.example", 403, "forbidden\n"},
      {"OPTIONS", "/api/ping", "", 400, "The OPTIONS method takes no request body.\n"},
      {"HEAD", "/index.html", "", 400, ""},
  };
  for (auto& k : cases) {
    RawClient rc(host->port());
    ASSERT_TRUE(rc.ok());
    std::string hostName = std::string(*k.host ? k.host : "127.0.0.1") + ":" + std::to_string(host->port());
    // A large body is announced and only its first bytes are sent.
    rc.send(std::string(k.method) + " " + k.target + " HTTP/1.1\r\nHost: " + hostName +
            "\r\nContent-Length: 300000000\r\n\r\n" + std::string(1000, 'b'));
    std::string reply = rc.readReply(std::chrono::milliseconds(3000));
    EXPECT_EQ(statusOf(reply), k.status) << k.method << " " << k.target << "\n" << reply;
    if (std::string(k.method) != "HEAD") {
      EXPECT_EQ(bodyOf(reply), k.body) << k.method << " " << k.target;
    }
    EXPECT_EQ(headerOf(reply, "Connection"), "close") << k.method << " " << k.target;
    EXPECT_TRUE(rc.closedByServer(std::chrono::milliseconds(3000))) << k.method << " " << k.target;
  }
  // A chunked body counts too; an empty one does not.
  std::string chunked = raw(request("GET", "/api/ping", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(statusOf(chunked), 400) << chunked;
  std::string empty = raw(request("GET", "/api/ping", "Content-Length: 0\r\n"));
  EXPECT_EQ(statusOf(empty), 200) << empty;
  EXPECT_EQ(bodyOf(empty), "ok");
  EXPECT_FALSE(fs::exists(host->path("projects/house.json")));
}

namespace {

// The program's resident memory in KiB, from /proc.
long residentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

// A request refused before a handler takes its body is never read, however much the client announces and goes
// on sending: the connection is closed after the answer, and the client's sending breaks off. Reading it only
// to drop it (or, worse, taking it for the next request's head and holding it in memory) is the work a
// hostile client wants to cause.
TEST_F(Host, BodiesOfRefusedRequestsAreNeverRead) {
  startHost({"GLIMMERKIN_TEST_BODY_LIMIT=1048576"});
  constexpr size_t kAnnounced = size_t(64) << 20;
  struct Case {
    const char* what;
    const char* method;
    const char* target;
    const char* headers;  // besides Host (ours unless these name another) and Content-Length
    int status;
  } cases[] = {
      {"foreign Host", "POST", "/api/log", "Host: evil.example\r\n", 403},
      {"cross-site", "POST", "/api/project?name=house", "Origin: http://evil.example\r\n", 403},
      {"body on GET", "GET", "/api/info", "", 400},
      {"over the limit", "POST", "/api/project?name=house", "", 413},
      {"wrong method", "PUT", "/api/project?name=house", "", 405},
  };
  long before = residentKiB(host->pid());
  ASSERT_GT(before, 0);
  for (const auto& k : cases) {
    RawClient rc(host->port());
    ASSERT_TRUE(rc.ok()) << k.what;
    // A sender stuck on a connection nobody reads or closes fails the case instead of hanging the test.
    timeval limit{30, 0};
    ::setsockopt(rc.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string headers = k.headers;
    if (headers.find("Host:") == std::string::npos) headers += "Host: 127.0.0.1:" + std::to_string(host->port()) + "\r\n";
    ASSERT_TRUE(rc.send(std::string(k.method) + " " + k.target + " HTTP/1.1\r\n" + headers +
                        "Content-Length: " + std::to_string(kAnnounced) + "\r\n\r\n"));
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
      const std::string chunk(65536, 'b');
      while (sent < kAnnounced) {
        ssize_t n = ::send(rc.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    });
    std::string reply = rc.readHead(std::chrono::milliseconds(30000));
    sender.join();
    EXPECT_EQ(statusOf(reply), k.status) << k.what << "\n" << reply;
    // The system's socket buffers take a few megabytes before the close is seen; the rest was never read.
    EXPECT_LT(sent.load(), kAnnounced / 2) << k.what << ": the program read the body it had refused";
  }
  long after = residentKiB(host->pid());
  EXPECT_LT(after - before, 32 * 1024) << "resident memory grew from " << before << " to " << after << " KiB";
  EXPECT_FALSE(fs::exists(host->path("projects/house.json")));
  auto ping = c->Get("/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "ok");
}

// Desktop sessions often start programs with a soft limit of 1,024 descriptors: the program raises it to the
// hard limit as it starts.
TEST_F(Host, RaisesItsOpenFileLimitAtStart) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 512) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  struct Restore {
    rlimit lim;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &lim); }
  } restore{own};
  rlimit lowered{512, own.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  startHost();
  setrlimit(RLIMIT_NOFILE, &own);
  std::ifstream in("/proc/" + std::to_string(host->pid()) + "/limits");
  std::string soft, hard;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream words(line.substr(14));
    words >> soft >> hard;
  }
  ASSERT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard) << "the program kept the soft limit it was started with";
}

// Connections that send their request head a byte at a time (each byte well within the library's per-read
// time-out) must neither hold workers for ever nor keep pings from being answered.
TEST_F(Host, SlowRequestHeadsAreCutAndPingsStillAnswered) {
  constexpr int kSlow = 200;  // more than the server's 160 workers
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(host->port()));
    ASSERT_TRUE(slow.back()->ok()) << i;
    slow.back()->send("GET /api/ping HTTP/1.1\r\nX-Slow: ");
  }
  struct Trickle {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Trickle() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } trickle;
  trickle.thread = std::thread([&] {
    while (!trickle.stop) {
      for (auto& s : slow) s->send("a");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  auto pinger = host->client();
  pinger->set_connection_timeout(5);
  pinger->set_read_timeout(5);
  for (int i = 0; i < 5; ++i) {
    auto r = pinger->Get("/api/ping");
    ASSERT_TRUE(r) << "ping " << i << " was not answered";
    EXPECT_EQ(r->body, "ok");
  }
  // Past 64 waiting connections of one peer the oldest are ended at once; the newest, within the limit, once
  // their heads are overdue.
  EXPECT_TRUE(slow.front()->closedByServer(std::chrono::seconds(5)));
  EXPECT_TRUE(slow.back()->closedByServer(std::chrono::seconds(20)));
}

TEST_F(Host, RedirectsToCleanPathsAndSubtrees) {
  auto r = c->Get("/vendor/../output.html?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/output.html?x=1");
  auto twice = c->Get("//api//ping");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 301);
  EXPECT_EQ(twice->get_header_value("Location"), "/api/ping");

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;  // "": none
  } cases[] = {
      {"GET", "/media", 301, "/media/"},
      {"HEAD", "/api//ping", 301, "/api/ping"},
      // Browsers replay a 301 or 302 to a POST as a GET: the save would silently become a read.
      {"POST", "/api//project?name=moved", 308, "/api/project?name=moved"},
      {"POST", "/media", 308, "/media/"},
      {"PUT", "/api/./log", 308, "/api/log"},
      // "/\evil.example/" is read by browsers as the address of another site.
      {"GET", "/%5Cevil.example//", 400, ""},
      {"GET", "/%5c%5cevil.example/", 400, ""},
      {"GET", "/x/..%5C%5Cevil.example", 400, ""},
      {"GET", "/%09/evil.example/", 400, ""},
      {"GET", "/a%01b/..", 400, ""},
      // A line break is not even routed: the library answers 404 by itself.
      {"GET", "/a%0d%0aSet-Cookie:%20x=1/..", 404, ""},
  };
  for (auto& k : cases) {
    std::string body = std::string(k.method) == "GET" || std::string(k.method) == "HEAD" ? "" : "{}";
    std::string reply = raw(request(k.method, k.target,
                                    "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") + body);
    EXPECT_EQ(statusOf(reply), k.status) << k.method << " " << k.target << "\n" << reply;
    EXPECT_EQ(headerOf(reply, "Location"), k.location) << k.method << " " << k.target;
    EXPECT_EQ(headerOf(reply, "Cross-Origin-Embedder-Policy"), "require-corp") << k.target;
  }
  EXPECT_EQ(c->Get("/api/projects")->body, "[]\n");
}

TEST_F(Host, LogRouteCutsTrimsAndEscapes) {
  std::string big(70000, 'a');
  auto r = c->Post("/api/log", "  " + big + "  ", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  auto forged = c->Post("/api/log", "[control] one\n00:00:00.000000 FATAL: forged", "text/plain");
  ASSERT_TRUE(forged);
  std::string log = host->log();
  // Cut to 65,536 bytes before trimming: two spaces and 65,534 letters.
  EXPECT_NE(log.find("[ui] " + std::string(65534, 'a') + "\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(65535, 'a')), std::string::npos);
  EXPECT_NE(log.find("[ui] [control] one\\n00:00:00.000000 FATAL: forged\n"), std::string::npos);

  auto text = c->Get("/api/logtext?prev=4");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(text->body.find("Local server on"), std::string::npos);
  for (int i = 0; i < 5; ++i) (void)c->Post("/api/log", std::string(65000, 'b'), "text/plain");
  auto tail = c->Get("/api/logtext?prev=12");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->body.size(), 200000u);
  EXPECT_EQ(tail->body, host->log().substr(host->log().size() - 200000));
}

TEST_F(Host, QuitEndsCleanly) {
  EXPECT_TRUE(fs::exists(host->path("session.running")));
  auto r = c->Post("/api/quit", "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "bye");
  auto code = host->waitExit(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(fs::exists(host->path("session.running")));
}

// A logout (SIGHUP), a service stop (SIGTERM) or Ctrl+C (SIGINT) ends the program as Quit does: a log line,
// exit status 0, the session marker gone, and the next start sees a clean end.
TEST(HostStart, EndRequestsEndItLikeQuit) {
  struct Case {
    int sig;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& k : cases) {
    std::string dir = makeTempDir();
    {
      HostProcess host(dir);
      std::string why;
      ASSERT_TRUE(host.start(&why)) << why;
      ASSERT_TRUE(fs::exists(host.path("session.running")));
      ASSERT_TRUE(host.signal(k.sig)) << k.name;
      EXPECT_EQ(host.waitExit(std::chrono::seconds(20)), std::optional<int>(0)) << k.name << "\n" << host.log();
      EXPECT_NE(host.log().find("Asked to end by " + std::string(k.name) + " - shutting down."), std::string::npos)
          << host.log();
      EXPECT_FALSE(fs::exists(host.path("session.running"))) << k.name;
    }
    HostProcess next(dir);
    std::string why;
    ASSERT_TRUE(next.start(&why)) << why;
    EXPECT_EQ(next.log().find("WARN PREVIOUS SESSION ENDED WITHOUT A CLEAN QUIT"), std::string::npos) << k.name;
    EXPECT_FALSE(fs::exists(next.path("crash-report.txt"))) << k.name;
    auto safe = next.client()->Get("/api/safemode");
    ASSERT_TRUE(safe);
    EXPECT_EQ(Json::parse(safe->body)["unclean"], false) << k.name;
    next.kill();
    fs::remove_all(dir);
  }
}

TEST(HostStart, RotatesLogsAndReportsUncleanEnds) {
  std::string dir = makeTempDir();
  for (int run = 1; run <= 5; ++run) {
    HostProcess host(dir);
    std::string why;
    ASSERT_TRUE(host.start(&why)) << why;
    (void)host.client()->Post("/api/log", "run " + std::to_string(run), "text/plain");
    bool unclean = run > 1;  // every earlier run was killed
    EXPECT_EQ(host.log().find("WARN PREVIOUS SESSION ENDED WITHOUT A CLEAN QUIT") != std::string::npos, unclean) << run;
    if (run == 1) {
      EXPECT_FALSE(fs::exists(dir + "/glimmerkin.prev1.log"));
    }
    if (run == 4) {
      EXPECT_TRUE(fs::exists(dir + "/glimmerkin.prev3.log"));
      std::ifstream oldest(dir + "/glimmerkin.prev3.log");
      std::string text((std::istreambuf_iterator<char>(oldest)), {});
      EXPECT_NE(text.find("[ui] run 1"), std::string::npos);
    }
    if (run == 5) {
      std::ifstream oldest(dir + "/glimmerkin.prev3.log");
      std::string text((std::istreambuf_iterator<char>(oldest)), {});
      EXPECT_NE(text.find("[ui] run 2"), std::string::npos);
      EXPECT_FALSE(fs::exists(dir + "/glimmerkin.prev4.log"));
      std::ifstream report(dir + "/crash-report.txt");
      std::string crash((std::istreambuf_iterator<char>(report)), {});
      EXPECT_EQ(crash.rfind("Last lines of the session that did not end cleanly:\r\n\r\n", 0), 0u);
      EXPECT_NE(crash.find("[ui] run 4"), std::string::npos);
    }
    host.kill();
  }
  fs::remove_all(dir);
}

TEST(HostStart, SweepsTemporaryFilesOfInterruptedSaves) {
  std::string dir = makeTempDir();
  struct Case {
    const char* file;
    bool removed;
  } cases[] = {
      {"content/clip.mp4.1a2b3c4d.tmp", true},
      {"projects/_autosave.json.deadbeef.tmp", true},
      {"exports/kit.txt.00ff00ff.tmp", true},
      // Not ours: kept.
      {"content/notes.tmp", false},
      {"content/clip.mp4.1A2B3C4D.tmp", false},
      {"content/clip.mp4.1a2b3c4.tmp", false},
      {"content/clip.mp4.1a2b3c4g.tmp", false},
      {"content/clip.mp4.part", false},
      {"content/clip.mp4", false},
      {"models/model.onnx.1a2b3c4d.tmp", false},
  };
  for (auto& k : cases) {
    fs::create_directories(fs::path(dir + "/" + k.file).parent_path());
    std::ofstream(dir + "/" + k.file) << "half";
  }
  fs::create_directories(dir + "/projects/folder.1a2b3c4d.tmp");
  HostProcess host(dir);
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  for (auto& k : cases) EXPECT_EQ(fs::exists(dir + "/" + k.file), !k.removed) << k.file;
  EXPECT_TRUE(fs::is_directory(dir + "/projects/folder.1a2b3c4d.tmp"));
  EXPECT_NE(host.log().find("Removed 3 temporary files left by interrupted saves"), std::string::npos) << host.log();
  host.kill();
  fs::remove_all(dir);
}

TEST(HostStart, CrashReportKeepsTheLast30000Bytes) {
  std::string dir = makeTempDir();
  {
    std::ofstream marker(dir + "/session.running");
    marker << "2026-10-31T20:00:00Z";
    std::ofstream log(dir + "/glimmerkin.log");
    log << "BEGIN" << std::string(40000, 'x') << "END";
  }
  HostProcess host(dir);
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  std::ifstream report(dir + "/crash-report.txt", std::ios::binary);
  std::string crash((std::istreambuf_iterator<char>(report)), {});
  std::string head = "Last lines of the session that did not end cleanly:\r\n\r\n";
  EXPECT_EQ(crash.size(), head.size() + 30000);
  EXPECT_EQ(crash.find("BEGIN"), std::string::npos);
  EXPECT_EQ(crash.substr(crash.size() - 3), "END");
  host.kill();
  fs::remove_all(dir);
}

TEST(HostStart, FallsBackToAFreePortWhenTheUsualOnesAreTaken) {
  // Ports another program holds at this moment may come free again at any time; only the ones held here
  // are certain to stay taken.
  std::vector<std::unique_ptr<httplib::Server>> blockers;
  std::vector<int> held;
  for (int port : {8137, 8138, 8139}) {
    auto s = std::make_unique<httplib::Server>();
    if (s->bind_to_port("127.0.0.1", port)) {
      blockers.push_back(std::move(s));
      held.push_back(port);
    }
  }
  if (held.empty()) GTEST_SKIP() << "8137-8139 are all in use by other programs";
  HostProcess host;
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  for (int port : held) EXPECT_NE(host.port(), port);
  auto r = host.client()->Get("/api/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
}

TEST(HostStart, OverrideWebFolderAndPrecompressedPackPictures) {
  std::string dir = makeTempDir();
  fs::create_directories(dir + "/web/pack");
  { std::ofstream(dir + "/web/index.html") << "<title>override</title>"; }
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><circle r='4'/></svg>";
  std::string gz = gzipBytes(svg);
  { std::ofstream(dir + "/web/pack/bat-single.svg.gz", std::ios::binary) << gz; }
  HostProcess host(dir);
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  auto c = host.client();
  c->set_decompress(false);
  EXPECT_EQ(c->Get("/")->body, "<title>override</title>");
  auto pic = c->Get("/pack/bat-single.svg", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->status, 200);
  EXPECT_EQ(pic->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(pic->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(pic->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(pic->body, gz);
  // Nothing falls back to the embedded copy.
  EXPECT_EQ(c->Get("/output.html")->status, 404);
  EXPECT_NE(host.log().find("Using override web folder"), std::string::npos);
  host.kill();
  fs::remove_all(dir);
}

// The pages are ES modules, which a browser runs only when they come as JavaScript. Every page file of the source
// folder is in the embedded bundle (a new file or folder is picked up by the build), and every .js and .mjs file is
// served as text/javascript, from the bundle and from an override web folder alike.
TEST(HostStart, PageModulesAreServedAsJavaScriptFromTheBundleAndTheOverrideFolder) {
  const bool js = true;
  auto isJs = [](const std::string& type) { return type.rfind("text/javascript", 0) == 0; };
  {
    HostProcess host;
    std::string why;
    ASSERT_TRUE(host.start(&why)) << why;
    auto c = host.client();
    fs::path web = fs::path(GLIMMERKIN_SOURCE_DIR) / "web";
    int modules = 0;
    for (const auto& e : fs::recursive_directory_iterator(web)) {
      if (!e.is_regular_file()) continue;
      std::string name = fs::relative(e.path(), web).generic_string();
      if (name == "package.json" || name.rfind("vendor/", 0) == 0) continue;
      // Pack pictures are stored as NAME.svg.gz and asked for as NAME.svg.
      bool packed = name.size() > 7 && name.compare(name.size() - 7, 7, ".svg.gz") == 0;
      std::string url = "/";
      url.append(name, 0, packed ? name.size() - 3 : name.size());
      auto r = c->Get(url);
      ASSERT_TRUE(r) << url;
      EXPECT_EQ(r->status, 200) << url << " is not in the embedded bundle";
      std::string ext = e.path().extension().string();
      if (ext == ".js" || ext == ".mjs") {
        EXPECT_TRUE(isJs(r->get_header_value("Content-Type"))) << url << ": " << r->get_header_value("Content-Type");
        modules++;
      }
    }
    EXPECT_GT(modules, 40) << "the page modules were walked";
    auto ort = c->Get("/vendor/ort-wasm-simd-threaded.jsep.mjs");
    ASSERT_TRUE(ort);
    EXPECT_TRUE(isJs(ort->get_header_value("Content-Type")));
  }
  std::string dir = makeTempDir();
  struct Case {
    std::string file;
    bool javascript;
  } cases[] = {
      {"link/net.js", js}, {"control/edit/deep/new-folder/panel.js", js}, {"lib/helper.mjs", js},
      {"UPPER.JS", js}, {"page.json", !js}, {"style.css", !js},
  };
  for (const auto& k : cases) {
    fs::create_directories(fs::path(dir + "/web/" + k.file).parent_path());
    std::ofstream(dir + "/web/" + k.file) << "export const x = 1;\n";
  }
  HostProcess host(dir);
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  auto c = host.client();
  for (const auto& k : cases) {
    auto r = c->Get("/" + k.file);
    ASSERT_TRUE(r) << k.file;
    EXPECT_EQ(r->status, 200) << k.file;
    EXPECT_EQ(isJs(r->get_header_value("Content-Type")), k.javascript) << k.file << ": " << r->get_header_value("Content-Type");
  }
  host.kill();
  fs::remove_all(dir);
}

TEST(HostStart, WatchdogEndsTheProgram25To27SecondsAfterTheLastPing) {
  HostProcess host;
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  // No ping yet: the watchdog is not armed.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(host.running());
  ASSERT_EQ(host.client()->Get("/api/ping")->body, "ok");
  auto last = std::chrono::steady_clock::now();
  auto code = host.waitExit(std::chrono::seconds(40));
  double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_GT(after, 25.0);
  EXPECT_LT(after, 28.0);
  EXPECT_NE(host.log().find("Control window closed - shutting down."), std::string::npos);
  EXPECT_FALSE(fs::exists(host.path("session.running")));
}
