// Safe mode, telemetry, the system report, backups, restores and diagnostics against the real program on
// loopback, with fake system programs on PATH and archives checked (and made hostile) by unzip, zipinfo and
// Python's zipfile.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <regex>
#include <thread>

#include "fake_files.h"
#include "host_fixture.h"
#include "host_process.h"

namespace fs = std::filesystem;
using namespace testfiles;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Polls `done` every 20 ms until it is true or `limit` has passed, then asks once more, so a
// condition met during the last sleep still counts; with the default 15 s that is about 750 polls.
// Tests use it for asynchronous host work (log lines, hold files, background backups) instead of
// fixed sleeps.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A thread that is always joined, also when an assertion ends the test early: `release` runs first then, to
// lift whatever hold the thread may still be waiting on.
struct Background {
  // The test assigns `thread` after construction. When the test joins the thread itself, the
  // destructor still calls `release`, so that call must be harmless once nothing is held (removing
  // a file already gone, closing a closed connection).
  explicit Background(std::function<void()> lift) : release(std::move(lift)) {}
  std::function<void()> release;
  std::thread thread;
  // Release comes before join because the thread is usually blocked in a request the host keeps
  // waiting on a hold file or an unfinished upload; joining first would hang the test.
  ~Background() {
    if (release) release();
    if (thread.joinable()) thread.join();
  }
};

// A folder as {relative path: content}; links as "-> target".
using Tree = std::map<std::string, std::string>;
// Records regular files by content and symlinks by their target, without following links to
// folders, so a link to an outside folder is one "-> path" entry. Folders themselves are not
// recorded, so an empty folder and a missing one both give an empty Tree.
Tree snapshot(const fs::path& root) {
  Tree t;
  std::error_code ec;
  // Errors go to `ec`, so a missing root gives an empty Tree instead of an exception, and the walk
  // stops at the first error; keys are relative generic paths such as "deep/b.json".
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) t[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) t[rel] = slurp(it->path());
  }
  return t;
}

// Percent-encodes every byte except ASCII letters, digits, '-', '_' and '.', so a hostile name
// such as "../x" reaches the server as one query value, "..%2Fx" (0x2F gives "%2F").
std::string urlEncode(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
    else out += '%', out += digits[c >> 4], out += digits[c & 15];
  }
  return out;
}

// Reads two hex digits per byte, so "4142" becomes "AB"; an odd last digit is dropped. Decodes the
// "hex" field the Python helper prints for each entry.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// A process that cannot be started or runs past 120 s gives a default ProcessOutput, so the
// caller's checks on its output fail instead of the test crashing.
ProcessOutput run(const std::vector<std::string>& argv) {
  auto r = runProcess(argv, 120s);
  return r ? *r : ProcessOutput{};
}

// Python's zipfile, for reading archives back and for making hostile ones.
const char* kPython = R"PY(
import sys, zipfile, json, struct, zlib
cmd = sys.argv[1]
if cmd == 'read':
    with zipfile.ZipFile(sys.argv[2]) as z:
        bad = z.testzip()
        out = [{'name': i.filename, 'deflate': i.compress_type == zipfile.ZIP_DEFLATED,
                'utf8': bool(i.flag_bits & 0x800), 'hex': z.read(i).hex()} for i in z.infolist()]
    print(json.dumps({'bad': bad, 'entries': out}))
elif cmd == 'make':
    path, plan = sys.argv[2], json.loads(sys.argv[3])
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for e in plan['entries']:
            info = zipfile.ZipInfo(e['name'])
            info.compress_type = zipfile.ZIP_DEFLATED
            if e.get('link'):
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
            data = e['repeat'][0] * e['repeat'][1] if 'repeat' in e else e.get('data', '')
            z.writestr(info, data)
    raw = bytearray(open(path, 'rb').read())
    patch = plan.get('patch')
    if patch:
        # Rewrites a field of the first file entry in both its local header and the central directory.
        off_local = {'crc': 14, 'size': 22}[patch['field']]
        off_central = {'crc': 16, 'size': 24}[patch['field']]
        struct.pack_into('<I', raw, off_local, patch['value'])
        cd = raw.find(b'PK\x01\x02')
        struct.pack_into('<I', raw, cd + off_central, patch['value'])
    if plan.get('truncate'):
        raw = raw[:len(raw) // 2]
    open(path, 'wb').write(bytes(raw))
)PY";

// Per-test fixture: a data folder of its own for the host, a folder of fake programs put first on
// the host's PATH, and the Python zip helper written into that folder. The host runs only after
// start(), and several tests start it again on the same data to see what the next start does.
struct Rig {
  std::string dir = makeTempDir();
  std::string fakes = makeTempDir("glimmerkin-fakes-");
  std::string py;
  std::unique_ptr<HostProcess> host;

  // Writes the helper once, before any host starts; pyRead and pyMake pass its path to python3.
  Rig() {
    py = fakes + "/zipcheck.py";
    writeFile(py, kPython);
  }
  // The host is stopped first so that it no longer writes into the data folder while that is
  // removed; the error_code overloads keep cleanup from throwing out of the destructor.
  ~Rig() {
    host.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(fakes, ec);
  }
  // Stops any running host first, so a second call starts the program again on the same data
  // folder. The fake folder leads PATH so the fake journalctl, lspci and GPU tool hide real ones.
  // The ASSERT only returns from start; the calling test keeps running.
  void start(std::vector<std::string> env = {}) {
    host.reset();
    env.push_back("PATH=" + fakes + ":/usr/bin:/bin");
    host = std::make_unique<HostProcess>(dir, env);
    std::string why;
    ASSERT_TRUE(host->start(&why)) << why;
  }
  fs::path data() const { return dir; }
  // No reply, as when the host is killed mid-request, gives a null Json, and a body that is not
  // JSON gives a discarded value; tests detect a killed host with !is_object(). `status` is set
  // only when a reply came.
  Json post(const std::string& path, const std::string& body = "", httplib::Headers headers = {}, int* status = nullptr) {
    auto r = host->client()->Post(path, headers, body, "application/json");
    if (!r) return Json();
    if (status) *status = r->status;
    return Json::parse(r->body, nullptr, false);
  }
  // Like post without a status: a null Json when there is no reply.
  Json get(const std::string& path) {
    auto r = host->client()->Get(path);
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  // A plain-text save (a project, an upload): the status and the reply's text.
  std::pair<int, std::string> save(const std::string& path, const std::string& body) {
    // A status of 0 with empty text stands for no reply at all.
    auto r = host->client()->Post(path, body, "text/plain");
    return r ? std::pair{r->status, r->body} : std::pair{0, std::string()};
  }
  // The entries of an archive: name -> bytes (empty when Python could not read it).
  std::map<std::string, std::string> entries(const std::string& zip) {
    // A name that appears twice in the archive keeps its last bytes.
    std::map<std::string, std::string> out;
    Json py = pyRead(zip);
    if (!py.is_object()) return out;
    for (const auto& e : py["entries"]) out[e["name"]] = unhex(e["hex"]);
    return out;
  }
  // When Python cannot read the archive its traceback goes to standard error, stdout is empty and
  // the parse gives a non-object.
  Json pyRead(const std::string& zip) {
    auto out = run({"python3", py, "read", zip});
    return Json::parse(out.out, nullptr, false);
  }
  // The ASSERT returns only from pyMake; the calling case still goes on.
  void pyMake(const std::string& zip, const Json& plan) {
    auto out = run({"python3", py, "make", zip, plan.dump()});
    ASSERT_EQ(out.exitCode, 0) << out.err;
  }
};

}  // namespace

// The cases share one host and run in order, so each expectation is the state left by all cases so
// far: once case two stores on=true, software=false, the malformed and refused requests must leave
// that unchanged. The oversized body is 12 bytes of JSON plus 4085 spaces, 4097 bytes.
TEST(SafeModeRoute, PostTableAndUncleanAfterKill) {
  Rig rig;
  rig.start();
  struct Case {
    std::string body;
    httplib::Headers headers;
    int status;
    bool on, software;
  } cases[] = {
      {R"({"on":true,"software":true})", {}, 200, true, true},
      {R"({"on":true})", {}, 200, true, false},  // a missing flag is stored as false
      {"{not json", {}, 200, true, false},
      {R"({"on":"yes","software":false})", {}, 200, true, false},
      {R"([true,false])", {}, 200, true, false},
      {R"({"on":false})" + std::string(4097 - 12, ' '), {}, 413, true, false},
      {R"({"on":false})", {{"Origin", "http://evil.example"}}, 403, true, false},
  };
  for (const auto& c : cases) {
    int status = 0;
    // The state is read back after refused requests too, to show they changed nothing.
    Json j = rig.post("/api/safemode", c.body, c.headers, &status);
    EXPECT_EQ(status, c.status) << c.body.substr(0, 40);
    if (c.status == 403) {
      EXPECT_EQ(j, (Json{{"ok", false}, {"error", "Cross-site request refused"}}));
    }
    Json now = rig.get("/api/safemode");
    EXPECT_EQ(now["on"], c.on) << c.body.substr(0, 40);
    EXPECT_EQ(now["software"], c.software) << c.body.substr(0, 40);
    EXPECT_EQ(now["unclean"], false);
  }
  // The file holds what the last accepted request stored, compact, with the keys in this order.
  EXPECT_EQ(slurp(rig.data() / "safemode.json"), R"({"on":true,"software":false})");
  EXPECT_NE(rig.host->log().find("Safe mode set: on=true software graphics=false"), std::string::npos);

  // Killing the host rather than stopping it leaves the run marked unclean; the next start reports
  // unclean=true while keeping the stored choice.
  rig.host->kill();
  ASSERT_TRUE(rig.host->waitExit(10s).has_value());
  rig.start();
  Json after = rig.get("/api/safemode");
  EXPECT_EQ(after["unclean"], true);
  EXPECT_EQ(after["on"], true);

  // A write that cannot land is reported and logged as failed, never as stored.
  fs::remove(rig.data() / "safemode.json");
  // A folder where the file should be makes the write fail without changing any permissions.
  fs::create_directory(rig.data() / "safemode.json");
  int status = 0;
  Json failed = rig.post("/api/safemode", R"({"on":true})", {}, &status);
  EXPECT_EQ(status, 500);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_NE(rig.host->log().find("ERROR Safe mode could not be saved: "), std::string::npos);
  EXPECT_EQ(rig.host->log().find("Safe mode set: on=true"), std::string::npos);
  // Reading back gives false, not the true that was asked for: the failed request is not reported
  // as stored.
  EXPECT_EQ(rig.get("/api/safemode")["on"], false);
}

// Fake programs stand in for the GPU query tool, lspci and journalctl; the GPU tool prints one CSV
// row with 11100 of 12288 MB used and 35.71 W.
TEST(TelemetryAndReport, FakeProgramsOnPath) {
  Rig rig;
  fakeProgram(rig.fakes, "nvidia-smi",
              "echo 'NVIDIA GeForce RTX 3060, 552.22, 11100, 12288, 54, 35.71, 7, 1740, 0x0000000000000000'");
  fakeProgram(rig.fakes, "lspci", "printf 'Slot:\\t01:00.0\\nClass:\\tVGA compatible controller [0300]\\nVendor:\\tNVIDIA\\n"
                                  "Device:\\tRTX 3060\\nDriver:\\tnvidia\\n'");
  fakeProgram(rig.fakes, "journalctl", "echo 'No journal files were found.'");
  // A telemetry log left by an earlier run; the start moves it, byte for byte, to the .prev file.
  writeFile(rig.data() / "gpu-telemetry.log", "time,old\r\n");
  rig.start();
  Json gpu;
  ASSERT_TRUE(waitUntil([&] { return (gpu = rig.get("/api/gpu")).value("ok", false); })) << gpu.dump();
  EXPECT_EQ(gpu["usedMB"], 11100);
  EXPECT_EQ(gpu["totalMB"], 12288);
  EXPECT_DOUBLE_EQ(gpu["powerW"].get<double>(), 35.71);
  EXPECT_EQ(gpu["throttle"], "0x0000000000000000");
  EXPECT_EQ(slurp(rig.data() / "gpu-telemetry.log.prev"), "time,old\r\n");
  // 11100 of 12288 MB is 90.3 %, shown in the warning as 90%.
  ASSERT_TRUE(waitUntil([&] { return rig.host->log().find("WARN GPU video memory is 90% full (11100 of 12288 MB)") != std::string::npos; }));
  // The new row keeps the memory figures as integers and the power to one decimal, 35.71 becoming
  // 35.7, with a CRLF line end.
  EXPECT_NE(slurp(rig.data() / "gpu-telemetry.log").find(",11100,12288,54,35.7,7,1740,0x0000000000000000\r\n"), std::string::npos);

  // The report comes six seconds after start.
  ASSERT_TRUE(waitUntil([&] { return rig.host->log().find("SYSTEM: graphics: NVIDIA RTX 3060 | nvidia | 01:00.0") != std::string::npos; }, 30s));
  // The report route serves the same bytes as the report file on disk, as UTF-8 plain text.
  auto r = rig.host->client()->Get("/api/sysreport");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->body, slurp(rig.data() / "system-report.txt"));
  EXPECT_NE(r->body.find("== Graphics adapters ==\r\nNVIDIA RTX 3060 | nvidia | 01:00.0\r\n\r\n"), std::string::npos);
  EXPECT_NE(r->body.find("Power profile: not applicable on this system"), std::string::npos);
}

namespace {

// projects/ and content/ with nesting, a non-ASCII name, an empty file, a link to a file outside, and a link
// to the sealing key.
void fillData(Rig& rig, const std::string& outside) {
  // Written after the host has started, so the data is read when a backup is made, not at start.
  // Links to a file outside, to a folder outside and to the sealing key let the test check that
  // backups hold only plain files inside projects/ and content/.
  fs::path d = rig.data();
  writeFile(d / "projects/house.json", R"({"name":"house"})");
  writeFile(d / "projects/shows/winter/night.json", R"({"scenes":[1,2,3]})");
  // A name with non-ASCII letters and a dash, which needs UTF-8, holding a PNG signature followed
  // by 3000 bytes.
  writeFile(d / "content/Grüße – façade.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p'));
  writeFile(d / "content/empty.txt", "");
  writeFile(d / "content/sub/deeper/loop.webm", std::string(20000, 'v'));
  // The outside files carry marker texts the test later searches for in the raw archive bytes.
  writeFile(fs::path(outside) / "sealing.key", "SEALING-KEY-7f3a9c");
  writeFile(fs::path(outside) / "private.txt", "OUTSIDE-PRIVATE-TEXT");
  fs::create_symlink(fs::path(outside) / "sealing.key", d / "content/key-link");
  fs::create_symlink(fs::path(outside) / "private.txt", d / "projects/outside-link.json");
  fs::create_directory_symlink(outside, d / "content/outside-folder");
}

// A settings file whose sealed key no sealing key of this machine opens; read at start.
void fillSettings(Rig& rig) {
  // Written before start because settings are read at start; the sealed value must never appear in
  // any archive.
  writeFile(rig.data() / "settings.json", R"({"geminiKeySealed":"U0VBTEVELUtFWS1GSVhUVVJFLTEyMzQ=","model":"gemini-2.5-flash"})");
}

}  // namespace

TEST(Backup, RoundTripReadByUnzipZipinfoAndPythonThenRestore) {
  Rig rig;
  std::string outside = makeTempDir("glimmerkin-outside-");
  fillSettings(rig);
  rig.start();
  fillData(rig, outside);
  // A phone token and a Google key in the log: the diagnostics archive must hide them.
  rig.post("/api/log", "[control] Phone link at https://10.0.0.2:8443/p/Tok3nAbCdE/cam key=AIzaSyB-fixture-key-0123456789abcdefghij",
           {{"Content-Type", "text/plain"}});
  // A manual backup answers once the archive is complete, with its path in "file".
  Json made = rig.post("/api/backup/create");
  ASSERT_EQ(made["ok"], true) << made.dump();
  std::string zip = made["file"];
  EXPECT_EQ(fs::path(zip).parent_path(), rig.data() / "backups");
  // Names carry the date and time to the millisecond, followed by zero or more x, so they sort in
  // time order.
  EXPECT_TRUE(std::regex_match(fs::path(zip).filename().string(),
                               std::regex(R"(Glimmerkin-backup-\d{8}-\d{6}\.\d{3}x*\.zip)")));

  // unzip's own test reads every entry and checks its CRC.
  auto t = run({"unzip", "-t", zip});
  EXPECT_EQ(t.exitCode, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos);
  // One line per entry in archive order: the info file first, then projects/ and content/, with no
  // folders, links or settings.
  auto info = run({"zipinfo", "-1", zip});
  EXPECT_EQ(info.out,
            "backup-info.txt\nprojects/house.json\nprojects/shows/winter/night.json\n"
            "content/Grüße – façade.png\ncontent/empty.txt\ncontent/sub/deeper/loop.webm\n");
  auto verbose = run({"zipinfo", zip});
  // Each entry is deflated (zipinfo shows "def" and a level letter) and none stored uncompressed,
  // the empty file included.
  EXPECT_TRUE(std::regex_search(verbose.out, std::regex(" def[NXFS] "))) << verbose.out;
  EXPECT_EQ(verbose.out.find("stor"), std::string::npos) << verbose.out;

  Json py = rig.pyRead(zip);
  ASSERT_TRUE(py.is_object()) << "python could not read the archive";
  EXPECT_TRUE(py["bad"].is_null());
  for (const auto& e : py["entries"]) {
    EXPECT_TRUE(e["deflate"].get<bool>()) << e["name"];
    std::string name = e["name"];
    // An entry whose name has a non-ASCII letter must set the UTF-8 name flag, bit 0x800 in the
    // helper.
    EXPECT_TRUE(e["utf8"].get<bool>() || name.find("ü") == std::string::npos) << name;
    std::string data = unhex(e["hex"]);
    if (name == "backup-info.txt") {
      // The info file starts with the program's name, version and the reason for the backup.
      EXPECT_EQ(data.rfind("Glimmerkin 4.4.6 backup (manual) made ", 0), 0u);
      EXPECT_NE(data.find("\nContains projects/ and content/. Not included: settings.json (your key), "
                                            "browser-profile, models.\n"), std::string::npos);
      continue;
    }
    // Every other entry equals its file on disk byte for byte.
    EXPECT_EQ(data, slurp(rig.data() / name)) << name;
  }
  std::string bytes = slurp(zip);
  // Secrets reached only through links, the sealed setting and the phone token logged above must
  // all be absent from the archive's bytes.
  for (const char* secret : {"SEALING-KEY-7f3a9c", "OUTSIDE-PRIVATE-TEXT", "U0VBTEVELUtFWS1GSVhUVVJF", "Tok3nAbCdE"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;

  // Edits, deletions and an extra file; the restore undoes the first two and keeps the third.
  Tree projectsBefore = snapshot(rig.data() / "projects"), contentBefore = snapshot(rig.data() / "content");
  writeFile(rig.data() / "projects/house.json", "edited");
  fs::remove(rig.data() / "content/sub/deeper/loop.webm");
  fs::remove(rig.data() / "projects/shows/winter/night.json");
  writeFile(rig.data() / "content/new-after-backup.txt", "keep me");
  Json restored = rig.post("/api/backup/restore?name=" + fs::path(zip).filename().string());
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  // Five plain files were backed up, two projects and three content files; backup-info.txt is not
  // counted.
  EXPECT_EQ(restored["files"], 5);
  Tree projectsAfter = snapshot(rig.data() / "projects"), contentAfter = snapshot(rig.data() / "content");
  EXPECT_EQ(projectsAfter, projectsBefore);
  Tree contentExpected = contentBefore;
  contentExpected["new-after-backup.txt"] = "keep me";
  // content/ differs from before only by the file made after the backup.
  EXPECT_EQ(contentAfter, contentExpected);
  // The restore works through side folders and a swap marker; both are gone once it has finished.
  EXPECT_FALSE(fs::exists(rig.data() / ".restore-projects"));
  EXPECT_FALSE(fs::exists(rig.data() / ".restore-swap.json"));
  Json list = rig.get("/api/backup/list");
  ASSERT_EQ(list["backups"].size(), 2u);  // the manual one and the safety backup before the restore
  EXPECT_EQ(list["dir"], (rig.data() / "backups").string());
  // Newest first; the names sort by their time stamp.
  EXPECT_GT(list["backups"][0]["name"].get<std::string>(), list["backups"][1]["name"].get<std::string>());
  EXPECT_TRUE(list.contains("lastAgeSec"));

  // Diagnostics: four entries in order, the log redacted, the key absent.
  Json diag = rig.post("/api/diagnostics");
  ASSERT_EQ(diag["ok"], true) << diag.dump();
  std::string dzip = diag["file"];
  EXPECT_EQ(run({"zipinfo", "-1", dzip}).out, "glimmerkin.log\nsystem.txt\nsettings-redacted.json\nmodels.json\n");
  Json dpy = rig.pyRead(dzip);
  ASSERT_TRUE(dpy.is_object());
  std::string dlog = unhex(dpy["entries"][0]["hex"]);
  // The phone link's token is replaced by [hidden], keeping the path around it.
  EXPECT_NE(dlog.find("/p/[hidden]/cam"), std::string::npos);
  EXPECT_EQ(dlog.find("Tok3nAbCdE"), std::string::npos);
  EXPECT_EQ(dlog.find("fixture-key"), std::string::npos);
  Json settings = Json::parse(unhex(dpy["entries"][2]["hex"]));
  // The sealed key cannot be opened on this machine, so the key is reported as set with an empty
  // tail.
  EXPECT_EQ(settings, (Json{{"geminiKeySet", true}, {"geminiKeyTail", ""}, {"imageModel", ""}, {"model", "gemini-2.5-flash"}}));
  std::string system = unhex(dpy["entries"][1]["hex"]);
  // The system text begins with the version line and the os/arch pair, CRLF-ended.
  EXPECT_NE(system.find("Glimmerkin 4.4.6\r\nos/arch: linux/"), std::string::npos);
  std::string dbytes = slurp(dzip);
  EXPECT_EQ(dbytes.find("U0VBTEVELUtFWS1GSVhUVVJF"), std::string::npos);

  // Other methods get 405 in the route's JSON form; a cross-site POST is refused.
  auto other = rig.host->client()->Get("/api/backup/create");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 405);
  EXPECT_EQ(other->get_header_value("Allow"), "POST");
  // The 405 body is the route's JSON error, keys sorted, ending in a newline.
  EXPECT_EQ(other->body, "{\"error\":\"POST only\",\"ok\":false}\n");
  int status = 0;
  Json refused = rig.post("/api/backup/create", "", {{"Origin", "http://evil.example"}}, &status);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(refused["error"], "Cross-site request refused");
  fs::remove_all(outside);
}

// Of eleven backups ten are kept: the first is pruned, and since the list is newest first its item
// [9] is the second one made. Restoring it adds a safety backup, yet the restored archive survives
// and the count stays ten.
TEST(Backup, ElevenKeepTenAndRestoringTheOldestSparesIt) {
  Rig rig;
  rig.start();
  writeFile(rig.data() / "projects/a.json", "{}");
  std::vector<std::string> made;
  for (int i = 0; i < 11; ++i) {
    Json j = rig.post("/api/backup/create");
    ASSERT_EQ(j["ok"], true) << j.dump();
    made.push_back(fs::path(std::string(j["file"])).filename().string());
  }
  Json list = rig.get("/api/backup/list");
  ASSERT_EQ(list["backups"].size(), 10u);
  EXPECT_FALSE(fs::exists(rig.data() / "backups" / made[0]));
  std::string oldest = list["backups"][9]["name"];
  EXPECT_EQ(oldest, made[1]);
  Json r = rig.post("/api/backup/restore?name=" + oldest);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_TRUE(fs::exists(rig.data() / "backups" / oldest));
  EXPECT_EQ(rig.get("/api/backup/list")["backups"].size(), 10u);

  struct Case {
    std::string name, error;
  } bad[] = {{"../Glimmerkin-backup-1.zip", "not a backup file name"},
             {"Glimmerkin-backup-1.txt", "not a backup file name"},
             {"sub/Glimmerkin-backup-1.zip", "not a backup file name"},
             {"", "not a backup file name"},
             {"Glimmerkin-backup-19990101-000000.000.zip", "There is no backup named Glimmerkin-backup-19990101-000000.000.zip."}};
  // Each bad name is refused with its sentence; urlEncode keeps slashes and dots inside one query
  // value.
  for (const auto& c : bad) {
    Json j = rig.post("/api/backup/restore?name=" + urlEncode(c.name));
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], c.error) << c.name;
  }
}

// Leftovers are written before the host starts: two temporary files of an unfinished archive, a
// finished archive and the side folder of an unfinished restore. The start removes all but the
// finished archive.
TEST(Backup, LeftoversOfAKilledBackupAreSweptAtStart) {
  Rig rig;
  writeFile(rig.data() / "backups/Glimmerkin-backup-20261214-174512.345.zip.999-abc.tmp", "half");
  writeFile(rig.data() / "backups/Glimmerkin-backup-20261214-174512.345.zip.999-abc.tmp.Xy12Ab", "libzip's own");
  writeFile(rig.data() / "backups/Glimmerkin-backup-20261214-174512.345.zip", "a finished one stays");
  writeFile(rig.data() / ".restore-content/stale.txt", "an unfinished restore's side folder");
  rig.start();
  Json list = rig.get("/api/backup/list");
  ASSERT_EQ(list["backups"].size(), 1u);
  // The backups folder is not removed as a whole; the finished archive is still in it.
  EXPECT_EQ(fs::directory_iterator(rig.data() / "backups") == fs::directory_iterator(), false);
  int n = 0;
  for (auto& e : fs::directory_iterator(rig.data() / "backups")) n += e.is_regular_file();
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(fs::exists(rig.data() / ".restore-content"));
}

// Each case builds an archive with the Python helper straight into backups/. Bad entries (dot-dot,
// a doubled slash, another top folder, a link entry, a path through a link) are skipped while the
// good entry lands, giving ok with one file; a fault of the whole archive refuses it and changes
// nothing.
TEST(Backup, HostileArchivesSkipOrRefuseAndNothingLands) {
  Rig rig;
  std::string outside = makeTempDir("glimmerkin-outside-");
  rig.start();
  writeFile(rig.data() / "projects/keep.json", "original");
  writeFile(rig.data() / "content/pic.png", "picture");
  fs::create_directory_symlink(outside, rig.data() / "content/lnk");
  fs::create_directories(rig.data() / "backups");
  auto good = Json{{"name", "projects/good.json"}, {"data", "good"}};
  struct Case {
    const char* label;
    Json plan;
    bool ok;
    std::string error;  // part of it
  } cases[] = {
      {"dot-dot", {{"entries", {{{"name", "content/../../x"}, {"data", "evil"}}, good}}}, true, ""},
      {"absolute", {{"entries", {{{"name", "projects//etc/x"}, {"data", "evil"}}, good}}}, true, ""},
      {"other top", {{"entries", {{{"name", "other/x"}, {"data", "evil"}}, good}}}, true, ""},
      {"link entry", {{"entries", {{{"name", "content/evil-link"}, {"data", outside}, {"link", true}}, good}}}, true, ""},
      {"through a link", {{"entries", {{{"name", "content/lnk/x"}, {"data", "evil"}}, good}}}, true, ""},
      {"declared over 1 GiB", {{"entries", {good}}, {"patch", {{"field", "size"}, {"value", 1073741825}}}}, false, "larger than 1 GiB"},
      {"actual bigger than declared", {{"entries", {{{"name", "projects/good.json"}, {"repeat", {"z", 200000}}}}},
                                       {"patch", {{"field", "size"}, {"value", 100}}}}, false, "nothing was restored"},
      {"bad CRC", {{"entries", {good}}, {"patch", {{"field", "crc"}, {"value", 0x12345678}}}}, false, "nothing was restored"},
      {"truncated", {{"entries", {good, {{"name", "content/big.bin"}, {"repeat", {"q", 50000}}}}}, {"truncate", true}}, false, "Could not open the backup"},
      {"newer version", {{"entries", {{{"name", "backup-info.txt"}, {"data", "Glimmerkin 9.1.0 backup (manual) made 2030-01-01T00:00:00Z\n"}}, good}}},
       false, "made by Glimmerkin 9.1.0, which is newer than this program (Glimmerkin 4.4.6)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case starts from the same data.
    fs::remove(rig.data() / "projects/good.json");
    Tree projects = snapshot(rig.data() / "projects"), content = snapshot(rig.data() / "content");
    // A counter from 100 gives each case its own archive name, .100, .101 and so on, so no case
    // reuses an earlier file.
    std::string name = "Glimmerkin-backup-20200101-000000." + std::to_string(100 + n++) + ".zip";
    rig.pyMake((rig.data() / "backups" / name).string(), c.plan);
    Json r = rig.post("/api/backup/restore?name=" + name);
    ASSERT_TRUE(r.is_object()) << c.label;
    EXPECT_EQ(r["ok"], c.ok) << c.label << ": " << r.dump();
    if (c.ok) {
      EXPECT_EQ(r["files"], 1) << c.label;
      // The one accepted entry is the only change the restore may make.
      projects["good.json"] = "good";
    } else {
      // Only part of the error is checked. The patched size 1073741825 is one byte over 1 GiB
      // (1073741824).
      EXPECT_NE(std::string(r["error"]).find(c.error), std::string::npos) << c.label << ": " << r.dump();
    }
    EXPECT_EQ(snapshot(rig.data() / "projects"), projects) << c.label;
    EXPECT_EQ(snapshot(rig.data() / "content"), content) << c.label;
    // Nothing may be written into the outside folder, neither through content/lnk nor by the link
    // entry.
    EXPECT_TRUE(fs::is_empty(outside)) << c.label;
    // content/../../x would resolve beside the data folder; no x may appear there or in the data
    // folder itself.
    EXPECT_FALSE(fs::exists(rig.data() / "x")) << c.label;
    EXPECT_FALSE(fs::exists(rig.data().parent_path() / "x")) << c.label;
    EXPECT_FALSE(fs::exists(rig.data() / ".restore-projects")) << c.label;
  }
  fs::remove_all(outside);
}

// Each folder must end either wholly as before or wholly as after the restore, whatever step the
// host is killed at, and no side folder or marker may remain.
TEST(Backup, KilledRestoreLeavesEachFolderBeforeOrAfter) {
  Rig rig;
  rig.start();
  writeFile(rig.data() / "projects/a.json", "A1");
  writeFile(rig.data() / "projects/deep/b.json", "B1");
  writeFile(rig.data() / "content/c.png", "C1");
  Json made = rig.post("/api/backup/create");
  ASSERT_EQ(made["ok"], true);
  std::string name = fs::path(std::string(made["file"])).filename().string();
  // The state the restore starts from each time.
  auto reset = [&] {
    fs::remove_all(rig.data() / "projects");
    fs::remove_all(rig.data() / "content");
    writeFile(rig.data() / "projects/a.json", "A2");
    writeFile(rig.data() / "projects/extra.json", "E");
    writeFile(rig.data() / "content/c.png", "C2");
  };
  reset();
  Tree beforeP = snapshot(rig.data() / "projects"), beforeC = snapshot(rig.data() / "content");
  Tree afterP = beforeP, afterC = beforeC;
  afterP["a.json"] = "A1";
  afterP["deep/b.json"] = "B1";
  afterC["c.png"] = "C1";
  // Steps: three entries, the mark, two swaps, the mark's removal.
  for (int k = 1; k <= 8; ++k) {
    reset();
    // The variable makes the host exit after step k; the next start sees whatever it left.
    rig.start({"GLIMMERKIN_RESTORE_STOP_AFTER=" + std::to_string(k)});
    Json r = rig.post("/api/backup/restore?name=" + name);
    bool killed = !r.is_object();
    // The restore has seven steps, so k=8 never triggers and only then does the restore reply.
    EXPECT_EQ(killed, k <= 7) << k;
    if (killed) {
      ASSERT_TRUE(rig.host->waitExit(10s).has_value()) << k;
    }
    rig.start();
    Tree p = snapshot(rig.data() / "projects"), c = snapshot(rig.data() / "content");
    bool pAfter = p == afterP, cAfter = c == afterC;
    EXPECT_TRUE(p == beforeP || pAfter) << "step " << k;
    EXPECT_TRUE(c == beforeC || cAfter) << "step " << k;
    // Up to the mark nothing changed; from the mark on the next start finishes it.
    EXPECT_EQ(pAfter, k >= 4) << "step " << k;
    EXPECT_EQ(cAfter, k >= 4) << "step " << k;
    EXPECT_FALSE(fs::exists(rig.data() / ".restore-projects")) << k;
    EXPECT_FALSE(fs::exists(rig.data() / ".restore-content")) << k;
    EXPECT_FALSE(fs::exists(rig.data() / ".restore-swap.json")) << k;
  }
}

TEST(Backup, AutomaticBackupWhenAShowStartsAtMostWeeklyAndOnlyAfterChanges) {
  Rig rig;
  rig.start();
  writeFile(rig.data() / "projects/a.json", "{}");
  // reason=automatic answers at once with started and builds the archive in the background, so the
  // test waits for it to appear in the list.
  Json first = rig.post("/api/backup/create?reason=automatic");
  EXPECT_EQ(first, (Json{{"ok", true}, {"started", true}}));
  ASSERT_TRUE(waitUntil([&] { return rig.get("/api/backup/list")["backups"].size() == 1; }));
  std::string name = rig.get("/api/backup/list")["backups"][0]["name"];
  Json py = rig.pyRead((rig.data() / "backups" / name).string());
  // The info text names the reason as automatic.
  EXPECT_EQ(unhex(py["entries"][0]["hex"]).find("Glimmerkin 4.4.6 backup (automatic) made "), 0u);

  writeFile(rig.data() / "projects/b.json", "{}");
  Json again = rig.post("/api/backup/create?reason=automatic");
  EXPECT_EQ(again["started"], false);
  EXPECT_EQ(again["skipped"], "the last backup is less than a week old");

  // Eight days later with no change since: nothing to do; after a change: a new one.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
  // The backup is aged eight days and both projects to an hour before that, so no file is newer
  // than the last backup.
  fs::last_write_time(rig.data() / "backups" / name, old);
  fs::last_write_time(rig.data() / "projects/a.json", old - 1h);
  fs::last_write_time(rig.data() / "projects/b.json", old - 1h);
  EXPECT_EQ(rig.post("/api/backup/create?reason=automatic")["skipped"], "nothing changed since the last backup");
  // A new content file is newer than the backup, so the next automatic call starts one.
  writeFile(rig.data() / "content/new.png", "x");
  EXPECT_EQ(rig.post("/api/backup/create?reason=automatic")["started"], true);
  EXPECT_TRUE(waitUntil([&] { return rig.get("/api/backup/list")["backups"].size() == 2; }));
}

// 45 copies plus Settings.json make 46 unused items; the .exe is not counted. In byte order
// Settings.json sorts before the lowercase names, so the 40 names shown are Settings.json and
// old-copy-100 to 138, then "...".
TEST(StrayItemsNote, FortyFiveUnusedItemsListFortyThenDots) {
  Rig rig;
  for (int i = 0; i < 45; ++i) writeFile(rig.data() / ("old-copy-" + std::to_string(100 + i) + ".dat"), "x");
  writeFile(rig.data() / "Settings.json", "{}");
  writeFile(rig.data() / "GLIMMERKIN-old.exe", "x");
  rig.start();
  std::string note;
  ASSERT_TRUE(waitUntil([&] {
    std::string log = rig.host->log();
    size_t at = log.find("NOTE the data folder ");
    if (at == std::string::npos) return false;
    // The note is cut at its line end.
    note = log.substr(at, log.find('\n', at) - at);
    return true;
  }));
  EXPECT_NE(note.find(" holds 46 item(s) the program does not use (probably copies made by an older installer; your "
                      "originals were not moved): Settings.json, old-copy-100.dat, "), std::string::npos) << note;
  EXPECT_NE(note.find("old-copy-138.dat, ..."), std::string::npos) << note;
  EXPECT_EQ(note.find("old-copy-139.dat"), std::string::npos);
  EXPECT_EQ(note.find("GLIMMERKIN-old.exe"), std::string::npos);
}

// 300 MiB plus 100 MiB minus 2 bytes, 419,430,398 bytes of content, are archived; growing b.bin by
// one byte is refused, and no partial archive remains.
TEST(Backup, FourHundredMegabytesAreArchivedAndOneByteMoreFails) {
  Rig rig;
  rig.start();
  // Sparse files: the budget counts sizes, so nothing this large needs to be written to disk.
  writeFile(rig.data() / "projects/p.json", "{}");
  writeFile(rig.data() / "content/a.bin", "");
  writeFile(rig.data() / "content/b.bin", "");
  fs::resize_file(rig.data() / "content/a.bin", 300ull * 1024 * 1024);
  fs::resize_file(rig.data() / "content/b.bin", 100ull * 1024 * 1024 - 2);
  Json fits = rig.post("/api/backup/create");
  ASSERT_EQ(fits["ok"], true) << fits.dump();
  fs::resize_file(rig.data() / "content/b.bin", 100ull * 1024 * 1024 - 1);
  Json over = rig.post("/api/backup/create");
  EXPECT_EQ(over, (Json{{"ok", false}, {"error", "content is larger than 400 MB; back up the content folder by hand"}}));
  EXPECT_EQ(rig.get("/api/backup/list")["backups"].size(), 1u);
  int files = 0;
  for (auto& e : fs::directory_iterator(rig.data() / "backups")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no partial archive left
  EXPECT_NE(rig.host->log().find("ERROR backup: content is larger than 400 MB"), std::string::npos);
}

TEST(Backup, OneRestoreAtATimeAndNoBackupDuringIt) {
  Rig rig;
  // The restore stops after its first step and waits while "restore-held" exists; removing the
  // file lets it finish.
  rig.start({"GLIMMERKIN_RESTORE_HOLD_AFTER=1"});
  writeFile(rig.data() / "projects/a.json", "A1");
  Json made = rig.post("/api/backup/create");
  ASSERT_EQ(made["ok"], true);
  std::string name = fs::path(std::string(made["file"])).filename().string();
  Json first;
  std::thread restoring([&] { first = rig.post("/api/backup/restore?name=" + name); });
  // The hold file appears only once the restore is paused, so the next requests are sure to meet a
  // running restore.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(rig.data() / "restore-held"); }));
  EXPECT_EQ(rig.post("/api/backup/restore?name=" + name),
            (Json{{"ok", false}, {"error", "Another restore is running; wait for it to finish."}}));
  EXPECT_EQ(rig.post("/api/backup/create"),
            (Json{{"ok", false}, {"error", "A restore is running; make the backup after it has finished."}}));
  // An automatic backup is not refused with an error, just not started.
  EXPECT_EQ(rig.post("/api/backup/create?reason=automatic")["started"], false);
  fs::remove(rig.data() / "restore-held");
  restoring.join();
  // The held restore finishes normally with the one project file.
  EXPECT_EQ(first, (Json{{"ok", true}, {"files", 1}}));
  EXPECT_EQ(rig.post("/api/backup/create")["ok"], true);
}

// A backup reads each file once, whole, when it stores it. A file saved meanwhile (the store renames a new file
// over the old one) is stored as its new version, a file grown in place is stored whole, and a file deleted or
// turned into a link meanwhile is left out with a note in the log; the backup itself succeeds.
TEST(Backup, FilesChangedWhileTheBackupRunsAreStoredWholeOrLeftOut) {
  Rig rig;
  std::string outside = makeTempDir("glimmerkin-outside-");
  writeFile(fs::path(outside) / "secret.txt", "OUTSIDE-SECRET");
  // The backup waits while "backup-held" exists, so the changes below happen in the middle of it.
  rig.start({"GLIMMERKIN_BACKUP_HOLD=1"});
  fs::path d = rig.data();
  const std::string first = R"({"name": "show", "surfaces": [1, 2, 3]})";
  std::string second = R"({"name": "show", "surfaces": [0)";
  // Each round adds ", " and a digit, three bytes, until the second version reaches at least
  // 10,957 bytes, far more than the first.
  for (int i = 1; second.size() < 10957; ++i) second += ", " + std::to_string(i % 10);
  second += "]}";
  // Saved through the store's route, so the later save goes the same way as the page's saves.
  ASSERT_EQ(rig.save("/api/project?name=zz-show", first).first, 200);
  writeFile(d / "projects/same.json", R"({"same":true})");
  writeFile(d / "content/zz-old-photo.png", "old photo");
  writeFile(d / "content/grown.webm", "0123456789");
  writeFile(d / "content/swapped.png", "plain picture");
  struct Case {
    const char* label;
    std::string entry;
    std::function<void()> change;
    std::optional<std::string> stored;  // nothing: left out
    std::string note;
  } cases[] = {
      {"saved again", "projects/zz-show.json", [&] { ASSERT_EQ(rig.save("/api/project?name=zz-show", second).first, 200); },
       second, ""},
      {"unchanged", "projects/same.json", [] {}, R"({"same":true})", ""},
      {"grown in place", "content/grown.webm",
       [&] { std::ofstream(d / "content/grown.webm", std::ios::app) << "ABCDEFGHIJ"; }, "0123456789ABCDEFGHIJ", ""},
      {"deleted", "content/zz-old-photo.png", [&] { fs::remove(d / "content/zz-old-photo.png"); }, std::nullopt,
       "it was deleted while the backup ran"},
      {"replaced by a link", "content/swapped.png",
       [&] {
         fs::remove(d / "content/swapped.png");
         fs::create_symlink(fs::path(outside) / "secret.txt", d / "content/swapped.png");
       },
       std::nullopt, "it was replaced by something other than a plain file while the backup ran"},
  };
  Json made;
  // If an assertion ends the test while the backup is held, the destructor removes the hold file
  // so the thread can finish and be joined.
  Background backup{[&] { fs::remove(d / "backup-held"); }};
  backup.thread = std::thread([&] { made = rig.post("/api/backup/create"); });
  ASSERT_TRUE(waitUntil([&] { return fs::exists(d / "backup-held"); }));
  // All changes are made while the backup is held.
  for (const auto& c : cases) c.change();
  fs::remove(d / "backup-held");
  backup.thread.join();
  ASSERT_EQ(made["ok"], true) << made.dump();
  std::string zip = made["file"];
  Json py = rig.pyRead(zip);
  ASSERT_TRUE(py.is_object());
  EXPECT_TRUE(py["bad"].is_null()) << py["bad"];
  auto entries = rig.entries(zip);
  std::string log = rig.host->log();
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_EQ(entries.count(c.entry), 1u) << c.label;
      EXPECT_EQ(entries[c.entry], *c.stored) << c.label;
    } else {
      EXPECT_EQ(entries.count(c.entry), 0u) << c.label;
      // A left-out file has a NOTE line naming the entry and the reason.
      EXPECT_NE(log.find("NOTE Backup (manual) left out " + c.entry + ": " + c.note + "\n"), std::string::npos) << c.label;
    }
  }
  EXPECT_EQ(slurp(zip).find("OUTSIDE-SECRET"), std::string::npos);
  // The stored project parses as JSON, so it is one whole version, not a mix of two.
  EXPECT_TRUE(Json::accept(entries["projects/zz-show.json"]));

  // Restoring it brings back the whole second version.
  rig.start();
  ASSERT_EQ(rig.save("/api/project?name=zz-show", first).first, 200);
  Json restored = rig.post("/api/backup/restore?name=" + fs::path(zip).filename().string());
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  auto r = rig.host->client()->Get("/api/project?name=zz-show");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, second);
  fs::remove_all(outside);
}

// While a restore runs, saves into projects/ and content/ are refused with a sentence the page can show (the
// swap at its end would otherwise replace them without a word); once it has finished they work again.
TEST(Backup, SavesDuringARestoreAreRefusedWithASentence) {
  Rig rig;
  // The restore pauses after its second step while "restore-held" exists, so the saves below
  // arrive mid-restore.
  rig.start({"GLIMMERKIN_RESTORE_HOLD_AFTER=2"});
  fs::path d = rig.data();
  for (int i = 1; i <= 5; ++i) writeFile(d / ("projects/p" + std::to_string(i) + ".json"), "{}");
  writeFile(d / "content/pic.png", "picture");
  Json made = rig.post("/api/backup/create");
  ASSERT_EQ(made["ok"], true) << made.dump();
  std::string name = fs::path(std::string(made["file"])).filename().string();
  struct Case {
    const char* label;
    std::string path, body, file, logged;
  } cases[] = {
      {"project", "/api/project?name=made-during-restore", "{}", "projects/made-during-restore.json",
       "WARN Project made-during-restore not saved: "},
      {"autosave", "/api/project?name=_autosave", R"({"a":1})", "projects/_autosave.json", "WARN Project _autosave not saved: "},
      {"upload", "/api/media/upload?name=during.png", "png bytes", "content/during.png", "WARN Media during.png not imported: "},
  };
  Json restored;
  Background restoring{[&] { fs::remove(d / "restore-held"); }};
  restoring.thread = std::thread([&] { restored = rig.post("/api/backup/restore?name=" + name); });
  ASSERT_TRUE(waitUntil([&] { return fs::exists(d / "restore-held"); }));
  const std::string sentence = "A backup is being restored just now, so nothing was saved. Try again when the restore has finished.";
  for (const auto& c : cases) {
    // Each save gets 503 and the sentence with a newline, and the log holds a WARN line ending
    // with that sentence.
    auto [status, body] = rig.save(c.path, c.body);
    EXPECT_EQ(status, 503) << c.label;
    EXPECT_EQ(body, sentence + "\n") << c.label;
    EXPECT_NE(rig.host->log().find(c.logged + sentence), std::string::npos) << c.label;
  }
  fs::remove(d / "restore-held");
  restoring.thread.join();
  // Six files: five projects and the picture.
  EXPECT_EQ(restored, (Json{{"ok", true}, {"files", 6}}));
  for (const auto& c : cases) {
    // The refused saves left nothing behind, and once the restore is over the same saves land and
    // answer "ok".
    EXPECT_FALSE(fs::exists(d / c.file)) << c.label;
    EXPECT_EQ(rig.save(c.path, c.body), (std::pair<int, std::string>{200, "ok"})) << c.label;
    EXPECT_EQ(slurp(d / c.file), c.body) << c.label;
  }
}

// A save already under way when a restore starts is waited for: it lands, and the restore (which leaves files
// it does not hold alone) keeps it.
TEST(Backup, RestoreWaitsForASaveUnderWay) {
  Rig rig;
  rig.start();
  fs::path d = rig.data();
  writeFile(d / "projects/a.json", "A1");
  writeFile(d / "content/c.png", "C1");  // so that the restore swaps the content folder the upload goes to
  Json made = rig.post("/api/backup/create");
  ASSERT_EQ(made["ok"], true) << made.dump();
  std::string name = fs::path(std::string(made["file"])).filename().string();

  std::string body(200000, 'u');
  // A raw connection sends the headers and the first 100,000 of 200,000 body bytes, leaving the
  // upload open in the host.
  RawClient up(rig.host->port());
  ASSERT_TRUE(up.ok());
  ASSERT_TRUE(up.send("POST /api/media/upload?name=slow.png HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(rig.host->port()) +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body.substr(0, 100000)));
  // The upload is under way once its temporary file exists.
  ASSERT_TRUE(waitUntil([&] {
    // The upload's temporary file in content/ starts with "slow.png."; its existence shows the
    // host is receiving the save.
    for (auto& e : fs::directory_iterator(d / "content"))
      if (e.path().filename().string().rfind("slow.png.", 0) == 0) return true;
    return false;
  }));
  Json restored;
  // Closing the connection ends the unfinished upload, so a restore waiting on it can finish and
  // the thread be joined.
  Background restoring{[&] { up.close(); }};
  restoring.thread = std::thread([&] { restored = rig.post("/api/backup/restore?name=" + name); });
  // Only after the restore logs that it waits for the save is the rest of the body sent.
  ASSERT_TRUE(waitUntil([&] { return rig.host->log().find("Restore waits for 1 save(s) under way to finish") != std::string::npos; }));
  ASSERT_TRUE(up.send(body.substr(100000)));
  std::string reply = up.readReply();
  EXPECT_EQ(statusOf(reply), 200) << reply;
  EXPECT_EQ(bodyOf(reply), "ok");
  restoring.thread.join();
  // Two files restored, a.json and c.png; slow.png, not in the archive, is kept whole.
  EXPECT_EQ(restored, (Json{{"ok", true}, {"files", 2}}));
  EXPECT_EQ(slurp(d / "content/slow.png"), body);
}

// A projects or content folder that is a link to a folder elsewhere (a library on another disk) stays that link
// through a restore, and the restore lands in the folder it leads to. A restore killed at its mark or after
// its first swap is finished through the link by the next start.
TEST(Backup, RestoreKeepsLinkedFoldersAndRestoresThroughThem) {
  struct Case {
    const char* label;
    bool projectsLinked, contentLinked;
    int stopAfter;  // 0: not killed; else the step (3 entries, then the mark, then the swaps)
  } cases[] = {
      {"content linked", false, true, 0},
      {"projects linked", true, false, 0},
      {"both linked, killed at the mark", true, true, 4},
      {"both linked, killed after the first swap", true, true, 5},
  };
  // Each case gets its own data folder and library; real[] is where projects and content really
  // live, the library folders when linked, the data folder otherwise.
  for (const auto& c : cases) {
    Rig rig;
    std::string library = makeTempDir("glimmerkin-library-");
    fs::path d = rig.data();
    fs::path real[2] = {d / "projects", d / "content"};
    bool linked[2] = {c.projectsLinked, c.contentLinked};
    const char* names[2] = {"projects", "content"};
    for (int r = 0; r < 2; ++r) {
      if (!linked[r]) continue;
      real[r] = fs::path(library) / (std::string(names[r]) + "-lib");
      fs::create_directories(real[r]);
      fs::create_directory_symlink(real[r], d / names[r]);
    }
    rig.start();
    // A project saved through the route, a file written directly and an upload make the three
    // files the archive holds.
    ASSERT_EQ(rig.save("/api/project?name=show", "S1").first, 200) << c.label;
    writeFile(real[0] / "deep/b.json", "B1");
    ASSERT_EQ(rig.save("/api/media/upload?name=up.png", "U1").first, 200) << c.label;
    EXPECT_EQ(slurp(real[1] / "up.png"), "U1") << c.label;
    Json made = rig.post("/api/backup/create");
    ASSERT_EQ(made["ok"], true) << c.label << made.dump();
    std::string name = fs::path(std::string(made["file"])).filename().string();

    // Changes after the backup: the project edited, b.json removed, the upload changed and an
    // extra file added.
    writeFile(real[0] / "show.json", "S2");
    fs::remove(real[0] / "deep/b.json");
    writeFile(real[1] / "up.png", "U2");
    writeFile(real[1] / "extra.png", "E");
    if (c.stopAfter) {
      rig.start({"GLIMMERKIN_RESTORE_STOP_AFTER=" + std::to_string(c.stopAfter)});
      // A killed host gives no reply; the next start finishes the restore through the links and
      // says so in the log.
      EXPECT_FALSE(rig.post("/api/backup/restore?name=" + name).is_object()) << c.label;
      ASSERT_TRUE(rig.host->waitExit(10s).has_value()) << c.label;
      rig.start();
      EXPECT_NE(rig.host->log().find("Finished an interrupted restore of"), std::string::npos) << c.label;
    } else {
      Json restored = rig.post("/api/backup/restore?name=" + name);
      EXPECT_EQ(restored, (Json{{"ok", true}, {"files", 3}})) << c.label;
    }
    for (int r = 0; r < 2; ++r) {
      // Each linked folder is still a link to the same target, so the restore wrote into the
      // target rather than replacing the link.
      EXPECT_EQ(fs::is_symlink(d / names[r]), linked[r]) << c.label << " " << names[r];
      if (linked[r]) {
        EXPECT_EQ(fs::read_symlink(d / names[r]), real[r]) << c.label;
      }
    }
    // The project and b.json are back, up.png is restored, and extra.png stays because the archive
    // does not hold it.
    EXPECT_EQ(snapshot(real[0]), (Tree{{"show.json", "S1"}, {"deep/b.json", "B1"}})) << c.label;
    EXPECT_EQ(snapshot(real[1]), (Tree{{"up.png", "U1"}, {"extra.png", "E"}})) << c.label;
    // No side folder is left, in the data folder or beside the library.
    for (const auto& folder : {d, fs::path(library)})
      for (auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().rfind(".restore", 0), std::string::npos) << c.label << " " << e.path();
    // New saves still land in the library.
    ASSERT_EQ(rig.save("/api/media/upload?name=after.png", "A").first, 200) << c.label;
    EXPECT_EQ(slurp(real[1] / "after.png"), "A") << c.label;
    // The host stops before its library is removed.
    rig.host.reset();
    fs::remove_all(library);
  }

  // A link that leads nowhere just now (its disk is not plugged in) is refused with a sentence and left as it is.
  Rig rig;
  std::string library = makeTempDir("glimmerkin-library-");
  fs::create_directory_symlink(library, rig.data() / "content");
  rig.start();
  ASSERT_EQ(rig.save("/api/media/upload?name=up.png", "U1").first, 200);
  Json made = rig.post("/api/backup/create");
  ASSERT_EQ(made["ok"], true) << made.dump();
  // Removing the target leaves content/ a link that leads nowhere.
  fs::remove_all(library);
  Json refused = rig.post("/api/backup/restore?name=" + fs::path(std::string(made["file"])).filename().string());
  EXPECT_EQ(refused, (Json{{"ok", false},
                           {"error", "The content folder is a link to a folder that cannot be reached just now (" + library +
                                         "); nothing was restored."}}));
  // The link stays in place and its target is not made again.
  EXPECT_TRUE(fs::is_symlink(rig.data() / "content"));
  EXPECT_FALSE(fs::exists(library));
}

// The diagnostics archive carries what the settings and downloads features know: the key's tail and one row
// per model of the status list. The stored key is hidden in the log whatever its form, not only Google's.
TEST(Diagnostics, ArchiveCarriesTheKeyTailAndModelRowsButNeverTheKey) {
  Rig rig;
  std::string config = makeTempDir("glimmerkin-config-");
  // A temporary config folder and an empty session bus address keep the settings away from the
  // user's own configuration folder and session bus.
  rig.start({"XDG_CONFIG_HOME=" + config, "DBUS_SESSION_BUS_ADDRESS="});
  // A key in no provider's known form, so its redaction must go by the stored key, not by a
  // pattern.
  const std::string key = "sk-not-google-form-0123456789-wxyz";
  int status = 0;
  Json saved = rig.post("/api/settings", Json{{"key", key}, {"model", "gemini-2.5-flash"}}.dump(), {}, &status);
  ASSERT_EQ(status, 200) << saved.dump();
  ASSERT_EQ(saved["keySet"], true);
  rig.post("/api/log", "[control] pasted " + key + " into the wrong box", {{"Content-Type", "text/plain"}});
  Json diag = rig.post("/api/diagnostics");
  ASSERT_EQ(diag["ok"], true) << diag.dump();
  std::string zip = diag["file"];
  auto entries = rig.entries(zip);
  // The tail is "..." plus the key's last four characters.
  EXPECT_EQ(Json::parse(entries["settings-redacted.json"]),
            (Json{{"geminiKeySet", true}, {"geminiKeyTail", "...wxyz"}, {"imageModel", ""}, {"model", "gemini-2.5-flash"}}));
  // The file is pretty-printed, two spaces per level.
  EXPECT_NE(entries["settings-redacted.json"].find("\n  \"geminiKeySet\": true,\n"), std::string::npos);

  Json models = Json::parse(entries["models.json"]);
  Json listed = rig.get("/api/models")["models"];
  ASSERT_TRUE(models.is_array());
  ASSERT_EQ(models.size(), listed.size());
  ASSERT_FALSE(models.empty());
  for (size_t i = 0; i < models.size(); ++i) {
    std::vector<std::string> keys;
    for (auto& [k, v] : models[i].items()) keys.push_back(k);
    // nlohmann's objects iterate keys in sorted order, so this checks that each row has exactly
    // these six fields.
    EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "error", "id", "name", "sha", "state"})) << models[i].dump();
    EXPECT_EQ(models[i]["id"], listed[i]["id"]);
    EXPECT_EQ(models[i]["state"], listed[i]["state"]);
    // The status list calls the size sizeBytes; the archive calls it bytes.
    EXPECT_EQ(models[i]["bytes"], listed[i]["sizeBytes"]);
  }

  std::string log = entries["glimmerkin.log"];
  // A line sent by the page is prefixed "[ui] ", and the key inside it is replaced.
  EXPECT_NE(log.find("[ui] [control] pasted [key hidden] into the wrong box"), std::string::npos);
  EXPECT_EQ(slurp(zip).find(key), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
  fs::remove_all(config);
}

// Lines of 40,000 characters in the log, each in one of the forms the redactor rewrites, neither end the
// program nor reach the archive in clear; a line grown past the cap by escaping is cut with a note.
TEST(Diagnostics, LongLogLinesAreRedactedAndCut) {
  Rig rig;
  rig.start();
  // Each case sends a marker followed by 40,000 'a', one for each form the redactor rewrites.
  const std::string run(40000, 'a');
  struct Case {
    std::string sent, kept;
  } cases[] = {
      {"x token=" + run, "x token=[hidden]"},
      {"x /p/" + run, "x /p/[hidden]"},
      {"x AIza" + run, "x AIza[hidden]"},
      {"x x-goog-api-key: " + run, "x x-goog-api-key: [hidden]"},
  };
  for (const auto& c : cases) rig.post("/api/log", c.sent, {{"Content-Type", "text/plain"}});
  // 20,000 control bytes, each later escaped as four characters.
  rig.post("/api/log", std::string(20000, '\x01'), {{"Content-Type", "text/plain"}});
  Json diag = rig.post("/api/diagnostics");
  ASSERT_EQ(diag["ok"], true) << diag.dump();
  // The host survives the long lines.
  EXPECT_TRUE(rig.host->running());
  std::string log = rig.entries(diag["file"])["glimmerkin.log"];
  for (const auto& c : cases) EXPECT_NE(log.find("[ui] " + c.kept + "\n"), std::string::npos) << c.kept;
  // No run of 1000 'a' survives, so all four long values were hidden whole.
  EXPECT_EQ(log.find(std::string(1000, 'a')), std::string::npos);
  // "[ui] " and 20,000 control characters escaped as \x01 make 80,005 bytes; 65,600 are kept.
  size_t at = log.find("[ui] \\x01\\x01");
  ASSERT_NE(at, std::string::npos);
  std::string line = log.substr(at, log.find('\n', at) - at);
  // The kept part after "[ui] " is 65,595 bytes: at four bytes per escape, 16,398 whole "\x01" and
  // three bytes of the next, so the cut may fall inside an escape.
  EXPECT_EQ(line, "[ui] " + [] {
    std::string s;
    while (s.size() < 65600 - 5) s += "\\x01";
    return s.substr(0, 65600 - 5);
  }() + " [... 14405 more bytes of this line not logged]");
}

// The system report reads the journal six seconds after start. A line of 40,000 characters there (any program
// of the user can write one) is read without harm, and an event after it is still reported.
TEST(TelemetryAndReport, AJournalLineOfFortyThousandCharactersIsReadSafely) {
  Rig rig;
  // The fake journal prints a 40,000-character line from some program, then a kernel out-of-memory
  // event.
  fakeProgram(rig.fakes, "journalctl",
              "printf '2026-12-17T20:00:01+0000 vm someapp[123]: '; head -c 40000 /dev/zero | tr '\\0' a; echo\n"
              "echo '2026-12-17T19:00:00+0000 vm kernel: Out of memory: Killed process 4242 (chromium)'");
  rig.start();
  // The report reads the journal six seconds after start, so up to 40 s is allowed.
  ASSERT_TRUE(waitUntil([&] { return rig.host->log().find("crash/driver events in the last 48 hours") != std::string::npos; }, 40s))
      << rig.host->log();
  EXPECT_TRUE(rig.host->running());
  std::string report = slurp(rig.data() / "system-report.txt");
  // The event appears as its time stamp, the source and the message separated by two spaces,
  // without the host name.
  EXPECT_NE(report.find("2026-12-17T19:00:00+0000  kernel  Out of memory: Killed process 4242 (chromium)"), std::string::npos);
}
