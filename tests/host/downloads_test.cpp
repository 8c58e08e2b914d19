// The download client, the host rule, the split-part engine and the model routes, against a stand-in site on
// loopback. Test tables are made here from generated fixtures; the program itself only carries its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/fetch.h"
#include "core/server.h"
#include "download_fixtures.h"
#include "downloads/models.h"
#include "downloads/splitpart.h"
#include "host_process.h"
#include "standin_site.h"

namespace fs = std::filesystem;

namespace {

const std::string kMaker = "downloads.glimmerkin.app";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct TempDir {
  std::string path = makeTempDir("glimmerkin-dl-");
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void publish(StandInSite& site, const SplitFixture& f, const std::string& folder = "/models/") {
  for (size_t i = 0; i < f.parts.size(); i++) site.put(folder + f.digests.parts[i].name, f.parts[i]);
}

std::string headerOf(const httplib::Headers& h, const char* name, int, const char*) {
  auto it = h.find(name);
  return it == h.end() ? "" : it->second;
}

FetchPolicy loopbackFetchPolicy() {
  FetchPolicy p;
  p.hostRule = makerHostRule(kMaker, true);
  return p;
}

}  // namespace

// ---- The host rule --------------------------------------------------------------------------------------------

TEST(DownloadHostRule, ParsedHostOnly) {
  struct Row {
    const char* url;
    bool withOverride, withoutOverride;
  };
  const Row rows[] = {
      {"https://downloads.glimmerkin.app/models/a-1.bin", true, true},
      {"https://downloads.glimmerkin.app:8443/models/a-1.bin", true, true},  // a port is ignored
      {"HTTPS://Downloads.Glimmerkin.App/models/a-1.bin", true, true},       // scheme and host are case-free
      {"http://downloads.glimmerkin.app/models/a-1.bin", false, false},      // plain http to the maker
      {"https://downloads.glimmerkin.app./models/a-1.bin", false, false},    // trailing dot
      {"https://downloads.glimmerkin.app.evil.example/", false, false},
      {"https://evil.example/downloads.glimmerkin.app/", false, false},
      {"https://user@downloads.glimmerkin.app/", false, false},  // credentials are never sent
      {"https://downloads.glimmerkin.app@evil.example/", false, false},
      {"https://sub.downloads.glimmerkin.app/", false, false},
      {"http://127.0.0.1:8000/models/", true, false},
      {"http://127.0.0.1/models/", true, false},
      {"HTTP://127.0.0.1:8000/models/", true, false},
      {"http://127.0.0.1.evil.example/", false, false},  // passes a text-prefix test, not this one
      {"http://127.0.0.1@evil.example/", false, false},
      {"http://127.0.0.1:8000@evil.example/", false, false},
      {"http://user@127.0.0.1:8000/", false, false},
      {"http://127.0.0.1./", false, false},
      {"http://localhost:8000/", false, false},
      {"http://[::1]:8000/", false, false},
      {"http://[::ffff:127.0.0.1]:8000/", false, false},
      // Short and hexadecimal IPv4 forms are read as the address the connection goes to: 127.0.0.1.
      {"http://127.1/", true, false},
      {"http://0x7f000001/", true, false},
      {"http://2130706433:8000/", true, false},
      {"https://127.0.0.1/", false, false},
      {"ftp://downloads.glimmerkin.app/", false, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
      {"not an address", false, false},
  };
  auto with = makerHostRule(kMaker, true), without = makerHostRule(kMaker, false);
  for (const auto& r : rows) {
    EXPECT_EQ(with(r.url).ok(), r.withOverride) << r.url << " (override set)";
    EXPECT_EQ(without(r.url).ok(), r.withoutOverride) << r.url << " (no override)";
  }
  Status refused = without("http://localhost:8000/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "refusing \"http://localhost:8000/x\": updates may only come from https://downloads.glimmerkin.app");
  // A site's redirect address of any length is quoted cut, so the message and its log line stay short.
  std::string longAddress = "https://cdn.example/file?token=" + std::string(40000, 'a');
  Status cut = without(longAddress);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "refusing \"" + longAddress.substr(0, 300) + "...\" (" + std::to_string(longAddress.size() - 300) +
                             " more bytes not shown): updates may only come from https://downloads.glimmerkin.app");
}

TEST(DownloadHostRule, BaseOverrideAcceptedOrIgnored) {
  struct Row {
    const char* value;
    bool overridden;
    const char* url;
  };
  const std::string builtIn = "https://downloads.glimmerkin.app/models/";
  const Row rows[] = {
      {"", false, "https://downloads.glimmerkin.app/models/"},
      {"http://127.0.0.1:9000/models/", true, "http://127.0.0.1:9000/models/"},
      {"http://127.0.0.1.evil.example/models/", false, "https://downloads.glimmerkin.app/models/"},
      {"http://127.0.0.1@evil.example/models/", false, "https://downloads.glimmerkin.app/models/"},
      {"https://evil.example/models/", false, "https://downloads.glimmerkin.app/models/"},
      {"http://localhost:9000/models/", false, "https://downloads.glimmerkin.app/models/"},
      {"https://downloads.glimmerkin.app/mirror/", false, "https://downloads.glimmerkin.app/mirror/"},
  };
  for (const auto& r : rows) {
    ::setenv("GLIMMERKIN_TEST_BASE", r.value, 1);
    auto b = chooseBase(builtIn, "GLIMMERKIN_TEST_BASE", kMaker);
    EXPECT_EQ(b.overridden, r.overridden) << r.value;
    EXPECT_EQ(b.url, r.url) << r.value;
  }
  ::unsetenv("GLIMMERKIN_TEST_BASE");
}

// ---- The client -----------------------------------------------------------------------------------------------

TEST(DownloadClient, SendsOnlyTheAgentAndFollowsRedirectsItself) {
  StandInSite site;
  site.put("/f.bin", "hello");
  std::string body;
  FetchHooks hooks;
  hooks.onData = [&](const char* d, size_t n) {
    body.append(d, n);
    return Status::success();
  };
  auto out = fetchUrl({site.origin() + "/redirect/4/f.bin"}, loopbackFetchPolicy(), hooks);
  EXPECT_EQ(out.end, FetchEnd::complete) << out.error;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(body, "hello");  // the redirects' own bodies are not part of the file
  auto seen = site.requests();
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& s : seen) {
    EXPECT_EQ(headerOf(s.headers, "User-Agent", 0, ""), "Glimmerkin/4.4.6") << s.path;
    EXPECT_FALSE(s.headers.count("Cookie")) << s.path << ": a cookie set by a redirect went back";
    EXPECT_FALSE(s.headers.count("Accept")) << s.path;
    EXPECT_FALSE(s.headers.count("Range")) << s.path;
    EXPECT_FALSE(s.headers.count("Authorization")) << s.path;
  }

  auto fileRequests = [&] {
    size_t n = 0;
    for (const auto& s : site.requests()) n += s.path == "/f.bin";
    return n;
  };
  out = fetchUrl({site.origin() + "/redirect/5/f.bin"}, loopbackFetchPolicy(), {});
  EXPECT_EQ(out.end, FetchEnd::tooManyRedirects);
  EXPECT_EQ(out.error, "too many redirects");
  EXPECT_EQ(fileRequests(), 1u) << "the file behind a fifth redirect was fetched";

  FetchPolicy five = loopbackFetchPolicy();
  five.maxRedirects = 5;
  EXPECT_EQ(fetchUrl({site.origin() + "/redirect/5/f.bin"}, five, {}).end, FetchEnd::complete);

  size_t before = site.requests().size();
  out = fetchUrl({site.origin() + "/away/f.bin"}, loopbackFetchPolicy(), {});
  EXPECT_EQ(out.end, FetchEnd::refused);
  EXPECT_EQ(out.error, "refusing \"http://localhost:" + std::to_string(site.port()) +
                           "/f.bin\": updates may only come from https://downloads.glimmerkin.app");
  EXPECT_EQ(site.requests().size(), before + 1) << "the refused address was requested";
}

TEST(DownloadClient, RangeLimitCutAndStatus) {
  StandInSite site;
  site.put("/f.bin", std::string(1000, 'a'));
  FetchRequest req{site.origin() + "/f.bin", 500, 1000};
  auto out = fetchUrl(req, loopbackFetchPolicy(), {});
  EXPECT_EQ(out.end, FetchEnd::complete) << out.error;
  EXPECT_EQ(headerOf(site.requests().back().headers, "Range", 0, ""), "bytes=500-");

  req = {site.origin() + "/f.bin", -1, 1000};
  EXPECT_EQ(fetchUrl(req, loopbackFetchPolicy(), {}).end, FetchEnd::complete) << "exactly the limit";
  req.maxBytes = 999;
  out = fetchUrl(req, loopbackFetchPolicy(), {});
  EXPECT_EQ(out.end, FetchEnd::overLimit);
  EXPECT_LE(out.bytes, 999u);

  out = fetchUrl({site.origin() + "/cut/f.bin"}, loopbackFetchPolicy(), {});
  EXPECT_EQ(out.end, FetchEnd::transport);
  EXPECT_TRUE(out.started);
  EXPECT_EQ(out.bytes, 500u);

  int seenStatus = 0;
  FetchHooks hooks;
  hooks.onStart = [&](int status, const std::string&) {
    seenStatus = status;
    return status == 200 ? Status::success() : Status(makeError("answered " + std::to_string(status)));
  };
  out = fetchUrl({site.origin() + "/status/503/f.bin"}, loopbackFetchPolicy(), hooks);
  EXPECT_EQ(out.end, FetchEnd::hookFailed);
  EXPECT_EQ(out.error, "answered 503");
  EXPECT_EQ(seenStatus, 503);

  out = fetchUrl({"http://127.0.0.1:1/f.bin"}, loopbackFetchPolicy(), {});
  EXPECT_EQ(out.end, FetchEnd::transport);
  EXPECT_FALSE(out.started);
  EXPECT_FALSE(out.error.empty());
}

TEST(DownloadClient, CancelAndStallLandWhileNoByteArrives) {
  StandInSite site;
  site.put("/f.bin", randomBytes(4 << 20, 1));
  std::atomic<bool> cancel{false};
  std::atomic<uint64_t> got{0};
  FetchHooks hooks;
  hooks.cancelled = [&] { return cancel.load(); };
  hooks.onData = [&](const char*, size_t n) {
    got += n;
    return Status::success();
  };
  // Cancel while the peer is silent: the transfer ends although no read returns.
  std::thread canceller([&] {
    while (got.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  auto t0 = std::chrono::steady_clock::now();
  auto out = fetchUrl({site.origin() + "/stall/f.bin"}, loopbackFetchPolicy(), hooks);
  canceller.join();
  EXPECT_EQ(out.end, FetchEnd::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  FetchPolicy impatient = loopbackFetchPolicy();
  impatient.timeoutSeconds = 0;
  impatient.stallMillis = 500;
  out = fetchUrl({site.origin() + "/stall/f.bin"}, impatient, {});
  EXPECT_EQ(out.end, FetchEnd::stalled);
  EXPECT_EQ(out.error, "no data arrived for 1 seconds");
  EXPECT_EQ(out.bytes, 64u << 10);

  FetchPolicy short_ = loopbackFetchPolicy();
  short_.timeoutSeconds = 1;
  site.paceMillis = 100;
  out = fetchUrl({site.origin() + "/slow/f.bin"}, short_, {});
  EXPECT_EQ(out.end, FetchEnd::timedOut);
}

// ---- The split-part engine ------------------------------------------------------------------------------------

class SplitEngine : public ::testing::Test {
 protected:
  SplitModel model(const SplitFixture& f, uint64_t limit = 64 << 20) { return {"m.onnx", f.digests, limit, "Test model"}; }
  Status run(const SplitModel& m, const std::string& prefix, std::vector<int>* progress = nullptr) {
    SplitJob job;
    job.modelsDir = dir.path + "/models";
    job.base = site.origin() + prefix;
    job.policy = loopbackFetchPolicy();
    job.progress = [progress](int p) {
      if (progress) progress->push_back(p);
    };
    return splitDownload(m, job);
  }
  std::string modelFile() const { return dir.path + "/models/m.onnx"; }
  StandInSite site;
  TempDir dir;
};

TEST_F(SplitEngine, PartsJoinUnpackAndLandVerified) {
  // 20 MiB of incompressible bytes: the first part holds exactly 16 MiB.
  auto f = splitFixture("m", randomBytes(20 << 20, 7), kPartLimit);
  ASSERT_EQ(f.parts.size(), 2u);
  ASSERT_EQ(f.parts[0].size(), kPartLimit);
  publish(site, f);
  std::vector<int> progress;
  Status s = run(model(f), "/redirect/4/models/", &progress);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(progress, (std::vector<int>{45, 90}));
  EXPECT_TRUE(readAll(modelFile()) == f.model);
  EXPECT_EQ(filesIn(dir.path + "/models"), std::vector<std::string>{"m.onnx"});

  // One byte more than 16 MiB in a part fails, and the verified model stays as it was.
  Status over = run(model(f), "/extra/models/");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "download interrupted or too large (more than 16777216 bytes)");
  EXPECT_TRUE(readAll(modelFile()) == f.model);
  EXPECT_EQ(filesIn(dir.path + "/models"), std::vector<std::string>{"m.onnx"});
}

TEST_F(SplitEngine, EveryFailureKeepsNothingUnverified) {
  auto f = splitFixture("m", randomBytes(300000, 3), 100000);
  ASSERT_EQ(f.parts.size(), 4u);
  publish(site, f);
  auto partSha = [](const std::string& s) { return sha256Hex(s); };
  std::string garbage = randomBytes(5000, 9);
  site.put("/junk/g-1.bin", garbage);

  struct Row {
    std::string what;
    std::string prefix;
    std::function<void(SplitModel&)> change;
    std::string message;  // exact, or a prefix ending in "("
  };
  std::vector<Row> rows = {
      {"missing part", "/models/", [](SplitModel& m) { m.digests.parts[2].name = "gone-3.bin"; },
       "download answered 404 for gone-3.bin"},
      {"status", "/status/500/", nullptr, "download answered 500 for m-1.bin"},
      {"part digest", "/models/", [](SplitModel& m) { m.digests.parts[1].sha = std::string(64, 'a'); },
       "SHA-256 MISMATCH on m-2.bin (got " + partSha(f.parts[1]) + "). Discarded."},
      {"joined digest", "/models/", [](SplitModel& m) { m.digests.joinedSha = std::string(64, 'b'); },
       "SHA-256 MISMATCH on the joined download (got " + f.digests.joinedSha + "). Discarded."},
      {"unpacked digest", "/models/", [](SplitModel& m) { m.digests.modelSha = std::string(64, 'c'); },
       "SHA-256 MISMATCH on the unpacked model (got " + f.digests.modelSha + "). Discarded."},
      {"unpacked over its limit", "/models/", [](SplitModel& m) { m.unpackedLimit = 1000; },
       "SHA-256 MISMATCH on the unpacked model (got " + sha256Hex(f.model.substr(0, 1000)) + "). Discarded."},
      {"cut short", "/cut/models/", nullptr, "download interrupted or too large ("},
      {"redirect to another host", "/away/models/", nullptr,
       "refusing \"http://localhost:" + std::to_string(site.port()) +
           "/models/m-1.bin\": updates may only come from https://downloads.glimmerkin.app"},
      {"fifth redirect", "/redirect/5/models/", nullptr, "too many redirects"},
      {"not gzip", "/junk/",
       [&](SplitModel& m) {
         m.digests.parts = {{"g-1.bin", partSha(garbage)}};
         m.digests.joinedSha = partSha(garbage);
       },
       "gzip: "},
  };
  for (const auto& r : rows) {
    SplitModel m = model(f);
    if (r.change) r.change(m);
    Status s = run(m, r.prefix);
    ASSERT_FALSE(s) << r.what;
    if (r.message.back() == '(' || r.message.back() == ' ')
      EXPECT_EQ(s.error().rfind(r.message, 0), 0u) << r.what << ": " << s.error();
    else
      EXPECT_EQ(s.error(), r.message) << r.what;
    EXPECT_EQ(filesIn(dir.path + "/models"), std::vector<std::string>{}) << r.what;
  }

  SplitJob job;
  job.modelsDir = dir.path + "/models";
  job.base = "http://127.0.0.1:1/models/";
  job.policy = loopbackFetchPolicy();
  Status s = splitDownload(model(f), job);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("download failed: ", 0), 0u) << s.error();
}

TEST_F(SplitEngine, FullDiskIsReportedAndLeavesNothing) {
  auto f = splitFixture("m", randomBytes(3 << 20, 5), 1 << 20);
  publish(site, f);
  // A file-size limit makes writes past 2 MiB fail as a full disk would.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 2 << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  Status s = run(model(f), "/models/");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("the disk is full: could not write ", 0), 0u) << s.error();
  EXPECT_EQ(filesIn(dir.path + "/models"), std::vector<std::string>{});
}
