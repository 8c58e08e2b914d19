// Updates: versions, manifest fields and signatures, and the real program updating itself from a stand-in
// site (a key pair of the test's own; its public half only in the test's site table): refusals that change
// nothing, a good update and the way back, a new version that does not start, two installs at once, kills.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <cctype>
#include <cstdlib>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <random>

#include "install_fixtures.h"
#include "maintenance/manifest.h"
#include "maintenance/programfiles.h"
#include "standin_site.h"

using namespace installtest;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// An Ed25519 key pair made by the test; the public half goes only into the test's site table.
struct KeyPair {
  EVP_PKEY* key = nullptr;
  KeyPair() { key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
  ~KeyPair() { EVP_PKEY_free(key); }
  std::string publicHex() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
      out += digits[raw[i] >> 4];
      out += digits[raw[i] & 15];
    }
    return out;
  }
  std::string sign(std::string_view bytes) const {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestSignInit(c, nullptr, nullptr, nullptr, key);
    size_t len = 0;
    EVP_DigestSign(c, nullptr, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string sig(len, '\0');
    EVP_DigestSign(c, reinterpret_cast<unsigned char*>(sig.data()), &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(c);
    sig.resize(len);
    return sig;
  }
};

Json call(int port, const std::string& method, const std::string& path, const httplib::Headers& headers = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(180);
  auto r = method == "POST" ? c.Post(path, headers, "", "text/plain") : c.Get(path, headers);
  if (!r) return Json{{"transport", false}};
  Json j = Json::parse(r->body, nullptr, false);
  if (!j.is_object()) j = Json{{"body", r->body}};
  j["status"] = r->status;
  return j;
}

ino_t inodeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The port of the next session in `dir`: a log that is not the one with inode `before`, once it announces one.
int nextSessionPort(const std::string& dir, ino_t before, std::chrono::milliseconds within = 60s) {
  int port = 0;
  waitFor([&] { return inodeOf(dir + "/glimmerkin.log") != before && (port = announcedPort(dir)) != 0; }, within);
  return port;
}

std::string padded(const std::string& program, size_t to = 2 << 20) {
  std::string bytes = slurp(program);
  if (bytes.size() < to) bytes += std::string(to - bytes.size(), '\0');
  return bytes;
}

// The stand-in site with a signed manifest, and a portable 4.4.6 program that trusts the test's key.
struct UpdateRig {
  KeyPair key;
  StandInSite site;
  std::string dir = makeTempDir("glimmerkin-upd-");
  std::string table = dir + ".site.json";
  std::unique_ptr<HostProcess> host;
  EndCopiesAtExit ends{{dir + "/glimmerkin", dir + "/backup/glimmerkin-v4.4.6", dir + "/backup/glimmerkin-v9.9.9"}};

  UpdateRig() { put(table, Json{{"updateKey", key.publicHex()}}.dump()); }
  ~UpdateRig() {
    host.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(table, ec);
  }
  std::vector<std::string> env() const {
    return {"GLIMMERKIN_TEST_SITE=" + table, "GLIMMERKIN_UPDATE_MANIFEST=" + site.origin() + "/updates/glimmerkin.json",
            "DISPLAY=", "WAYLAND_DISPLAY=", "GLIMMERKIN_FAKE_DATA="};
  }
  // Serves `manifest` (signed by `signer`, or unsigned when null) and `program` at /files/new.
  void serve(const Json& manifest, const std::string& program, const KeyPair* signer) {
    std::string bytes = manifest.dump();
    site.put("/updates/glimmerkin.json", bytes);
    if (signer) site.put("/updates/glimmerkin.json.sig", signer->sign(bytes));
    else site.put("/updates/glimmerkin.json.sig", "");
    site.put("/files/new", program);
  }
  Json manifest(const std::string& version, const std::string& program, const std::string& path = "/files/new") const {
    return Json{{"version", version}, {"url", site.origin() + path}, {"sha256", sha256Hex(program)}, {"notes", "Scarier ghosts.\n<b>bold</b>"}};
  }
  bool start(std::string* why) {
    host = std::make_unique<HostProcess>(dir, env());
    host->setProgram(GLIMMERKIN_TEST_SITE_EXE);
    return host->start(why);
  }
  std::string program() const { return dir + "/glimmerkin"; }
  std::vector<std::string> temps() const {
    std::vector<std::string> out;
    for (auto& [rel, d] : snapshot(dir))
      if (rel.find(".gk-tmp") != std::string::npos) out.push_back(rel);
    return out;
  }
};

}  // namespace

TEST(UpdateManifest, VersionsCompareInTheirFirstFourParts) {
  struct {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {{"v4.4.10", "4.4.6", true}, {"4.4.6.0", "4.4.6", false}, {"4.5", "4.4.6", true}, {"4.4.6-beta", "4.4.6", false},
               {"4.4.6.1.9", "4.4.6.1", false}, {"4.4.6.2", "4.4.6.1.9", true}, {" v5 ", "4.9.9.9", true},
               {"4.4.x", "4.4.0", false}, {"4.4.6-1", "4.4.6", false}, {"18446744073709551615", "4", true}};
  for (auto& c : cases) {
    auto r = newer(c.a, c.b);
    ASSERT_TRUE(r.ok()) << c.a;
    EXPECT_EQ(*r, c.newer) << c.a << " vs " << c.b;
  }
  auto over = newer("4.18446744073709551616", "4.4.6");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "the version \"4.18446744073709551616\" has a part too large for a number");
}

TEST(UpdateManifest, FieldsAndTheirRefusals) {
  std::string digest(64, 'a');
  auto m = parseManifest(R"({"Version":" v9.9.9 ","URL":"https://x/y","SHA256":"  )" + std::string(64, 'A') + R"(  ","Notes":"n"})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, "v9.9.9");
  EXPECT_EQ(m->sha256, digest);
  EXPECT_EQ(plainVersion(m->version), "9.9.9");
  struct {
    std::string json, error;
  } refused[] = {
      {"{", "update manifest is not valid JSON"},
      {"[1]", "update manifest is not valid JSON: it is not an object"},
      {R"({"version":"9","url":"u","sha256":")" + std::string(63, 'a') + "\"}", "update manifest is missing version, url or a 64-character sha256"},
      {R"({"url":"u","sha256":")" + digest + "\"}", "update manifest is missing version, url or a 64-character sha256"},
      {R"({"version":"9","sha256":")" + digest + "\"}", "update manifest is missing version, url or a 64-character sha256"},
      {R"({"version":"9","url":"u","sha256":")" + std::string(63, 'a') + "g\"}", "update manifest sha256 is not hex"},
      {R"({"version":"9.99999999999999999999","url":"u","sha256":")" + digest + "\"}",
       "update manifest refused: the version \"9.99999999999999999999\" has a part too large for a number"},
  };
  for (auto& r : refused) {
    auto got = parseManifest(r.json);
    ASSERT_FALSE(got.ok()) << r.json;
    EXPECT_EQ(got.error(), r.error);
  }
  // Release notes are text of at most 8,000 characters, cut between characters.
  std::string notes;
  for (int i = 0; i < 9000; ++i) notes += "ä";
  auto cut = parseManifest(Json{{"version", "9"}, {"url", "u"}, {"sha256", digest}, {"notes", notes}}.dump());
  EXPECT_EQ(cut->notes, notes.substr(0, 16000));
}

TEST(UpdateManifest, SignaturesOfTheMakersKeyOnly) {
  KeyPair maker, other;
  std::string bytes = R"({"version":"9.9.9"})";
  std::string good = maker.sign(bytes);
  const std::string pub = maker.publicHex();
  EXPECT_EQ(signatureProblem(bytes, good, pub), "");
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 1;
  std::string upper = pub;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string notSigned = "the update manifest is not signed with the maker's key; it was not used";
  const std::string notAKey = "this build's update key is not an Ed25519 public key";
  struct {
    std::string bytes, sig, key, problem;
  } cases[] = {
      {bytes, good, upper, ""},
      {bytes, other.sign(bytes), pub, notSigned},
      {bytes + " ", good, pub, notSigned},
      {bytes, flipped, pub, notSigned},
      {bytes, good + "x", pub, notSigned},
      {bytes, "garbage", pub, notSigned},
      {bytes, "", pub, "the update manifest is not signed; it was not used"},
      {bytes, good, pub.substr(2), notAKey},
      {bytes, good, pub + "00", notAKey},
      {bytes, good, "zz" + pub.substr(2), notAKey},
      {bytes, good, "-----BEGIN PUBLIC KEY-----", notAKey},
  };
  for (auto& c : cases) EXPECT_EQ(signatureProblem(c.bytes, c.sig, c.key), c.problem) << c.key << " " << c.sig.size();
}

// The repository's signing tool and the program agree: what the tool signs with a key it made is accepted
// against the public half it prints, and a manifest changed after signing is not.
TEST(UpdateManifest, TheSigningToolsSignatureIsAccepted) {
  const std::string tool = std::string(GLIMMERKIN_SOURCE_DIR) + "/tools/sign-update.sh";
  std::string dir = makeTempDir("glimmerkin-sign-");
  const std::string key = dir + "/maker.pem", manifest = dir + "/glimmerkin.json", pubFile = dir + "/public.txt";
  const std::string bytes = R"({"version":"9.9.9","url":"https://x/y","sha256":"00"})";
  put(manifest, bytes);
  ASSERT_EQ(std::system(("'" + tool + "' --new-key '" + key + "' > '" + pubFile + "'").c_str()), 0);
  ASSERT_EQ(std::system(("'" + tool + "' '" + key + "' '" + manifest + "' > /dev/null").c_str()), 0);
  std::string pub = slurp(pubFile);
  while (!pub.empty() && (pub.back() == '\n' || pub.back() == ' ')) pub.pop_back();
  EXPECT_EQ(pub.size(), 64u);
  EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  const std::string sig = slurp(manifest + ".sig");
  EXPECT_EQ(signatureProblem(bytes, sig, pub), "");
  EXPECT_EQ(signatureProblem(bytes + "\n", sig, pub), "the update manifest is not signed with the maker's key; it was not used");
  // A key file inside the repository is refused before anything is made.
  const std::string inside = std::string(GLIMMERKIN_SOURCE_DIR) + "/maker-key-test.pem";
  EXPECT_NE(std::system(("'" + tool + "' --new-key '" + inside + "' > /dev/null 2>&1").c_str()), 0);
  EXPECT_FALSE(fs::exists(inside));
  fs::remove_all(dir);
}

TEST(UpdateProgram, ABuildWithoutAKeyOffersNoUpdates) {
  StandInSite site;
  HostProcess host("", {"GLIMMERKIN_UPDATE_MANIFEST=" + site.origin() + "/updates/glimmerkin.json"});
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  Json j = call(host.port(), "POST", "/api/update/check");
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["current"], "4.4.6");
  EXPECT_EQ(j["error"], "Updates are not available in this build.");
  EXPECT_EQ(call(host.port(), "POST", "/api/update/install")["error"], "Updates are not available in this build.");
  EXPECT_EQ(site.requests().size(), 0u);
  EXPECT_EQ(call(host.port(), "GET", "/api/install/status")["updatesInBuild"], false);
}

TEST(UpdateProgram, RefusalsLeaveTheProgramAsItWas) {
  UpdateRig rig;
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  int port = rig.host->port();
  std::string before = sha(rig.program());
  KeyPair other;
  std::string program = padded(GLIMMERKIN_TEST_999_EXE);
  std::string foreign = slurp(GLIMMERKIN_TEST_999_EXE).substr(0, 64);
  foreign[18] = static_cast<char>(183);  // AArch64
  foreign += std::string(2 << 20, 'x');
  std::string big(kProgramMax + 1, 'b');
  std::string exits = padded(GLIMMERKIN_TEST_EXITS_EXE);
  const std::string failed = "Update failed, nothing was changed: ";
  const std::string origin = rig.site.origin();
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string error;  // the whole sentence, or its beginning when it ends in "..."
  } cases[] = {
      {"an empty signature", [&] { rig.serve(rig.manifest("9.9.9", program), program, nullptr); },
       "the update manifest is not signed; it was not used"},
      {"no signature file",
       [&] {
         rig.serve(rig.manifest("9.9.9", program), program, &rig.key);
         rig.site.remove("/updates/glimmerkin.json.sig");
       },
       "the update manifest's signature could not be fetched (update site answered 404 for " + origin + "/updates/glimmerkin.json.sig?t=..."},
      {"another key's signature", [&] { rig.serve(rig.manifest("9.9.9", program), program, &other); },
       "the update manifest is not signed with the maker's key; it was not used"},
      {"changed after signing",
       [&] {
         rig.serve(rig.manifest("9.9.9", program), program, &rig.key);
         rig.site.put("/updates/glimmerkin.json", rig.manifest("9.9.9", program).dump() + " ");
       },
       "the update manifest is not signed with the maker's key; it was not used"},
      {"not JSON, signed by another: the signature is checked first",
       [&] {
         rig.site.put("/updates/glimmerkin.json", "{not json");
         rig.site.put("/updates/glimmerkin.json.sig", other.sign("{not json"));
       },
       "the update manifest is not signed with the maker's key; it was not used"},
      {"url on another host",
       [&] { auto m = rig.manifest("9.9.9", program); m["url"] = "https://evil.example/glimmerkin"; rig.serve(m, program, &rig.key); },
       "refusing \"https://evil.example/glimmerkin\": updates may only come from https://downloads.glimmerkin.app"},
      {"a loopback look-alike",
       [&] { auto m = rig.manifest("9.9.9", program); m["url"] = "http://127.0.0.1.evil.example/x"; rig.serve(m, program, &rig.key); },
       "refusing \"http://127.0.0.1.evil.example/x\": updates may only come from https://downloads.glimmerkin.app"},
      {"a redirect off the host", [&] { rig.serve(rig.manifest("9.9.9", program, "/away/files/new"), program, &rig.key); },
       failed + "refusing \"http://localhost:" + std::to_string(rig.site.port()) + "/files/new\": updates may only come from https://downloads.glimmerkin.app"},
      {"five redirects", [&] { rig.serve(rig.manifest("9.9.9", program, "/redirect/5/files/new"), program, &rig.key); },
       failed + "too many redirects"},
      {"digest mismatch",
       [&] { auto m = rig.manifest("9.9.9", program); m["sha256"] = std::string(64, 'e'); rig.serve(m, program, &rig.key); },
       failed + "SHA-256 MISMATCH. Expected " + std::string(64, 'e') + " but downloaded file is " + sha256Hex(program) + ". The file was discarded."},
      {"300 MiB + 1, declared", [&] { rig.serve(rig.manifest("9.9.9", big), big, &rig.key); },
       failed + "downloaded file has an implausible size (more than 314572800 bytes)"},
      {"300 MiB + 1, streamed", [&] { rig.serve(rig.manifest("9.9.9", big, "/chunked/files/new"), big, &rig.key); },
       failed + "downloaded file has an implausible size (more than 314572800 bytes)"},
      {"1 MiB - 1", [&] { std::string s = program.substr(0, (1 << 20) - 1); rig.serve(rig.manifest("9.9.9", s), s, &rig.key); },
       failed + "downloaded file has an implausible size (1048575 bytes)"},
      {"another architecture", [&] { rig.serve(rig.manifest("9.9.9", foreign), foreign, &rig.key); },
       failed + "the downloaded file was discarded: it is a program for another kind of computer"},
      {"--version says another version", [&] { rig.serve(rig.manifest("9.9.8", exits), exits, &rig.key); },
       failed + "the downloaded program says it is version 9.9.9, not 9.9.8; it was discarded"},
      {"the same version", [&] { rig.serve(rig.manifest("4.4.6", program), program, &rig.key); },
       "Already up to date (you have 4.4.6, site has 4.4.6)."},
      {"a version part too large", [&] { rig.serve(rig.manifest("4.99999999999999999999", program), program, &rig.key); },
       "update manifest refused: the version \"4.99999999999999999999\" has a part too large for a number"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    Json j = call(port, "POST", "/api/update/install");
    EXPECT_EQ(j["ok"], false) << j;
    std::string error = j.value("error", "");
    if (c.error.size() > 3 && c.error.substr(c.error.size() - 3) == "...")
      EXPECT_EQ(error.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << error;
    else
      EXPECT_EQ(error, c.error);
    EXPECT_EQ(sha(rig.program()), before);
    EXPECT_EQ(rig.temps(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(rig.dir + "/backup"));
    EXPECT_TRUE(rig.host->running());
  }
  // The check refuses the same way, and with a good manifest offers the notes as they are.
  rig.serve(rig.manifest("9.9.9", program), program, &other);
  Json j = call(port, "POST", "/api/update/check");
  EXPECT_EQ(j["error"], "the update manifest is not signed with the maker's key; it was not used");
  EXPECT_EQ(j["current"], "4.4.6");
  rig.serve(rig.manifest("v9.9.9", program), program, &rig.key);
  j = call(port, "POST", "/api/update/check");
  // The site's "v" is dropped: the panel puts its own in front.
  EXPECT_EQ(j, (Json{{"ok", true}, {"current", "4.4.6"}, {"latest", "9.9.9"}, {"available", true},
                     {"notes", "Scarier ghosts.\n<b>bold</b>"}, {"status", 200}}));
  // Every manifest request busts caches and asks for none.
  for (const auto& r : rig.site.requests()) {
    if (r.path == "/updates/glimmerkin.json") {
      EXPECT_EQ(r.headers.find("Cache-Control")->second, "no-cache");
    }
  }
  EXPECT_EQ(call(port, "POST", "/api/update/check", {{"Origin", "http://evil.example"}})["status"], 403);
  Json wrong = call(port, "GET", "/api/update/install");
  EXPECT_EQ(wrong["status"], 405);
  EXPECT_EQ(wrong["error"], "POST only");
}

TEST(UpdateProgram, UpdatesKeepsTheWorkAndGoesBack) {
  UpdateRig rig;
  put(rig.dir + "/projects/house.json", R"({"name":"house"})");
  put(rig.dir + "/content/ghost.png", std::string(30000, 'g'));
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  auto work = snapshot(rig.dir + "/projects");
  auto media = snapshot(rig.dir + "/content");
  std::string oldSha = sha(rig.program());
  std::string program = slurp(GLIMMERKIN_TEST_999_EXE);
  rig.serve(rig.manifest("9.9.9", program), program, &rig.key);
  ino_t log = inodeOf(rig.dir + "/glimmerkin.log");
  Json j = call(rig.host->port(), "POST", "/api/update/install");
  ASSERT_EQ(j["ok"], true) << j << rig.host->log();
  EXPECT_EQ(j["version"], "9.9.9");
  EXPECT_EQ(j["backup"], rig.dir + "/backup/glimmerkin-v4.4.6");
  EXPECT_EQ(j["message"], "Installed 9.9.9. Restarting now...");
  EXPECT_EQ(rig.host->waitExit(20s), std::optional<int>(0));
  int port = nextSessionPort(rig.dir, log);
  ASSERT_NE(port, 0) << slurp(rig.dir + "/glimmerkin.log");
  EXPECT_EQ(call(port, "GET", "/api/info")["version"], "9.9.9");
  EXPECT_EQ(sha(rig.program()), sha256Hex(program));
  EXPECT_EQ(sha(rig.dir + "/backup/glimmerkin-v4.4.6"), oldSha);
  EXPECT_EQ(snapshot(rig.dir + "/projects"), work);
  EXPECT_EQ(snapshot(rig.dir + "/content"), media);
  EXPECT_EQ(rig.temps(), std::vector<std::string>{});
  bool preUpdateBackup = false;
  for (auto& e : fs::directory_iterator(rig.dir + "/backups")) preUpdateBackup |= e.path().extension() == ".zip";
  EXPECT_TRUE(preUpdateBackup);
  // The new version said it started; the old one, watching, saw it and ended.
  EXPECT_TRUE(waitFor([&] { return !fs::exists(rig.dir + "/update-pending.json"); }, 10s));
  EXPECT_TRUE(waitFor([&] { return processesOf(rig.dir + "/backup/glimmerkin-v4.4.6").empty(); }, 10s));
  Json status = call(port, "GET", "/api/install/status");
  EXPECT_EQ(status["backupVersion"], "4.4.6");
  EXPECT_EQ(status["rolledBack"], "");

  // Go back to 4.4.6: the 9.9.9 becomes the one backup.
  log = inodeOf(rig.dir + "/glimmerkin.log");
  j = call(port, "POST", "/api/update/goback");
  ASSERT_EQ(j["ok"], true) << j;
  EXPECT_EQ(j["message"], "Going back to v4.4.6. Restarting now...");
  port = nextSessionPort(rig.dir, log);
  ASSERT_NE(port, 0);
  EXPECT_EQ(call(port, "GET", "/api/info")["version"], "4.4.6");
  EXPECT_EQ(sha(rig.program()), oldSha);
  EXPECT_EQ(sha(rig.dir + "/backup/glimmerkin-v9.9.9"), sha256Hex(program));
  EXPECT_FALSE(fs::exists(rig.dir + "/backup/glimmerkin-v4.4.6"));
  EXPECT_EQ(snapshot(rig.dir + "/projects"), work);
  call(port, "POST", "/api/quit");
}

TEST(UpdateProgram, ANewVersionThatDoesNotStartIsRolledBack) {
  UpdateRig rig;
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  std::string oldSha = sha(rig.program());
  std::string exits = padded(GLIMMERKIN_TEST_EXITS_EXE);
  rig.serve(rig.manifest("9.9.9", exits), exits, &rig.key);
  ino_t log = inodeOf(rig.dir + "/glimmerkin.log");
  Json j = call(rig.host->port(), "POST", "/api/update/install");
  ASSERT_EQ(j["ok"], true) << j;
  int port = nextSessionPort(rig.dir, log, 90s);
  ASSERT_NE(port, 0) << slurp(rig.dir + "/glimmerkin.log");
  EXPECT_EQ(call(port, "GET", "/api/info")["version"], "4.4.6");
  Json status = call(port, "GET", "/api/install/status");
  EXPECT_EQ(status["rolledBack"], "The update to v9.9.9 did not start; you have v4.4.6 again.");
  EXPECT_EQ(sha(rig.program()), oldSha);
  EXPECT_EQ(sha(rig.dir + "/backup/glimmerkin-v9.9.9"), sha256Hex(exits));
  EXPECT_FALSE(fs::exists(rig.dir + "/update-pending.json"));
  EXPECT_NE(slurp(rig.dir + "/glimmerkin.log").find("WARN The update to v9.9.9 did not start; you have v4.4.6 again."), std::string::npos);
  EXPECT_NE(slurp(rig.dir + "/glimmerkin.prev1.log").find("WARN The update to 9.9.9 did not start; going back to 4.4.6"), std::string::npos);
  call(port, "POST", "/api/quit");
}

TEST(UpdateProgram, TwoInstallsAtOnce) {
  UpdateRig rig;
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  std::string program = padded(GLIMMERKIN_TEST_999_EXE, 4 << 20);
  // The first install downloads slowly and then fails its digest, so it never restarts.
  auto m = rig.manifest("9.9.9", program, "/slow/files/new");
  m["sha256"] = std::string(64, 'e');
  rig.serve(m, program, &rig.key);
  Json first;
  std::thread t([&] { first = call(rig.host->port(), "POST", "/api/update/install"); });
  ASSERT_TRUE(waitFor([&] { return rig.site.count("/slow/files/new") > 0; }, 30s));
  Json second = call(rig.host->port(), "POST", "/api/update/install");
  t.join();
  EXPECT_EQ(second["status"], 409);
  EXPECT_EQ(second["error"], "An update is already running");
  EXPECT_EQ(first["ok"], false);
  EXPECT_EQ(first["error"].get<std::string>().rfind("Update failed, nothing was changed: SHA-256 MISMATCH", 0), 0u) << first;
}

TEST(UpdateProgram, KilledAnywhereTheProgramStaysWhole) {
  UpdateRig rig;
  std::string program = slurp(GLIMMERKIN_TEST_999_EXE);
  rig.serve(rig.manifest("9.9.9", program), program, &rig.key);
  std::string oldSha = sha(GLIMMERKIN_TEST_SITE_EXE), newSha = sha256Hex(program);
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> delay(0, 900);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string why;
    ASSERT_TRUE(rig.start(&why)) << why;
    std::thread post([&] { call(rig.host->port(), "POST", "/api/update/install"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(gen)));
    rig.host->kill();
    post.join();
    for (const auto& p : rig.ends.programs)
      for (int pid : processesOf(p)) ::kill(pid, SIGKILL);
    std::string now = sha(rig.program());
    EXPECT_TRUE(now == oldSha || now == newSha) << now;
    fs::remove(rig.dir + "/update-pending.json");
  }
  // A start sweeps what the kills left under temporary names.
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  EXPECT_EQ(rig.temps(), std::vector<std::string>{});
}
