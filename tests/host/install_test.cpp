// Installing and uninstalling: the placement and the install record against hostile folders, the data carried
// over, Exec lines in odd home folders, and the real program installed for this user and (under a test root,
// through a stand-in pkexec) for everyone, killed part-way, and installed by the package manager.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "install_fixtures.h"
#include "maintenance/install.h"
#include "maintenance/programfiles.h"
#include "platform/autostart.h"
#include "platform/desktopentry.h"
#include "platform/process.h"

using namespace installtest;
using namespace std::chrono_literals;

namespace {

// The built program under test; its bytes are the genuine source for every placement, and its
// first 64 bytes serve as a valid Linux program head.
const std::string kProgram = GLIMMERKIN_EXE;

// A place under a folder of the test.
InstallPlace placeUnder(const std::string& root, PlaceKind kind = PlaceKind::user) {
  // Every path sits under root, so placing and uninstalling never reach the real home or system
  // folders; the kind defaults to user.
  InstallPlace p;
  p.kind = kind;
  p.prefix = root + "/opt/Glimmerkin";
  p.program = p.prefix + "/glimmerkin";
  p.entryDir = root + "/share/applications";
  p.iconDir = root + "/share/icons";
  return p;
}

// An ELF header of another architecture (64-bit little-endian, AArch64), padded past 1 MiB.
std::string foreignProgram() {
  // 64 bytes is the size of a 64-bit ELF header; bytes 18 and 19 are the machine field in ELF's
  // layout, rewritten here, and 2 << 20 bytes of padding (2 MiB) keep a size check from being the
  // reason for a refusal.
  std::string head = slurp(kProgram).substr(0, 64);
  head[18] = static_cast<char>(183);
  head[19] = 0;
  return head + std::string(2 << 20, 'x');
}

struct TempRoot {
  // Each test, or each case that declares one, gets its own folder; removal uses the error_code
  // overload so a failed cleanup does not throw from the destructor.
  std::string path = makeTempDir("glimmerkin-inst-");
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(ProgramFiles, SafeVerAndProgramHead) {
  struct {
    const char* in;
    const char* out;
  } versions[] = {{"4.4.6", "4.4.6"}, {"v4.4.6-beta", "4.4.6"}, {"", "old"}, {"../../etc", "...."}, {"x", "old"}};
  // The table traces the rule: "v4.4.6-beta" keeps "4.4.6", "../../etc" keeps only its four dots,
  // and input that leaves nothing ("" or "x") becomes "old"; none of the outputs holds a slash.
  for (auto& v : versions) EXPECT_EQ(safeVer(v.in), v.out) << v.in;

  std::string own = slurp(kProgram).substr(0, 64);
  // An empty string from programHeadProblem means the head is accepted.
  EXPECT_EQ(programHeadProblem(own), "");
  // Each copy differs from the real head in one ELF field: byte 4 the class, byte 5 the data
  // encoding, byte 16 the file type, byte 18 the machine.
  std::string arm = own, bits32 = own, object = own, bigEndian = own;
  arm[18] = static_cast<char>(183);
  bits32[4] = 1;
  object[16] = 1;  // a relocatable object, not a program
  bigEndian[5] = 2;
  struct {
    std::string head;
    const char* why;
  } refused[] = {{"MZ" + std::string(62, '\0'), "it is not a program for Linux"},
                 {"PK\x03\x04" + std::string(60, '\0'), "it is not a program for Linux"},
                 {own.substr(0, 10), "it is not a program for Linux"},
                 {arm, "it is a program for another kind of computer"},
                 {bits32, "it is a program for another kind of computer"},
                 {bigEndian, "it is a program for another kind of computer"},
                 {object, "it is not a program but another kind of ELF file"}};
  // A 10-byte head is too short to be ELF and gets the same sentence as the Windows and zip
  // signatures.
  for (auto& r : refused) EXPECT_EQ(programHeadProblem(r.head), r.why);
}

TEST(ProgramFiles, DamagedRecordsAreRefused) {
  // The smallest accepted record: a version, a place and one file whose digest is 64 lowercase hex
  // characters.
  std::string good = R"({"version":"4.4.6","place":"user","files":[{"path":"/a/b","sha256":")" + std::string(64, 'a') + R"("}]})";
  ASSERT_TRUE(parseRecord(good).ok());
  EXPECT_EQ(parseRecord(good)->files.at(0).path, "/a/b");
  // Each bad input breaks one rule: not an object, cut-off JSON, no version, no files, a file
  // without digest, a digest that is not 64 hex characters, a file given as a bare string.
  for (std::string bad : {std::string("[]"), std::string("{"), std::string(R"({"files":[]})"), std::string(R"({"version":"1"})"),
                          std::string(R"({"version":"1","files":[{"path":"/a"}]})"),
                          std::string(R"({"version":"1","files":[{"path":"/a","sha256":"ABC"}]})"),
                          std::string(R"({"version":"1","files":["/a"]})")}) {
    auto r = parseRecord(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // rfind at position 0 is a starts-with test: every refusal opens with the same prefix.
    EXPECT_EQ(r.error().rfind("The install record is damaged: ", 0), 0u) << r.error();
  }
}

TEST(Placement, PlacesBacksUpAndRecordsWhatAppeared) {
  TempRoot t;
  InstallPlace place = placeUnder(t.path);
  std::string digest = sha(kProgram);
  auto first = placeProgram({place, kProgram, digest, "4.4.6", "4.4.6", false});
  ASSERT_TRUE(first.ok()) << first.error();
  // Nothing was at the program path yet, so the first placement makes no backup.
  EXPECT_EQ(first->backup, "");
  EXPECT_EQ(sha(place.program), digest);
  EXPECT_EQ(fs::status(place.program).permissions() & fs::perms::all, fs::perms(0755));

  // A second placement keeps the first program as the one backup, named for the recorded version.
  std::string second = t.path + "/second";
  // Appended bytes keep a valid program head but change the digest, so this is a real replacement.
  put(second, slurp(kProgram) + "padding that changes the digest");
  // The fifth field gets text that must not reach the backup name: the backup is named from the
  // version in the existing record, 4.4.6.
  auto again = placeProgram({place, second, sha(second), "9.9.9", "ignored: the record says", false});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->backup, place.prefix + "/backup/glimmerkin-v4.4.6");
  EXPECT_EQ(sha(again->backup), digest);
  EXPECT_EQ(sha(place.program), sha(second));

  // The record lists exactly the files that are there, each with its digest.
  auto record = parseRecord(slurp(place.prefix + "/install.json"));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->version, "9.9.9");
  std::set<std::string> listed, present;
  for (const auto& f : record->files) {
    listed.insert(f.path);
    EXPECT_EQ(sha(f.path), f.sha256) << f.path;
  }
  // Snapshot keys are relative and folders end in '/'; the source copy and the record itself are
  // left out, so the backup must be listed in the record too.
  for (auto& [rel, d] : snapshot(t.path))
    if (rel.back() != '/' && rel != "second" && rel != "opt/Glimmerkin/install.json") present.insert(t.path + "/" + rel);
  EXPECT_EQ(listed, present);
  // The menu entry must match menuEntryText for the placed program byte for byte.
  EXPECT_EQ(slurp(place.entryDir + "/glimmerkin.desktop"), menuEntryText(place.program));

  // A third keeps only the newest backup.
  auto third = placeProgram({place, kProgram, digest, "4.4.7", "", false});
  ASSERT_TRUE(third.ok()) << third.error();
  std::set<std::string> backups;
  for (auto& e : fs::directory_iterator(place.prefix + "/backup")) backups.insert(e.path().filename().string());
  EXPECT_EQ(backups, std::set<std::string>{"glimmerkin-v9.9.9"});
}

TEST(Placement, HostileFoldersTouchNothingOutside) {
  struct Case {
    const char* name;
    std::function<void(const InstallPlace&, const std::string& outside)> plant;
    bool placed;          // the placement goes through (the planted link is replaced, not followed)
    const char* sentence;  // part of the refusal
  } cases[] = {
      {"link at the .new name", [](const InstallPlace& p, const std::string& o) { fs::create_symlink(o, p.prefix + "/glimmerkin.new"); }, true, ""},
      {"link at the backup name",
       [](const InstallPlace& p, const std::string& o) {
         fs::create_directories(p.prefix + "/backup");
         // With the record deleted below, the next placement names its backup from the fifth
         // field, 4.4.6, so this link sits exactly at the name that placement writes.
         fs::create_symlink(o, p.prefix + "/backup/glimmerkin-v4.4.6");
       },
       true, ""},
      {"backup folder is a link", [](const InstallPlace& p, const std::string& o) { fs::create_directory_symlink(fs::path(o).parent_path(), p.prefix + "/backup"); }, false,
       "is a link or a file, not a folder; nothing was changed"},
      {"program is a link",
       [](const InstallPlace& p, const std::string& o) {
         // The program path itself becomes a link to the outside file, so replacing it in place
         // would write through the link.
         fs::remove(p.program);
         fs::create_symlink(o, p.program);
       },
       false, "is not a regular file; nothing was changed"},
      {"record is a link",
       [](const InstallPlace& p, const std::string& o) { fs::create_symlink(o, p.prefix + "/install.json"); }, false,
       "install.json is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot t;
    InstallPlace place = placeUnder(t.path);
    std::string outside = t.path + "/outside/victim";
    put(outside, "not yours\n");
    // An earlier install, without its record, so the old program is there to back up.
    ASSERT_TRUE(placeProgram({place, kProgram, sha(kProgram), "4.4.6", "4.4.6", false}).ok());
    // Removing the record leaves the old program in place with no recorded version, forcing the
    // fallback naming the backup case relies on.
    fs::remove(place.prefix + "/install.json");
    c.plant(place, outside);
    // Taken after planting, so any write through a planted link shows up as a difference.
    auto before = snapshot(t.path + "/outside");
    std::string newer = t.path + "/newer";
    put(newer, slurp(kProgram) + "newer");
    auto r = placeProgram({place, newer, sha(newer), "9.9.9", "4.4.6", false});
    // Checked for every case, whether the placement went through or was refused.
    EXPECT_EQ(snapshot(t.path + "/outside"), before);
    EXPECT_EQ(slurp(outside), "not yours\n");
    if (c.placed) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(sha(place.program), sha(newer));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.sentence), std::string::npos) << r.error();
    }
    // Never a temporary file left behind.
    for (auto& [rel, d] : snapshot(place.prefix)) EXPECT_EQ(rel.find(".gk-tmp"), std::string::npos) << rel;
  }
}

TEST(Placement, RefusedSourcesChangeNothing) {
  TempRoot t;
  InstallPlace place = placeUnder(t.path);
  ASSERT_TRUE(placeProgram({place, kProgram, sha(kProgram), "4.4.6", "4.4.6", false}).ok());
  std::string small = t.path + "/small", foreign = t.path + "/foreign", zip = t.path + "/zip", link = t.path + "/link";
  // One byte under 1 MiB, 1048575, the exact size quoted in the expected refusal.
  put(small, slurp(kProgram).substr(0, (1 << 20) - 1));
  put(foreign, foreignProgram());
  put(zip, "PK\x03\x04" + std::string(2 << 20, 'z'));
  // The link points at the real program and is given its true digest, so only being a link can
  // refuse it.
  fs::create_symlink(kProgram, link);
  struct {
    std::string src, digest, sentence;
  } cases[] = {
      {small, sha(small), "has an implausible size for the program (1048575 bytes)"},
      {foreign, sha(foreign), "it is a program for another kind of computer"},
      {zip, sha(zip), "it is not a program for Linux"},
      {kProgram, std::string(64, '0'), "SHA-256 mismatch (" + sha(kProgram) + "); nothing was changed."},
      {link, sha(kProgram), "is a link, not a file"},
      {kProgram, "", "no valid SHA-256"},
  };
  // One snapshot before all cases: refusals must not change anything, alone or one after another.
  auto before = snapshot(t.path + "/opt");
  for (const auto& c : cases) {
    auto r = placeProgram({place, c.src, c.digest, "9.9.9", "4.4.6", false});
    ASSERT_FALSE(r.ok()) << c.src;
    EXPECT_NE(r.error().find(c.sentence), std::string::npos) << r.error();
    EXPECT_EQ(snapshot(t.path + "/opt"), before) << c.src;
  }
}

TEST(Uninstall, HostileRecordsRemoveOnlyWhatAnInstallPlaced) {
  TempRoot t;
  InstallPlace place = placeUnder(t.path);
  auto placed = placeProgram({place, kProgram, sha(kProgram), "4.4.6", "4.4.6", false});
  ASSERT_TRUE(placed.ok());
  // The record written by the placement, extended below with entries that must not be removed.
  auto record = *parseRecord(slurp(place.prefix + "/install.json"));
  // Files an attacker would like removed, each listed with its true digest.
  std::string passwd = t.path + "/etc/passwd", beside = t.path + "/opt/outside.txt", linked = place.prefix + "/linked",
              changed = place.iconDir + "/glimmerkin.png";
  put(passwd, "root:x:0:0\n");
  put(beside, "beside\n");
  fs::create_symlink(passwd, linked);
  // Each added entry carries the digest of the file it names, so only the path rules can keep it.
  record.files.push_back({passwd, sha(passwd)});
  // Through ".." this resolves to the file beside the prefix, outside the folders an install
  // writes.
  record.files.push_back({place.prefix + "/../outside.txt", sha(beside)});
  // Names the real program, but not in the form an install writes, so this entry is left alone;
  // the program still goes through its own entry.
  record.files.push_back({place.prefix + "//glimmerkin", sha(kProgram)});
  record.files.push_back({linked, sha(passwd)});
  record.files.push_back({"relative/path", sha(passwd)});
  // Overwritten after placement, so its recorded digest no longer matches and the file is kept.
  put(changed, "an icon someone changed");
  put(place.prefix + "/install.json", recordJson(record));

  UninstallReport r = uninstallPlace(place, false);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(slurp(passwd), "root:x:0:0\n");
  EXPECT_EQ(slurp(beside), "beside\n");
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(slurp(changed), "an icon someone changed");
  EXPECT_FALSE(fs::exists(place.program));
  EXPECT_FALSE(fs::exists(place.entryDir + "/glimmerkin.desktop"));
  EXPECT_FALSE(fs::exists(place.prefix + "/install.json"));
  std::set<std::string> kept(r.kept.begin(), r.kept.end());
  EXPECT_EQ(kept, (std::set<std::string>{
                      passwd + ": outside the folders an install writes in; left alone",
                      place.prefix + "/../outside.txt: not a path an install writes; left alone",
                      place.prefix + "//glimmerkin: not a path an install writes; left alone",
                      linked + ": not a regular file (a link or a folder); left alone",
                      "relative/path: not a path an install writes; left alone",
                      changed + ": changed since it was installed; kept",
                  }));
  // Exactly two files removed, program first; the changed icon and every planted entry stay.
  EXPECT_EQ(r.removed, (std::vector<std::string>{place.program, place.entryDir + "/glimmerkin.desktop"}));

  // Without a record nothing is removed.
  UninstallReport none = uninstallPlace(place, false);
  EXPECT_TRUE(none.refused);
  EXPECT_NE(none.message.find("There is no install record in"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(linked));
}

TEST(Uninstall, TheAdministratorsStepReadsOnlyARecordNobodyElseMayWrite) {
  TempRoot t;
  InstallPlace place = placeUnder(t.path, PlaceKind::system);
  // A system place with the last field true, so the record is written for the step run as
  // administrator.
  ASSERT_TRUE(placeProgram({place, kProgram, sha(kProgram), "4.4.6", "", true}).ok());
  std::string recordPath = place.prefix + "/install.json";
  ::chmod(recordPath.c_str(), 0666);
  // A record mode 0666 is writable by others; the step refuses without reading it and the program
  // stays.
  UninstallReport r = uninstallPlace(place, true);
  EXPECT_TRUE(r.refused);
  EXPECT_NE(r.message.find("others may write it; it was not read"), std::string::npos) << r.message;
  EXPECT_TRUE(fs::exists(place.program));
  ::chmod(recordPath.c_str(), 0644);
  ::chmod(place.prefix.c_str(), 0777);
  // The record is fixed, but a prefix folder mode 0777 is also writable by others and is refused
  // too.
  EXPECT_TRUE(uninstallPlace(place, true).refused);
  ::chmod(place.prefix.c_str(), 0755);
  // With both modes restored the step proceeds, keeps nothing, and removes the prefix entirely.
  r = uninstallPlace(place, true);
  EXPECT_FALSE(r.refused) << r.message;
  EXPECT_TRUE(r.kept.empty());
  EXPECT_FALSE(fs::exists(place.prefix));
}

TEST(Migrate, CopiesWhatIsMissingKeepsWhatIsThereAndSkipsLinks) {
  TempRoot t;
  std::string from = t.path + "/portable", to = t.path + "/data";
  put(from + "/projects/house.json", "portable house");
  put(from + "/projects/shows/scary.json", "scary");
  put(from + "/content/pic.png", std::string(70000, 'p'));
  put(from + "/settings.json", "{}");
  put(from + "/browser-profile/Cookies", "not data");
  put(from + "/glimmerkin.log", "a log");
  put(t.path + "/secret", "secret");
  // A file link and a folder link inside the source, pointing at the secret and at the test folder
  // itself; neither may be followed.
  fs::create_symlink(t.path + "/secret", from + "/content/link.png");
  fs::create_directory_symlink(t.path, from + "/models");
  put(to + "/projects/house.json", "the installed copy's own house");
  // What a killed earlier run left: a half copy under a temporary name.
  put(to + "/projects/.scary.json.0123456789abcdef.gk-tmp", "sca");

  // The earlier half copy under the temporary name must be gone afterwards: it is absent from the
  // snapshot below.
  auto n = migrateData(from, to);
  ASSERT_TRUE(n.ok()) << n.error();
  // 3 is pic.png, scary.json and settings.json; house.json already existed, the browser profile,
  // log and both links are not carried.
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(snapshot(to), (std::map<std::string, std::string>{
                              {"content/", ""},
                              {"content/pic.png", sha(from + "/content/pic.png")},
                              {"projects/", ""},
                              {"projects/house.json", sha(to + "/projects/house.json")},
                              {"projects/shows/", ""},
                              {"projects/shows/scary.json", sha(from + "/projects/shows/scary.json")},
                              {"settings.json", sha(from + "/settings.json")},
                          }));
  EXPECT_EQ(slurp(to + "/projects/house.json"), "the installed copy's own house");
  // A second run finds everything there and copies 0; migrating a folder onto itself also copies
  // 0.
  EXPECT_EQ(*migrateData(from, to), 0);
  EXPECT_EQ(*migrateData(from, from), 0);
}

TEST(Uninstall, DeleteDataRemovesOnlyTheProgramsOwnItems) {
  TempRoot t;
  std::string d = t.path + "/Glimmerkin";
  // The names the program counts as its own, including rotated logs, diagnostics archives and
  // nested profile files.
  for (const char* own : {"projects/a.json", "content/b.png", "settings.json", "glimmerkin.log", "glimmerkin.prev1.log",
                          "session.running", "diagnostics-20261218-010101.zip", "browser-profile/control/x"})
    put(d + "/" + own, "ours");
  put(d + "/my-notes.txt", "mine");
  // Differs from settings.json only by case, so the match is case-sensitive and this file stays.
  put(d + "/Settings.JSON", "mine too");
  put(t.path + "/elsewhere/keep", "keep");
  // A folder link under an owned name; the link goes, but nothing is deleted through it.
  fs::create_directory_symlink(t.path + "/elsewhere", d + "/backups");
  auto gone = deleteOwnData(d);
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_EQ(snapshot(d), (std::map<std::string, std::string>{{"my-notes.txt", sha(d + "/my-notes.txt")},
                                                             {"Settings.JSON", sha(d + "/Settings.JSON")}}));
  EXPECT_EQ(slurp(t.path + "/elsewhere/keep"), "keep");
}

TEST(DesktopEntries, ExecLinesParseBackInOddHomeFolders) {
  // Home folder names with spaces, quotes, $, %, backslash, backtick and non-ASCII letters, which
  // Exec lines must quote or escape.
  const char* homes[] = {"with space", "say \"boo\"", "dollar $HOME", "100%", "back\\slash", "grüße-ñ-日本", "tick `x`"};
  for (const char* name : homes) {
    SCOPED_TRACE(name);
    Home h(name);
    ::setenv("HOME", h.home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", h.data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", h.config.c_str(), 1);
    // userPlace reads the variables just set; the assert confirms it follows them into the odd
    // home.
    InstallPlace place = userPlace();
    ASSERT_EQ(place.program, h.program());
    auto placed = placeProgram({place, kProgram, sha(kProgram), "4.4.6", "4.4.6", false});
    ASSERT_TRUE(placed.ok()) << placed.error();
    ASSERT_TRUE(enableRunAtLogin(place.program).ok());
    for (const std::string& file : {h.entry(), h.autostart()}) {
      auto check = runProcess({"desktop-file-validate", file}, 20s);
      ASSERT_TRUE(check.ok());
      EXPECT_EQ(check->exitCode, 0) << file << "\n" << check->out << check->err;
    }
    auto lines = execLines(slurp(h.entry()));
    // The menu entry has two Exec lines: the program itself and its uninstall action.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(execArgs(lines[0]), std::vector<std::string>{h.program()});
    EXPECT_EQ(execArgs(lines[1]), (std::vector<std::string>{h.program(), "--uninstall"}));
    EXPECT_EQ(execArgs(execLines(slurp(h.autostart())).at(0)), std::vector<std::string>{h.program()});
    // runAtLoginRuns is true only for the exact program path; one extra character makes it false.
    EXPECT_TRUE(runAtLoginRuns(h.program()));
    EXPECT_FALSE(runAtLoginRuns(h.program() + "x"));
  }
}
