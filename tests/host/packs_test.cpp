// Picture packs: archives zipped by the test, served by the stand-in site, installed only when every rule holds;
// any failure (a full disk too) leaves no working folder and the old pack as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "download_fixtures.h"
#include "downloads/packs.h"
#include "host_process.h"
#include "standin_site.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// checks below then compare against.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A zip of stored (uncompressed) entries, in the order given.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Builds the archive in its own temporary folder, reads the bytes back and deletes the folder,
  // so only the returned bytes outlive the call.
  std::string path = makeTempDir("glimmerkin-zip-") + "/p.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    // The buffer source is given without ownership and libzip reads it only at zip_close, so each
    // entry's data is copied to the heap to stay alive until then.
    auto* copy = new std::string(data);
    zip_source_t* src = zip_source_buffer(za, copy->data(), copy->size(), 0);
    // Raw name encoding keeps names such as "gh\x01st.png" or "..ghost.png" byte for byte, so the
    // pack's own name rules are what refuses them.
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW);
    // Stored entries keep their data verbatim in the archive, which lets the CRC row find the
    // picture bytes and flip one, and the declared-size rows disagree with the real data.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  zip_close(za);
  std::string bytes = readAll(path);
  fs::remove_all(fs::path(path).parent_path());
  return bytes;
}

// Rewrites the uncompressed size the central directory declares for the first entry.
std::string declare(std::string zip, uint32_t size) {
  // The first central directory header (signature PK\1\2) holds the uncompressed size at offset
  // 24, little-endian; for 61u << 20 the four bytes become 00 00 D0 03. Local headers keep the
  // true size.
  auto c = zip.find(std::string("PK\x01\x02", 4));
  for (int i = 0; i < 4; i++) zip[c + 24 + i] = static_cast<char>(size >> (8 * i));
  return zip;
}

// The index names "ghost.PNG" in capitals while several rows pack "ghost.png".
const std::string kIndex = R"({"items":[{"file":"ghost.PNG"}]})";

class PackInstall : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }
  // The archive is published as the only part, and the part digest is always the real one; `sha`
  // overrides just the digest of the joined pack, so a mismatch is found after a complete
  // download.
  std::unique_ptr<Packs> packs(const std::string& zip, std::string sha = "") {
    site.put("/packs/halloween-photos-1.bin", zip);
    entry = {"halloween-photos", "Photos", "test", {{"halloween-photos-1.bin", sha256Hex(zip)}},
             sha.empty() ? sha256Hex(zip) : sha, zip.size()};
    return std::make_unique<Packs>(std::vector<PackEntry>{entry}, dir + "/packs",
                                   BaseAddress{site.origin() + "/packs/", true}, "downloads.glimmerkin.app");
  }
  // Runs the download to its end in this thread; percentages are recorded only when a vector is
  // given.
  Status install(Packs& p, std::vector<int>* pcts = nullptr) {
    return p.packDownload(entry, [pcts](int v) {
      if (pcts) pcts->push_back(v);
    });
  }
  // An installed-looking pack whose marker holds a digest no archive has, so every test can tell
  // whether a failure touched it.
  void oldPack() {
    fs::create_directories(dir + "/packs/halloween-photos");
    std::ofstream(dir + "/packs/halloween-photos/index.json") << "old";
    std::ofstream(dir + "/packs/halloween-photos/.pack-sha") << "old-digest";
  }
  StandInSite site;
  std::string dir = makeTempDir("glimmerkin-packs-");
  PackEntry entry;
};

}  // namespace

TEST_F(PackInstall, InstallsAndReplacesTheOldPack) {
  oldPack();
  auto p = packs(zipOf({{"index.json", kIndex}, {"ghost.PNG", "png bytes"}}));
  // The old marker's digest differs from this archive's, so the pack counts as not installed
  // before the download.
  EXPECT_FALSE(p->packInstalled(entry)) << "an old marker counts";
  std::vector<int> pcts;
  Status s = install(*p, &pcts);
  ASSERT_TRUE(s) << s.error();
  // The test pins the reports to begin at 80 and end at 99.
  EXPECT_EQ(pcts.front(), 80);
  EXPECT_EQ(pcts.back(), 99);
  EXPECT_TRUE(p->packInstalled(entry));
  EXPECT_EQ(readAll(dir + "/packs/halloween-photos/ghost.PNG"), "png bytes");
  EXPECT_EQ(readAll(dir + "/packs/halloween-photos/.pack-sha"), entry.zipSha);
  EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos.tmp"));
  EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos.old"));
  EXPECT_EQ(p->list(), Json({{"installed", {"halloween-photos"}}, {"available", 1}}));
  EXPECT_EQ(p->packInfos()[0].state, "verified");
}

TEST_F(PackInstall, RefusedArchivesInstallNothing) {
  const std::string good = "png bytes";
  // The archive is made valid first; flipping the low bit of the first picture byte then leaves
  // sizes and names intact and breaks only the entry's CRC.
  std::string crc = zipOf({{"index.json", kIndex}, {"ghost.png", good}});
  crc[crc.find(good)] ^= 1;
  struct Row {
    std::string what, zip, message;
    // Empty means the real digest of the row's archive; only the digest row sets one.
    std::string sha = "";
  };
  std::vector<Row> rows = {
      {"notes.txt", zipOf({{"index.json", kIndex}, {"notes.txt", "x"}}),
       "pack contains an unexpected file (\"notes.txt\"); nothing was installed"},
      {"sub-folder", zipOf({{"index.json", kIndex}, {"sub/ghost.png", "x"}}),
       "pack contains an unexpected file (\"sub/ghost.png\"); nothing was installed"},
      {"dots", zipOf({{"index.json", kIndex}, {"..ghost.png", "x"}}),
       "pack contains an unexpected file (\"..ghost.png\"); nothing was installed"},
      {"control character", zipOf({{"index.json", kIndex}, {"gh\x01st.png", "x"}}),
       "pack contains an unexpected file (\"gh\\x01st.png\"); nothing was installed"},
      {"no name before the type", zipOf({{"index.json", kIndex}, {".png", "x"}}),
       "pack contains an unexpected file (\".png\"); nothing was installed"},
      {"duplicate", zipOf({{"index.json", kIndex}, {"a.png", "x"}, {"A.png", "y"}}),
       "pack contains an unexpected file (\"A.png\"); nothing was installed"},
      {"61 MiB declared", declare(zipOf({{"big.png", "x"}, {"index.json", kIndex}}), 61u << 20),
       "pack contains an unexpected file (\"big.png\"); nothing was installed"},
      {"bytes over declared", declare(zipOf({{"big.png", "0123456789"}, {"index.json", kIndex}}), 4), "pack entry "},
      {"crc", crc, "pack entry \"ghost.png\" is damaged ("},
      {"no index", zipOf({{"ghost.png", "x"}}), "pack has no index.json"},
      {"not a zip", "this is not a zip archive", "the pack is not a readable zip archive ("},
      {"archive digest", zipOf({{"index.json", kIndex}}), "SHA-256 MISMATCH on the joined pack (got ", std::string(64, 'a')},
  };
  for (const auto& r : rows) {
    // Each row starts from a fresh packs folder holding only the old pack, so one row's leftovers
    // cannot satisfy the next row's checks.
    fs::remove_all(dir + "/packs");
    oldPack();
    auto p = packs(r.zip, r.sha);
    Status s = install(*p);
    ASSERT_FALSE(s) << r.what;
    // A message ending in "(" or a space is only the fixed start of an error that goes on with
    // details, and is matched as a prefix; any other message must match whole.
    if (!r.message.empty() && (r.message.back() == '(' || r.message.back() == ' ')) {
      EXPECT_EQ(s.error().rfind(r.message, 0), 0u) << r.what << ": " << s.error();
    } else if (!r.message.empty()) {
      EXPECT_EQ(s.error(), r.message) << r.what;
    }
    // Whatever the refusal, no staging folder remains and the old index and marker are byte for
    // byte as before.
    EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos.tmp")) << r.what;
    EXPECT_EQ(readAll(dir + "/packs/halloween-photos/index.json"), "old") << r.what;
    EXPECT_EQ(readAll(dir + "/packs/halloween-photos/.pack-sha"), "old-digest") << r.what;
  }
}

TEST_F(PackInstall, FailedRenameKeepsTheOldPack) {
  oldPack();
  // This archive would install; only the move fails.
  auto p = packs(zipOf({{"index.json", kIndex}, {"ghost.png", "x"}}));
  auto real = p->renamer;
  // Fails only the rename whose source ends in ".tmp", the move of the unpacked folder into place;
  // all other renames still run, so the old pack can be put back.
  p->renamer = [real](const std::string& from, const std::string& to) {
    if (endsWith(from, ".tmp")) return std::make_error_code(std::errc::permission_denied);
    return real(from, to);
  };
  Status s = install(*p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("could not move the pack into place (", 0), 0u) << s.error();
  EXPECT_EQ(readAll(dir + "/packs/halloween-photos/index.json"), "old");
  EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos.tmp"));
  EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos.old"));
}

TEST_F(PackInstall, RemoveWaitsForARunningDownload) {
  // Called only to publish the archive and fill `entry`; the download itself runs on a second
  // Packs.
  auto p = packs(zipOf({{"index.json", kIndex}, {"ghost.png", std::string(300000, 'g')}}));
  auto slow = std::make_unique<Packs>(std::vector<PackEntry>{entry}, dir + "/packs",
                                      BaseAddress{site.origin() + "/slow/packs/", true}, "downloads.glimmerkin.app");
  // Pacing the slow path keeps the 300,000-byte part in flight while remove and the unknown-id
  // calls are checked.
  site.paceMillis = 100;
  ASSERT_TRUE(slow->startPackDownload("halloween-photos"));
  Status r = slow->remove("halloween-photos");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a download is running");
  EXPECT_EQ(slow->remove("nope").error(), "unknown pack");
  EXPECT_EQ(slow->startPackDownload("nope").error(), "unknown pack");
  slow->waitAll();
  EXPECT_TRUE(slow->packInstalled(entry)) << slow->packInfos()[0].error;
  // Once the download has ended the same removal succeeds.
  EXPECT_TRUE(slow->remove("halloween-photos"));
  EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos"));
}

namespace {

// A full disk for this process: files may not grow past `bytes` (writes fail with "File too large" instead of
// raising SIGXFSZ) until the guard ends.
struct FileSizeLimit {
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead of
  // ending the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = bytes;
    // Only the soft limit is lowered, and the hard limit stays as it was, so the destructor can
    // raise it back.
    ok = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  // The limit is restored before the old handler, so no write in between can raise the signal.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  }
  rlimit old{};
  void (*oldHandler)(int) = nullptr;
  bool ok = false;
};

}  // namespace

TEST_F(PackInstall, FullDiskInstallsNothingAndKeepsTheOldPack) {
  // 64 KiB is 65,536 bytes; the third row's picture of 65,636 bytes passes the limit by 100.
  const size_t limit = 64 << 10;
  struct Row {
    std::string what;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const std::vector<Row> rows = {
      {"a picture far over the room left", {{"index.json", kIndex}, {"ghost.png", std::string(200000, 'g')}}},
      {"the first entry already", {{"ghost.png", std::string(200000, 'g')}, {"index.json", kIndex}}},
      // The last few bytes sit in the write buffer: the failure shows only when they are flushed.
      {"just over, found when flushed", {{"index.json", kIndex}, {"ghost.png", std::string(limit + 100, 'g')}}},
  };
  for (const auto& r : rows) {
    fs::remove_all(dir + "/packs");
    oldPack();
    auto p = packs(zipOf(r.entries));
    // Declared outside the block so the limit is lifted before the checks and the fixture's
    // cleanup write or delete anything; an ASSERT inside the block still runs the destructor.
    Status s = Status::success();
    {
      FileSizeLimit full(limit);
      ASSERT_TRUE(full.ok) << "the file size limit could not be set";
      s = install(*p);
    }
    ASSERT_FALSE(s) << r.what;
    EXPECT_EQ(s.error(), "there is not enough free disk space to unpack the pack (could not write \"ghost.png\": File too "
                         "large); nothing was installed")
        << r.what;
    EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos.tmp")) << r.what;
    EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos.old")) << r.what;
    EXPECT_EQ(readAll(dir + "/packs/halloween-photos/index.json"), "old") << r.what;
    EXPECT_EQ(readAll(dir + "/packs/halloween-photos/.pack-sha"), "old-digest") << r.what;
    EXPECT_FALSE(fs::exists(dir + "/packs/halloween-photos/ghost.png")) << r.what;
  }
  // With room again the same archive installs.
  auto p = packs(zipOf(rows[0].entries));
  Status s = install(*p);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(p->packInstalled(entry));
}
