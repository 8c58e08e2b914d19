// GPU readings, the recorder's log cadence, hardware tables on fixture trees, the system report with fake
// programs on PATH, the log redactor and the stray-items note. No running program needed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/pattern.h"
#include "fake_files.h"
#include "host_process.h"
#include "maintenance/backup.h"
#include "maintenance/sysreport.h"
#include "maintenance/telemetry.h"
#include "platform/hardware.h"

namespace fs = std::filesystem;
using namespace testfiles;
using namespace std::chrono_literals;

namespace {

// Points PATH at a folder of fakes (plus the shell's own tools) for the life of the object.
struct FakePath {
  std::string dir = makeTempDir("glimmerkin-fakes-");
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  FakePath() { setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1); }
  ~FakePath() {
    setenv("PATH", old.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const char* kLine = "NVIDIA GeForce RTX 3060, 552.22, 2048, 12288, 54, 35.71, 7, 1740, 0x0000000000000000";

}  // namespace

TEST(Smi, ParsesTheNineFieldLine) {
  struct Case {
    std::string out;
    bool ok;
    int used, total, temp;
    double power;
    int util, clock;
    std::string error;
  } cases[] = {
      {std::string(kLine) + "\n", true, 2048, 12288, 54, 35.71, 7, 1740, ""},
      {"A, 1, 2048, 12288, 54, [N/A], 7, 1740, 0x0\n", true, 2048, 12288, 54, 0, 7, 1740, ""},
      {std::string(kLine) + "\nNVIDIA Second Card, 552.22, 1, 2, 3, 4, 5, 6, 0x0\n", true, 2048, 12288, 54, 35.71, 7, 1740, ""},
      {"A, 1, 2048, 12288, 54, 35.71, 7, 1740\n", false, 0, 0, 0, 0, 0, 0,
       "unreadable nvidia-smi answer: \"A, 1, 2048, 12288, 54, 35.71, 7, 1740\""},
      {"", false, 0, 0, 0, 0, 0, 0, "unreadable nvidia-smi answer: \"\""},
  };
  for (const auto& c : cases) {
    auto r = parseSmi(c.out);
    ASSERT_EQ(r.ok(), c.ok) << c.out;
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    EXPECT_EQ(r->usedMB, c.used);
    EXPECT_EQ(r->totalMB, c.total);
    EXPECT_EQ(r->tempC, c.temp);
    EXPECT_DOUBLE_EQ(r->powerW, c.power);
    EXPECT_EQ(r->util, c.util);
    EXPECT_EQ(r->clockMHz, c.clock);
  }
  auto first = parseSmi(kLine);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->name, "NVIDIA GeForce RTX 3060");
  std::string row = smiCsvRow(*first);
  EXPECT_EQ(row.substr(8), ",2048,12288,54,35.7,7,1740,0x0000000000000000");
  Json j = sampleJson(*first, first->at + 42s);
  EXPECT_EQ(j["ageSec"], 42);
  EXPECT_EQ(j["name"], "NVIDIA GeForce RTX 3060");
  Json none = sampleJson(GpuSample{}, std::chrono::system_clock::now());
  EXPECT_EQ(none["ok"], false);
  EXPECT_FALSE(none.contains("name"));
  EXPECT_EQ(none["totalMB"], 0);
}

TEST(Smi, FakeProgramsOnPath) {
  FakePath path;
  fs::path d = path.dir;
  // The usual nine-field line.
  fakeProgram(d, "smi-good", std::string("echo '") + kLine + "'");
  auto good = smiOnce((d / "smi-good").string());
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->totalMB, 12288);

  // A newer driver refuses the old throttle field name: asked again once with the new one.
  fakeProgram(d, "smi-new",
              "echo \"$@\" >> \"$(dirname \"$0\")/smi-new.args\"\n"
              "case \"$*\" in *clocks_throttle_reasons*) echo 'Field \"clocks_throttle_reasons.active\" is not a valid "
              "field to query.'; exit 2;; esac\n"
              "echo 'Card, 570.1, 1, 2, 3, 4, 5, 6, 0x1'");
  auto renamed = smiOnce((d / "smi-new").string());
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed->throttle, "0x1");
  std::string args = slurp(d / "smi-new.args");
  EXPECT_NE(args.find("clocks_throttle_reasons.active"), std::string::npos);
  EXPECT_NE(args.find("clocks_event_reasons.active"), std::string::npos);

  fakeProgram(d, "smi-fail", "exit 3");
  auto failed = smiOnce((d / "smi-fail").string());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("exit status 3"), std::string::npos);

  // A hung nvidia-smi is killed at 6 seconds.
  fakeProgram(d, "smi-hang", "sleep 20");
  auto t0 = std::chrono::steady_clock::now();
  auto hung = smiOnce((d / "smi-hang").string());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(hung.ok());
  EXPECT_GE(took, 5900ms);
  EXPECT_LT(took, 15s);
}

namespace {

// Drives the recorder through a list of readings without waiting.
struct RecorderRun {
  std::vector<std::string> lines;
  std::vector<GpuSample> published;
  std::string csv, csvText, prevText;

  void run(std::deque<Result<GpuSample>> readings, uint64_t rotateBytes = 4 * 1024 * 1024) {
    std::string dir = makeTempDir();
    csv = dir + "/gpu-telemetry.log";
    Recorder rec;
    rec.csvPath = csv;
    rec.rotateBytes = rotateBytes;
    auto queue = std::make_shared<std::deque<Result<GpuSample>>>(std::move(readings));
    rec.read = [queue] {
      auto r = queue->front();
      queue->pop_front();
      return r;
    };
    rec.wait = [queue] { return !queue->empty(); };
    rec.log = [this](const std::string& l) { lines.push_back(l); };
    rec.publish = [this](const GpuSample& s) { published.push_back(s); };
    rec.run();
    csvText = slurp(csv);
    prevText = slurp(csv + ".prev");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<size_t> indexesOf(const std::string& prefix) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) out.push_back(i);
    return out;
  }
  size_t count(const std::string& prefix) const { return indexesOf(prefix).size(); }
};

GpuSample reading(int used, int total) {
  GpuSample s;
  s.ok = true;
  s.name = "Card";
  s.driver = "1";
  s.usedMB = used;
  s.totalMB = total;
  s.at = std::chrono::system_clock::now();
  return s;
}

}  // namespace

TEST(Recorder, MemoryWarningEverySixthReadingAndNoneAtExactlyNinetyPercent) {
  RecorderRun full;
  std::deque<Result<GpuSample>> readings;
  for (int i = 0; i < 14; ++i) readings.push_back(reading(11100, 12288));
  full.run(readings);
  ASSERT_EQ(full.count("WARN GPU video memory"), 3u);  // readings 1, 7, 13
  EXPECT_EQ(full.lines[full.indexesOf("WARN GPU video memory")[0]], "WARN GPU video memory is 90% full (11100 of 12288 MB)");
  EXPECT_EQ(full.count("GPU: Card, driver 1, 12288 MB video memory"), 1u);
  EXPECT_EQ(full.count("GPU: 11100/12288 MB"), 2u);  // readings 1 and 13

  RecorderRun exact;
  std::deque<Result<GpuSample>> ninety;
  for (int i = 0; i < 8; ++i) ninety.push_back(reading(9000, 10000));
  exact.run(ninety);
  EXPECT_EQ(exact.count("WARN GPU video memory"), 0u);
  EXPECT_EQ(exact.published.size(), 8u);

  std::string csv = full.csvText;
  EXPECT_EQ(csv.rfind("time,used_MB,total_MB,temp_C,power_W,util_pct,clock_MHz,throttle_reasons\r\n", 0), 0u);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 15);
}

TEST(Recorder, FailureWarningsAtOneSixtyAndOneHundredTwenty) {
  RecorderRun run;
  std::deque<Result<GpuSample>> readings;
  readings.push_back(reading(1, 10));
  for (int i = 0; i < 120; ++i) readings.push_back(Result<GpuSample>(makeError("no answer")));
  run.run(readings);
  auto warns = run.indexesOf("WARN GPU telemetry read failed");
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_EQ(run.lines[warns[0]], "WARN GPU telemetry read failed (1 in a row): no answer");
  EXPECT_EQ(run.lines[warns[1]], "WARN GPU telemetry read failed (60 in a row): no answer");
  EXPECT_EQ(run.lines[warns[2]], "WARN GPU telemetry read failed (120 in a row): no answer");
  // Failures never replace the last good reading: it stays, getting older.
  ASSERT_EQ(run.published.size(), 1u);
}

TEST(Recorder, RotatesPastItsSizeAndContinuesWithoutAHeader) {
  RecorderRun run;
  std::deque<Result<GpuSample>> readings;
  for (int i = 0; i < 10; ++i) readings.push_back(reading(1, 10));
  run.run(readings, 200);
  std::string prev = run.prevText, cur = run.csvText;
  EXPECT_EQ(prev.rfind("time,", 0), 0u);
  EXPECT_GT(prev.size(), 200u);
  EXPECT_EQ(cur.find("time,"), std::string::npos);
  EXPECT_FALSE(cur.empty());
}

TEST(Hardware, SysfsReadersOnAFixtureTree) {
  std::string root = makeTempDir();
  fs::path r = root;
  fs::path dev = r / "sys/class/drm/card1/device";
  writeFile(r / "sys/class/drm/card0-DP-1/status", "connected");
  writeFile(dev / "gpu_busy_percent", "37\n");
  writeFile(dev / "mem_info_vram_total", std::to_string(8192ULL * 1024 * 1024));
  writeFile(dev / "mem_info_vram_used", std::to_string(1024ULL * 1024 * 1024));
  writeFile(dev / "uevent", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n");
  writeFile(dev / "pp_dpm_sclk", "0: 500Mhz\n1: 2100Mhz *\n");
  writeFile(dev / "hwmon/hwmon4/temp1_input", "61000\n");
  writeFile(dev / "hwmon/hwmon4/power1_average", "87500000\n");
  writeFile(r / "sys/module/amdgpu/version", "6.1.0\n");
  writeFile(r / "sys/module/amdgpu/parameters/lockup_timeout", "10000\n");
  writeFile(r / "sys/module/amdgpu/parameters/gpu_recovery", "-1\n");
  writeFile(r / "sys/class/dmi/id/sys_vendor", "LENOVO\n");
  writeFile(r / "sys/class/dmi/id/product_name", "21A0\n");
  writeFile(r / "sys/class/dmi/id/product_version", "ThinkPad P14s Gen 2\n");
  writeFile(r / "sys/class/power_supply/BAT0/type", "Battery\n");
  writeFile(r / "sys/class/power_supply/BAT0/status", "Charging\n");
  writeFile(r / "sys/class/power_supply/BAT0/capacity", "81\n");
  writeFile(r / "sys/class/power_supply/hid-mouse/type", "Battery\n");
  writeFile(r / "sys/class/power_supply/hid-mouse/scope", "Device\n");
  writeFile(r / "sys/class/power_supply/AC/type", "Mains\n");
  writeFile(r / "sys/class/power_supply/AC/online", "1\n");

  auto card = readSysfsCard(root);
  ASSERT_TRUE(card.ok()) << card.error();
  EXPECT_EQ(card->name, "amdgpu 0000:03:00.0");
  EXPECT_EQ(card->driver, "6.1.0");
  EXPECT_EQ(card->util, 37);
  EXPECT_EQ(card->totalMB, 8192);
  EXPECT_EQ(card->usedMB, 1024);
  EXPECT_EQ(card->tempC, 61);
  EXPECT_DOUBLE_EQ(card->powerW, 87.5);
  EXPECT_EQ(card->clockMHz, 2100);

  MachineInfo m = readMachine(root);
  EXPECT_EQ(m.vendor, "LENOVO");
  EXPECT_EQ(m.model, "ThinkPad P14s Gen 2 (21A0)");
  auto bats = readBatteries(root);
  ASSERT_EQ(bats.size(), 1u);
  EXPECT_EQ(bats[0].name, "BAT0");
  EXPECT_EQ(bats[0].capacity, 81);
  EXPECT_TRUE(onMains(root));
  EXPECT_EQ(*moduleParameter("amdgpu", "gpu_recovery", root), "-1");
  EXPECT_FALSE(moduleParameter("i915", "reset", root).ok());

  std::string empty = makeTempDir();
  EXPECT_FALSE(readSysfsCard(empty).ok());
  EXPECT_TRUE(readBatteries(empty).empty());
  fs::remove_all(root);
  fs::remove_all(empty);
}

TEST(SystemReport, JournalLinesBecomeEventsAndNotesDoNot) {
  std::string kernel =
      "-- Journal begins at Mon 2026-12-14 10:00:00 CET, ends at Tue 2026-12-15 10:00:00 CET. --\n"
      "2026-12-15T09:59:01+0100 pc kernel: amdgpu 0000:03:00.0: amdgpu: GPU reset begin!\n"
      "2026-12-15T09:58:00+0100 pc kernel: usb 1-1: new high-speed USB device\n"
      "2026-12-15T09:57:00+0100 pc kernel: [drm:amdgpu_job_timedout] *ERROR* ring gfx_0.0.0 timeout, signaled seq=1\n"
      "2026-12-15T09:56:00+0100 pc kernel: mce: [Hardware Error]: Machine check events logged\n"
      "Hint: You are currently not seeing messages from other users and the system.\n";
  auto events = eventSummary(kernel, {R"(gpu reset)", R"(ring \S+ timeout)", R"(hardware error)"}, false);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "2026-12-15T09:59:01+0100  kernel  amdgpu 0000:03:00.0: amdgpu: GPU reset begin!");
  EXPECT_EQ(events[2].substr(0, 34), "2026-12-15T09:56:00+0100  kernel  ");

  EXPECT_TRUE(eventSummary("-- No entries --\n", {"."}, true).empty());
  EXPECT_TRUE(eventSummary("No journal files were found.\n", {"."}, true).empty());

  // Newest first: the line after a boot separator ends the boot before; without "Journal stopped" it was unclean.
  std::string system =
      "2026-12-15T09:00:03+0100 pc systemd[1]: Started Session 2.\n"
      "-- Boot 1111 --\n"
      "2026-12-15T08:00:00+0100 pc kernel: something ordinary\n"
      "2026-12-15T07:59:00+0100 pc kernel: Out of memory: Killed process 4242 (chromium)\n"
      "-- Boot 2222 --\n"
      "2026-12-14T22:00:00+0100 pc systemd-journald[300]: Journal stopped\n";
  auto sys = eventSummary(system, {R"(out of memory)"}, true);
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_NE(sys[0].find("2026-12-15T08:00:00+0100  journal  the session ending here stopped without an orderly shutdown"),
            std::string::npos);
  EXPECT_EQ(sys[1], "2026-12-15T07:59:00+0100  kernel  Out of memory: Killed process 4242 (chromium)");

  std::string many;
  for (int i = 0; i < 30; ++i) many += "2026-12-15T09:00:00+0100 pc kernel: BUG: oops number " + std::to_string(i) + "\n";
  EXPECT_EQ(eventSummary(many, {R"(\bbug:)"}, false).size(), 15u);
}

TEST(SystemReport, DisplayControllersFromLspci) {
  std::string lspci =
      "Slot:\t00:02.0\nClass:\tVGA compatible controller [0300]\nVendor:\tIntel Corporation [8086]\n"
      "Device:\tAlder Lake-P GT2 [46a6]\nDriver:\ti915\nModule:\ti915\n\n"
      "Slot:\t00:1f.3\nClass:\tAudio device [0403]\nVendor:\tIntel Corporation [8086]\nDevice:\tAudio [51c8]\n\n"
      "Slot:\t01:00.0\nClass:\t3D controller [0302]\nVendor:\tNVIDIA Corporation [10de]\nDevice:\tGA107M [25a2]\n";
  auto a = displayAdapters(lspci);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], "Intel Corporation [8086] Alder Lake-P GT2 [46a6] | i915 | 00:02.0");
  EXPECT_EQ(a[1], "NVIDIA Corporation [10de] GA107M [25a2] | no driver in use | 01:00.0");
}

TEST(SystemReport, EachProgramWorkingFailingHangingOrMissing) {
  std::string root = makeTempDir();
  writeFile(fs::path(root) / "sys/class/dmi/id/sys_vendor", "Dell Inc.\n");
  writeFile(fs::path(root) / "sys/class/dmi/id/product_name", "XPS 15 9520\n");
  writeFile(fs::path(root) / "sys/module/i915/parameters/reset", "2\n");
  writeFile(fs::path(root) / "sys/module/i915/parameters/enable_hangcheck", "Y\n");
  ReportOptions opts{root, 2s, 2s, 2s};
  auto sectionOf = [](const std::string& text, const std::string& title) {
    size_t at = text.find("== " + title);
    if (at == std::string::npos) return std::string("(missing section)");
    size_t body = text.find("\r\n", at) + 2;
    return text.substr(body, text.find("\r\n\r\n", body) - body);
  };

  {  // all present and answering
    FakePath path;
    fakeProgram(path.dir, "lspci", "printf 'Slot:\\t00:02.0\\nClass:\\tVGA compatible controller [0300]\\nVendor:\\tIntel\\n"
                                   "Device:\\tUHD\\nDriver:\\ti915\\n'");
    fakeProgram(path.dir, "powerprofilesctl", "echo balanced");
    fakeProgram(path.dir, "journalctl",
                "case \"$*\" in *-k*) echo '2026-12-15T09:00:00+0100 pc kernel: i915 0000:00:02.0: [drm] GPU HANG: ecode 12';;"
                " *) echo '2026-12-15T09:00:00+0100 pc systemd-coredump[9]: Process 77 (chromium) dumped core.';; esac");
    SystemReport rep = buildSystemReport(opts);
    EXPECT_EQ(sectionOf(rep.text, "Graphics adapters"), "Intel UHD | i915 | 00:02.0");
    EXPECT_EQ(sectionOf(rep.text, "Computer and power"), "Dell Inc. XPS 15 9520 | battery: none\r\nPower profile: balanced");
    EXPECT_NE(sectionOf(rep.text, "GPU driver hang settings").find("i915 reset: 2"), std::string::npos);
    EXPECT_NE(sectionOf(rep.text, "Kernel events").find("GPU HANG"), std::string::npos);
    EXPECT_NE(sectionOf(rep.text, "System events").find("dumped core"), std::string::npos);
    ASSERT_FALSE(rep.lines.empty());
    EXPECT_EQ(rep.lines.front(), "SYSTEM: graphics: Intel UHD | i915 | 00:02.0");
    EXPECT_EQ(rep.lines.back(), "SYSTEM: 2 crash/driver events in the last 48 hours; full text in system-report.txt");
  }
  {  // each failing silently
    FakePath path;
    for (const char* p : {"lspci", "powerprofilesctl", "journalctl"}) fakeProgram(path.dir, p, "exit 1");
    SystemReport rep = buildSystemReport(opts);
    EXPECT_EQ(sectionOf(rep.text, "Graphics adapters"), "(failed: exit status 1)");
    EXPECT_NE(sectionOf(rep.text, "Computer and power").find("Power profile: (failed: exit status 1)"), std::string::npos);
    EXPECT_EQ(sectionOf(rep.text, "Kernel events"), "(failed: exit status 1)");
  }
  {  // each hanging: killed at its time-out
    FakePath path;
    for (const char* p : {"lspci", "powerprofilesctl", "journalctl"}) fakeProgram(path.dir, p, "sleep 30");
    auto t0 = std::chrono::steady_clock::now();
    SystemReport rep = buildSystemReport(opts);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_EQ(sectionOf(rep.text, "Graphics adapters"), "(failed: no answer within 2 seconds)");
    EXPECT_EQ(sectionOf(rep.text, "System events"), "(failed: no answer within 2 seconds)");
  }
  {  // missing, and a journal without files
    FakePath path;
    fakeProgram(path.dir, "journalctl", "echo 'No journal files were found.'\necho '-- No entries --'");
    SystemReport rep = buildSystemReport(opts);
    EXPECT_EQ(sectionOf(rep.text, "Graphics adapters"), "not applicable on this system");
    EXPECT_NE(sectionOf(rep.text, "Computer and power").find("Power profile: not applicable on this system"), std::string::npos);
    EXPECT_EQ(sectionOf(rep.text, "Kernel events"), "(no matching events)\r\nNo journal files were found.");
    EXPECT_NE(rep.lines.back().find("SYSTEM: no GPU hang"), std::string::npos);
  }
  fs::remove_all(root);
}

TEST(Diagnostics, RedactorHidesTokensAndKeys) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Phone opened https://192.168.1.5:8443/p/Ab3dE6gH9k/cam", "Phone opened https://192.168.1.5:8443/p/[hidden]/cam"},
      {"key AIzaSyA1234567890abcdefghijklmnopqrstuv used", "key AIza[hidden] used"},
      {"GET /x?key=secret123&alt=json", "GET /x?key=[hidden]&alt=json"},
      {"callback token=abc.def ok", "callback token=[hidden] ok"},
      {"x-goog-api-key: s3cr3t", "x-goog-api-key: [hidden]"},
      {"\"X-Goog-Api-Key\":\"s3cr3t\"", "\"X-Goog-Api-Key\":\"[hidden]\""},
      {"plain line with monkey=1", "plain line with monkey=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactLog(c.in), c.out) << c.in;
}

// A run of 40,000 characters after each form the redactor knows: libstdc++'s regex engine recursed once per
// character here and ended the program; the scan replaces the whole run.
TEST(Diagnostics, RedactorOnLinesOfFortyThousandCharacters) {
  const std::string run(40000, 'a');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x token=" + run + " end", "x token=[hidden] end"},
      {"x key=" + run + "&alt=json", "x key=[hidden]&alt=json"},
      {"x /p/" + run + "/cam", "x /p/[hidden]/cam"},
      {"x AIza" + run, "x AIza[hidden]"},
      {"x x-goog-api-key: " + run, "x x-goog-api-key: [hidden]"},
      {"x monkey=" + run, "x monkey=" + run},
      {run, run},
  };
  for (const auto& c : cases) EXPECT_EQ(redactLog(c.in), c.out) << c.in.substr(0, 20);
}

// Journal lines of 40,000 characters (journald keeps up to 48 KiB per line): read without harm, and judged on
// their first 4,096 characters, which is more than the report ever shows of one.
TEST(SystemReport, JournalLinesOfFortyThousandCharacters) {
  const std::string run(40000, 'a');
  const std::string head = "2026-12-17T20:00:01+0000 vm ";
  struct Case {
    const char* label;
    std::string line;
    std::vector<std::string> patterns;
    bool event;
  } cases[] = {
      {"ordinary long message", head + "someapp[123]: " + run, {R"(amdgpu.*(timeout|gpu reset|hang|fault))", R"(\boops\b)"}, false},
      {"event words first", head + "kernel: amdgpu: GPU reset begin " + run, {R"(amdgpu.*(timeout|gpu reset|hang|fault))"}, true},
      {"event words past the first 4,096", head + "kernel: amdgpu " + run + " timeout", {R"(amdgpu.*(timeout|gpu reset|hang|fault))"}, false},
      {"a long source", head + run + ": Out of memory", {R"(out of memory)"}, false},
      {"no colon at all", head + run, {"."}, false},
  };
  for (const auto& c : cases) {
    auto events = eventSummary(c.line + "\n", c.patterns, false);
    ASSERT_EQ(events.size(), c.event ? 1u : 0u) << c.label;
    if (c.event) {
      EXPECT_EQ(events[0].rfind("2026-12-17T20:00:01+0000  kernel  amdgpu: GPU reset begin aaa", 0), 0u) << c.label;
      EXPECT_EQ(events[0].size(), std::string("2026-12-17T20:00:01+0000  kernel  ").size() + 220) << c.label;
    }
  }
}

// The pattern search the journal scan uses, against what the regular expressions it replaced matched.
TEST(Pattern, MatchesAsTheRegularExpressionsDid) {
  struct Case {
    std::string pattern, text;
    bool found;
  } cases[] = {
      {"gpu hang", "[drm] GPU HANG: ecode", true},
      {"gpu hang", "gpu  hang", false},
      {R"(ring \S+ timeout)", "ring gfx_0.0.0 timeout, signaled", true},
      {R"(ring \S+ timeout)", "ring  timeout", false},
      {R"(ring \S+ timeout)", "ring a b timeout", false},
      {R"(amdgpu.*(timeout|gpu reset|hang|fault))", "amdgpu 0000:03:00.0: amdgpu: GPU reset begin!", true},
      {R"(amdgpu.*(timeout|gpu reset|hang|fault))", "amdgpu: page FAULT", true},
      {R"(amdgpu.*(timeout|gpu reset|hang|fault))", "timeout before amdgpu", false},
      {R"(\boops\b)", "kernel: Oops: 0002", true},
      {R"(\boops\b)", "whoops", false},
      {R"(\boops\b)", "oopsie", false},
      {R"(\bbug:)", "BUG: unable to handle", true},
      {R"(\bbug:)", "debug: fine", false},
      {R"(\bedac\b.*error)", "EDAC MC0: 1 CE error", true},
      {R"(\bedac\b.*error)", "edacs error", false},
      {R"(aer:.*error)", "pcieport: AER: Corrected error received", true},
      {R"(nvrm: xid)", "NVRM: Xid (PCI:0000:01:00): 79", true},
      {R"(systemd-oomd.*killed)", "systemd-oomd[1]: Killed /user.slice", true},
      {"oom-kill", "oom-kill:constraint=CONSTRAINT_NONE", true},
      {".", "x", true},
      {".", "", false},
      {"a?b+c*", "xbbb", true},
      {"(x|)y", "y", true},
      {R"(\d\d:\d\d)", "at 12:34", true},
      {R"(a\.b)", "a-b", false},
      {R"(a\.b)", "a.b", true},
  };
  for (const auto& c : cases) {
    auto p = Pattern::make(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->foundIn(c.text), c.found) << c.pattern << " in \"" << c.text << "\"";
  }
  for (const char* refused : {"[ab]", "a{2}", "^a", "a$", "*a", "(a", "a)", "a\\", "\\w"})
    EXPECT_FALSE(Pattern::make(refused)) << refused;
  // A text of a million characters and a pattern that would have every regex engine backtrack.
  auto p = Pattern::make("(a|aa)*b");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->foundIn(std::string(1000000, 'a')));
  EXPECT_TRUE(p->foundIn(std::string(1000000, 'a') + "b"));
}

TEST(StrayItems, ExactNamesAndLowerCasePrefixes) {
  auto stray = strayItems({"projects", "Settings.json", "GLIMMERKIN-old.exe", "diagnostics-20261214-1.zip", "zeta", "alpha",
                           "settings.json", "glimmerkin.prev1.log"});
  EXPECT_EQ(stray, (std::vector<std::string>{"Settings.json", "alpha", "zeta"}));
}
