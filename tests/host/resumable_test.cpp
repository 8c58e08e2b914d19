// Resumable hub downloads on test tables against the stand-in site: resuming parts (honoured, ignored and wrong
// ranges), leftovers per failure, cancel while the peer is slow or silent, free space, the set marker and the host
// rule.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "download_fixtures.h"
#include "downloads/resumable.h"
#include "host_process.h"
#include "standin_site.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a missing file gives an empty string, so a comparison against
// expected data fails instead of throwing.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are created first, so a part can be planted under models/sam2-tiny before any
// family has made that folder.
void writeAll(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// data[i] holds the bytes of files[i]; the two vectors stay index-aligned, which SetUp and the
// tests rely on when they pair a name with its contents.
struct HubFixture {
  std::vector<std::string> data;
  std::vector<HubFile> files;
};

// Three generated files, one in a sub-folder.
HubFixture hubFixture() {
  HubFixture f;
  const char* names[] = {"a.onnx", "sub/b.json", "c.onnx"};
  const size_t sizes[] = {300000, 40000, 2500000};
  // Each file gets its own seed (100, 101, 102), and its digest is taken from the generated bytes,
  // so the table always matches what the site serves.
  for (int i = 0; i < 3; i++) {
    f.data.push_back(randomBytes(sizes[i], 100 + i));
    f.files.push_back({names[i], sizes[i], sha256Hex(f.data.back())});
  }
  return f;
}

// The definition every fixture family uses; baseVar names the environment variable that family()
// sets to point the download base away from builtInBase, and hosts is the list the host-rule test
// checks.
HubFamilyDef testDef(const std::vector<HubFile>& files) {
  HubFamilyDef s;
  s.id = "sam2-tiny";
  s.route = "sam";
  s.files = files;
  s.baseVar = "GLIMMERKIN_TEST_HUB_BASE";
  s.builtInBase = "https://huggingface.co/x/y/resolve/0/";
  s.hubHost = "huggingface.co";
  s.hosts = {"huggingface.co", "hf.co", ".hf.co"};
  s.needBytes = 419430400;
  s.needShownGB = 0.4;
  s.logName = "Outline model";
  s.word = "outline model";
  s.suffix = "... (both files)";
  s.licence = {"Apache-2.0", "https://www.apache.org/licenses/LICENSE-2.0", true};
  return s;
}

// Each test gets a fresh temporary folder and a site serving the three files; prefixes such as
// /cut/hub/ or /norange/hub/ reach the same files with a behaviour chosen by the prefix.
class Resumable : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = hubFixture();
    // sub/b.json is published under a nested path, so the family must create sub-folders on disk.
    for (size_t i = 0; i < fx.files.size(); i++) site.put("/hub/" + fx.files[i].name, fx.data[i]);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A family fetching from `prefix` on the stand-in, without free-space test and automatic retries.
  std::unique_ptr<HubFamily> family(const std::string& prefix, std::vector<HubFile> files = {}) {
    ::setenv("GLIMMERKIN_TEST_HUB_BASE", (site.origin() + prefix).c_str(), 1);
    // An empty list means the fixture's own files, so a test cannot pass an empty file list
    // through this helper.
    auto f = std::make_unique<HubFamily>(testDef(files.empty() ? fx.files : files), dir + "/models");
    ::unsetenv("GLIMMERKIN_TEST_HUB_BASE");
    // The free-space probe always fails here, and the download tests still expect success, so an
    // unreadable free figure does not block a download.
    f->freeSpace = [](const std::string&) -> Result<uint64_t> { return makeError("not read in tests"); };
    // With no delays a first failure ends the run; DroppedConnectionResumesByItself sets its own
    // delays.
    f->retryDelaysMillis = {};
    return f;
  }
  // Returns the family's error text, which is empty after a successful run.
  std::string run(HubFamily& f) {
    EXPECT_TRUE(f.start());
    f.wait();
    return f.info().error;
  }
  // Files land under models/<id>/, where the id is sam2-tiny from testDef.
  std::string path(const std::string& name) const { return dir + "/models/sam2-tiny/" + name; }

  HubFixture fx;
  StandInSite site;
  std::string dir = makeTempDir("glimmerkin-hub-");
};

}  // namespace

TEST_F(Resumable, ResumesFromWhatIsOnDisk) {
  const std::string& c = fx.data[2];
  // c.onnx is 2,500,000 bytes, so half is 1,250,000 and a resumed request should carry
  // "bytes=1250000-".
  const size_t half = c.size() / 2;
  struct Row {
    std::string what, prefix;
    std::function<void()> prepare;
    std::string range;  // the Range the site saw for c.onnx ("" none)
  };
  // With a Range ignored the site still saw the header but sent the whole file; for a wrong 206
  // start, a 416, an oversized part or a wrong final file, the last request carries no Range,
  // meaning the family fetched from zero.
  std::vector<Row> rows = {
      {"no part", "/hub/", [] {}, ""},
      {"half a part, range honoured", "/hub/", [&] { writeAll(path("c.onnx.part"), c.substr(0, half)); },
       "bytes=" + std::to_string(half) + "-"},
      {"range ignored: starts again", "/norange/hub/", [&] { writeAll(path("c.onnx.part"), c.substr(0, half)); },
       "bytes=" + std::to_string(half) + "-"},
      {"206 at the wrong start: asks again", "/wrong206/hub/", [&] { writeAll(path("c.onnx.part"), c.substr(0, half)); },
       ""},
      {"416: asks again", "/r416/hub/", [&] { writeAll(path("c.onnx.part"), c.substr(0, half)); }, ""},
      {"part too large: fetched again", "/hub/", [&] { writeAll(path("c.onnx.part"), c + "zz"); }, ""},
      {"final file of the right size, wrong bytes", "/hub/",
       [&] { writeAll(path("c.onnx"), std::string(c.size(), 'x')); }, ""},
  };
  // Each row starts from an empty models folder; site requests accumulate across rows, but the
  // last c.onnx request is always this row's.
  for (const auto& r : rows) {
    fs::remove_all(dir + "/models");
    r.prepare();
    auto f = family(r.prefix);
    EXPECT_EQ(run(*f), "") << r.what;
    for (size_t i = 0; i < fx.files.size(); i++)
      EXPECT_TRUE(readAll(path(fx.files[i].name)) == fx.data[i]) << r.what << ": " << fx.files[i].name;
    // A successful run must leave no part behind.
    EXPECT_FALSE(fs::exists(path("c.onnx.part"))) << r.what;
    EXPECT_TRUE(f->verified()) << r.what;
    EXPECT_EQ(f->info().state, "verified") << r.what;
    // "none" tells a row that never asked for c.onnx apart from one that asked without a Range
    // ("").
    std::string lastRange = "none";
    for (const auto& s : site.requests())
      if (s.path.find("c.onnx") != std::string::npos) {
        auto it = s.headers.find("Range");
        lastRange = it == s.headers.end() ? "" : it->second;
      }
    EXPECT_EQ(lastRange, r.range) << r.what;
  }
}

TEST_F(Resumable, FailuresLeaveWhatTheyShould) {
  auto badSha = fx.files;
  // A well-formed digest that the served bytes do not have, so only c.onnx fails verification.
  badSha[2].sha = std::string(64, 'd');
  struct Row {
    std::string what, prefix;
    std::vector<HubFile> files;
    std::string message;  // exact, or a prefix ending in ": " or "("
    bool partKept;
  };
  std::vector<Row> rows = {
      {"too many bytes", "/extra/hub/", fx.files, "a.onnx is larger than expected; discarded", false},
      {"wrong digest", "/hub/", badSha, "SHA-256 MISMATCH on c.onnx (got " + fx.files[2].sha + "). Discarded.", false},
      {"cut short", "/cut/hub/", fx.files, "download interrupted: ", true},
      {"status", "/status/503/", fx.files, "download answered 503 for a.onnx", true},
      {"six redirects", "/redirect/6/hub/", fx.files, "too many redirects", true},
  };
  for (const auto& r : rows) {
    fs::remove_all(dir + "/models");
    auto f = family(r.prefix, r.files);
    std::string err = run(*f);
    // Only messages ending in a space are matched as a prefix; the cut-short row is the one whose
    // text goes on with a reason.
    if (r.message.back() == ' ')
      EXPECT_EQ(err.rfind(r.message, 0), 0u) << r.what << ": " << err;
    else
      EXPECT_EQ(err, r.message) << r.what;
    // The first two files pass in the digest row, so its leftover would be c.onnx.part; every
    // other row fails on a.onnx, the first file.
    std::string part = r.what == "wrong digest" ? "c.onnx.part" : "a.onnx.part";
    EXPECT_EQ(fs::exists(path(part)), r.partKept) << r.what;
    EXPECT_FALSE(f->verified()) << r.what;
    // Oversized and wrong-digest downloads delete their part (state missing); interruptions, error
    // statuses and redirect loops keep it (state partial).
    EXPECT_EQ(f->info().state, r.partKept ? "partial" : "missing") << r.what;
  }
  // Five redirects are followed.
  fs::remove_all(dir + "/models");
  // Five redirects are followed, while the six-redirect row above fails.
  auto five = family("/redirect/5/hub/");
  EXPECT_EQ(run(*five), "");

  // Cut, then Continue: the part is resumed where the cut left it.
  fs::remove_all(dir + "/models");
  auto cut = family("/cut/hub/");
  EXPECT_NE(run(*cut), "");
  // /cut/ delivers half of a.onnx: 300000 / 2 = 150000 bytes stay in the part.
  uint64_t kept = fs::file_size(path("a.onnx.part"));
  EXPECT_EQ(kept, fx.data[0].size() / 2);
  // A second family on the plain prefix resumes; the last request is for c.onnx, so the run went
  // on to the end of the set.
  auto again = family("/hub/");
  EXPECT_EQ(run(*again), "");
  EXPECT_TRUE(readAll(path("a.onnx")) == fx.data[0]);
  EXPECT_EQ(site.requests().back().path, "/hub/c.onnx");
}

TEST_F(Resumable, CancelLandsWhileThePeerIsSilent) {
  auto f = family("/stall/hub/");
  ASSERT_TRUE(f->start());
  // Waits until at least one byte has arrived, so the cancel lands during a silent read rather
  // than before the connection is made.
  while (!fs::exists(path("a.onnx.part")) || fs::file_size(path("a.onnx.part")) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = std::chrono::steady_clock::now();
  f->cancel();
  f->wait();
  // The cancel must land within 1.5 s even though the peer sends nothing more.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  auto row = f->info();
  EXPECT_EQ(row.error, "cancelled (the part already downloaded is kept, press Download again to continue)");
  EXPECT_EQ(row.state, "partial");
  EXPECT_TRUE(fs::exists(path("a.onnx.part")));
  // Ends the stall that /stall/ left open before the fixture is torn down.
  site.releaseStalls();
}

TEST_F(Resumable, CancelLandsWhileThePeerSendsSlowly) {
  // 64 KiB every 200 ms: c.onnx alone takes about 8 s to arrive.
  site.paceMillis = 200;
  const std::string& c = fx.data[2];
  auto f = family("/slow/hub/");
  ASSERT_TRUE(f->start());
  // Two finished files and c.onnx under way: more than 15 % of the set is in.
  ModelInfo row;
  // The set is 2,840,000 bytes, so 15 % is 426,000; a.onnx and sub/b.json give only 340,000, so
  // leaving the loop while still downloading means c.onnx has started.
  while ((row = f->info()).state == "downloading" && row.percent < 15)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Checks that the loop stopped on the percentage and not on a finished or failed state, so the
  // cancel hits mid-transfer.
  ASSERT_EQ(row.state, "downloading") << row.error;
  auto t0 = std::chrono::steady_clock::now();
  f->cancel();
  f->wait();
  // Well before the rest of c.onnx (at least 5 s at this pace) could have come.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  row = f->info();
  EXPECT_EQ(row.error, "cancelled (the part already downloaded is kept, press Download again to continue)");
  EXPECT_EQ(row.state, "partial");
  EXPECT_TRUE(readAll(path("a.onnx")) == fx.data[0]);
  EXPECT_TRUE(readAll(path("sub/b.json")) == fx.data[1]);
  const std::string part = readAll(path("c.onnx.part"));
  // At least one 64 KiB chunk of c.onnx was kept, but not the whole file.
  ASSERT_GE(part.size(), 64u << 10);
  ASSERT_LT(part.size(), c.size());
  EXPECT_TRUE(part == c.substr(0, part.size())) << "the part kept is the file's start";

  // Continue: only the rest of c.onnx is asked for.
  auto again = family("/hub/");
  EXPECT_EQ(run(*again), "");
  EXPECT_TRUE(readAll(path("c.onnx")) == c);
  const auto& last = site.requests().back();
  EXPECT_EQ(last.path, "/hub/c.onnx");
  auto range = last.headers.find("Range");
  ASSERT_NE(range, last.headers.end());
  // The resumed request starts exactly at the kept length.
  EXPECT_EQ(range->second, "bytes=" + std::to_string(part.size()) + "-");
  EXPECT_EQ(again->info().state, "verified");
}

TEST_F(Resumable, StalledPeerFailsAndKeepsThePart) {
  auto f = family("/stall/hub/");
  f->stallMillis = 300;
  EXPECT_EQ(run(*f), "download interrupted: no data arrived for 1 seconds (press Download again to continue)");
  // The part holds the 64 KiB that /stall/ sent before going quiet.
  EXPECT_EQ(fs::file_size(path("a.onnx.part")), 64u << 10);
  site.releaseStalls();
}

TEST_F(Resumable, DroppedConnectionResumesByItself) {
  auto f = family("/cut/hub/");
  // Three delays mean three retries after the first attempt, so four requests for a.onnx in all.
  f->retryDelaysMillis = {10, 10, 10};
  EXPECT_NE(run(*f), "");  // /cut/ cuts every answer: three retries, then the failure
  EXPECT_EQ(site.count("/cut/hub/a.onnx"), 4u);
}

TEST_F(Resumable, FreeSpaceCountsWhatIsOnDisk) {
  // The free figure is injected; what is already on disk is real (sparse files of the sizes named). The site has
  // none of these files, so a download that passes the test stops at the first file it has to fetch.
  auto sparse = [this](const std::string& name, uint64_t size) {
    // resize_file sets a file's size without writing data, so hundreds of megabytes cost almost no
    // disk.
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream{path(name)};
    fs::resize_file(path(name), size);
  };
  // Two 250,000,000-byte files, 500,000,000 in all; their digests never matter because the site
  // has no such files.
  std::vector<HubFile> big = {{"p.onnx", 250000000, std::string(64, 'a')}, {"q.onnx", 250000000, std::string(64, 'a')}};
  std::vector<HubFile> five;
  for (int i = 0; i < 5; i++) five.push_back({"f" + std::to_string(i) + ".onnx", 80000000, std::string(64, 'b')});
  // The expected message names the family's folder and the shown need from testDef.
  const std::string where = " GB free, about 0.4 GB needed on the drive holding " + dir + "/models/sam2-tiny";
  struct Row {
    std::string what;
    uint64_t free;
    std::function<void()> prepare;
    std::vector<HubFile> files;
    std::string message;
  };
  // The rows show that parts count toward the test even when spread over two files, that four of
  // five finished 80,000,000-byte files pass with 100,000,000 free while three do not, and that a
  // finished file one byte short is not counted.
  std::vector<Row> rows = {
      {"0.3 GB free and 0.2 GB of parts", 300000000, [&] { sparse("p.onnx.part", 200000000); }, big,
       "download answered 404 for p.onnx"},
      {"0.3 GB free and the parts spread over two files", 300000000,
       [&] {
         sparse("p.onnx.part", 100000000);
         sparse("q.onnx.part", 100000000);
       },
       big,
       "download answered 404 for p.onnx"},
      {"0.3 GB free and no parts", 300000000, [] {}, big, "not enough free disk space: 0.3" + where},
      {"0.1 GB free", 100000000, [] {}, big, "not enough free disk space: 0.1" + where},
      // f0 passes the size test, is hashed, found wrong, deleted and fetched: the site answers 404.
      {"0.1 GB free and 4 of 5 done", 100000000,
       [&] {
         for (int i = 0; i < 4; i++) sparse("f" + std::to_string(i) + ".onnx", 80000000);
       },
       five, "download answered 404 for f0.onnx"},
      {"0.1 GB free and 3 of 5 done", 100000000,
       [&] {
         for (int i = 0; i < 3; i++) sparse("f" + std::to_string(i) + ".onnx", 80000000);
       },
       five, "not enough free disk space: 0.1" + where},
      {"a finished file of the wrong size does not count", 100000000,
       [&] {
         for (int i = 0; i < 4; i++) sparse("f" + std::to_string(i) + ".onnx", i == 3 ? 79999999 : 80000000);
       },
       five, "not enough free disk space: 0.1" + where},
  };
  for (const auto& r : rows) {
    fs::remove_all(dir + "/models");
    r.prepare();
    auto f = family("/hub/", r.files);
    std::string asked;
    // Records the path the family asks about, so the check below can confirm it is the family's
    // own folder, not the models root.
    f->freeSpace = [&asked, free = r.free](const std::string& p) -> Result<uint64_t> {
      asked = p;
      return free;
    };
    EXPECT_EQ(run(*f), r.message) << r.what;
    EXPECT_EQ(asked, dir + "/models/sam2-tiny") << r.what;
    // A refusal leaves everything where it was.
    if (r.message.rfind("not enough", 0) == 0 && fs::exists(path("f0.onnx")))
      EXPECT_EQ(fs::file_size(path("f0.onnx")), 80000000u) << r.what;
  }
}

TEST_F(Resumable, MarkerBelongsToOneSetOfDigests) {
  auto f = family("/hub/");
  EXPECT_EQ(run(*f), "");
  EXPECT_EQ(f->info().state, "verified");
  // The marker shows the first 16 hex characters of the set digest followed by the suffix from
  // testDef.
  EXPECT_EQ(f->info().gotSha, setDigest(fx.files).substr(0, 16) + "... (both files)");
  auto changed = fx.files;
  changed[1].sha = std::string(64, 'f');
  // The same files on disk under one changed digest no longer count as verified, so the state
  // drops to missing.
  auto g = family("/hub/", changed);
  EXPECT_FALSE(g->verified());
  EXPECT_EQ(g->info().state, "missing");
  EXPECT_TRUE(g->remove());
  // remove() deletes the whole family folder, not only the files.
  EXPECT_FALSE(fs::exists(dir + "/models/sam2-tiny"));
}

TEST(ResumableHostRule, HubHostsOnADotBoundary) {
  auto def = testDef({});
  // The flag passed as true also admits a loopback http address; the flag passed as false refuses
  // plain http, user info and look-alike names.
  auto with = hubHostRule(def, true), without = hubHostRule(def, false);
  struct Row {
    const char* url;
    bool ok;
  } rows[] = {
      {"https://huggingface.co/x/resolve/0/a.onnx", true},
      {"https://hf.co/x", true},
      {"https://cdn-lfs.hf.co/x", true},
      {"https://cas-bridge.xethub.hf.co/x", true},
      {"https://evilhf.co/x", false},
      {"https://hf.co.evil.example/x", false},
      {"https://cdn.huggingface.co/x", false},  // sub-domains of the main host are not the delivery hosts
      {"http://huggingface.co/x", false},
      {"https://user@hf.co/x", false},
      {"http://127.0.0.1.example/x", false},
  };
  for (const auto& r : rows) EXPECT_EQ(without(r.url).ok(), r.ok) << r.url;
  EXPECT_TRUE(with("http://127.0.0.1:9000/x").ok());
  EXPECT_FALSE(without("http://127.0.0.1:9000/x").ok());
  // The refusal names the definition's word and its hub host.
  EXPECT_EQ(without("https://evil.example/a").error(),
            "refusing \"https://evil.example/a\": the outline model may only come from https://huggingface.co");
}
