/*
 * Reads the graphics card every five seconds and keeps a rolling CSV record of it.
 * startGPUTelemetry picks the reading source: nvidia-smi when findSmi finds it, otherwise the
 * sysfs card, otherwise nothing. It then fills a Recorder's hooks and runs Recorder::run as a
 * background task. Each good reading is stored in gLatest under gSampleMutex, where latestSample
 * and the /api/gpu route read it, and is appended as a row to gpu-telemetry.log. The nvidia-smi
 * field used for the throttle column is shared state that smiOnce may switch once per session.
 */
#include "maintenance/telemetry.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app.h"
#include "base/files.h"
#include "base/log.h"
#include "core/tasks.h"
#include "base/text.h"
#include "platform/fsops.h"
#include "platform/hardware.h"
#include "platform/probes.h"
#include "platform/process.h"

namespace {

// Guards gLatest, which the publish hook writes from the recorder task and latestSample reads from
// the HTTP route.
std::mutex gSampleMutex;
GpuSample gLatest;

// The trailing comma lets runSmi append the throttle field as the ninth name. Eight names here
// plus that one give the nine fields parseSmi requires.
constexpr const char* kQueryFields =
    "name,driver_version,memory.used,memory.total,temperature.gpu,power.draw,utilization.gpu,clocks.gr,";
// Written once each time run opens the file; its columns follow the order smiCsvRow prints.
constexpr const char* kCsvHeader = "time,used_MB,total_MB,temp_C,power_W,util_pct,clock_MHz,throttle_reasons\r\n";

// The integer before any ".", 0 when there is none ("[N/A]", "").
int leadingInt(const std::string& s) {
  // Parses an optional '-' and then up to 12 digits, stopping at the first non-digit. For example
  // "1234.56" gives 1234, "-7" gives -7, and "[N/A]" gives 0 because no digit was read.
  size_t i = 0;
  bool neg = !s.empty() && s[0] == '-';
  if (neg) i = 1;
  long long v = 0;
  size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 12; ++i, ++digits) v = v * 10 + (s[i] - '0');
  if (digits == 0) return 0;
  return static_cast<int>(neg ? -v : v);
}

// strtod reads the leading number. The result is 0 when nothing was parsed (as with "[N/A]") or
// when the value is NaN, the only value for which v != v.
double decimal(const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || v != v) return 0;
  return v;
}

// Makes raw tool output printable on one log line: quotes and backslashes are escaped, and other
// control bytes become \xNN (byte 7 becomes "\x07").
std::string quotedText(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20) out += strf("\\x%02x", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

// Starts with the older field name and is switched at most once, by smiOnce, after the newer name
// works. It is read and written only under gFieldMutex.
std::string gThrottleField = "clocks_throttle_reasons.active";
std::mutex gFieldMutex;

// Joins stdout and stderr into the error text so smiOnce can look in it for the rejected field
// name. A non-zero exit with no output yields just "nvidia-smi failed (exit status N)".
Result<std::string> runSmi(const std::string& smi, const std::string& field) {
  auto run = runProcess({smi, std::string("--query-gpu=") + kQueryFields + field, "--format=csv,noheader,nounits"},
                        std::chrono::seconds(6), "", 1024 * 1024);
  if (!run) return run.failure();
  if (run->timedOut) return makeError("nvidia-smi gave no answer within 6 seconds");
  if (run->exitCode != 0) {
    std::string text = trimSpace(run->out + run->err);
    return makeError(strf("nvidia-smi failed (exit status %d)%s%s", run->exitCode, text.empty() ? "" : ": ", text.c_str()));
  }
  return run->out;
}

}  // namespace

// ageSec stays 0 for a reading that is not ok and when `now` is not after `at`, so a clock stepped
// backwards never gives a negative age.
Json sampleJson(const GpuSample& s, std::chrono::system_clock::time_point now) {
  Json j{{"ok", s.ok}};
  if (!s.name.empty()) j["name"] = s.name;
  if (!s.driver.empty()) j["driver"] = s.driver;
  j["usedMB"] = s.usedMB;
  j["totalMB"] = s.totalMB;
  j["tempC"] = s.tempC;
  j["powerW"] = s.powerW;
  j["util"] = s.util;
  j["clockMHz"] = s.clockMHz;
  if (!s.throttle.empty()) j["throttle"] = s.throttle;
  long long age = 0;
  if (s.ok && now > s.at) age = std::chrono::duration_cast<std::chrono::seconds>(now - s.at).count();
  j["ageSec"] = age;
  return j;
}

// Only the first line is read, so with several cards only the first one is sampled. Fields split
// at every comma and are trimmed; any beyond the ninth are ignored.
Result<GpuSample> parseSmi(std::string_view output) {
  std::string trimmed = trimSpace(output);
  std::string line = trimmed.substr(0, trimmed.find('\n'));
  std::vector<std::string> f;
  size_t pos = 0;
  for (;;) {
    size_t comma = line.find(',', pos);
    f.push_back(trimSpace(std::string_view(line).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (f.size() < 9) return makeError("unreadable nvidia-smi answer: " + quotedText(trimmed));
  GpuSample s;
  s.ok = true;
  s.name = f[0];
  s.driver = f[1];
  s.usedMB = leadingInt(f[2]);
  s.totalMB = leadingInt(f[3]);
  s.tempC = leadingInt(f[4]);
  s.powerW = decimal(f[5]);
  s.util = leadingInt(f[6]);
  s.clockMHz = leadingInt(f[7]);
  s.throttle = f[8];
  s.at = std::chrono::system_clock::now();
  return s;
}

// Only the local time of day is written, with no date; power is printed with one decimal.
std::string smiCsvRow(const GpuSample& s) {
  std::time_t t = std::chrono::system_clock::to_time_t(s.at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char hms[16];
  std::strftime(hms, sizeof hms, "%H:%M:%S", &tm);
  return strf("%s,%d,%d,%d,%.1f,%d,%d,%s", hms, s.usedMB, s.totalMB, s.tempC, s.powerW, s.util, s.clockMHz,
              s.throttle.c_str());
}

// The field name is copied under the lock and the lock released before the process runs, so a slow
// nvidia-smi never blocks other holders of gFieldMutex.
Result<GpuSample> smiOnce(const std::string& smi) {
  std::string field;
  {
    std::lock_guard lock(gFieldMutex);
    field = gThrottleField;
  }
  auto out = runSmi(smi, field);
  // Drivers from 535 on call the field clocks_event_reasons and may refuse the old name.
  if (!out && field == "clocks_throttle_reasons.active" && out.error().find("clocks_throttle_reasons") != std::string::npos) {
    // The retry happens only when the old name was in use and the error text names it. The newer
    // name is stored only if the retry succeeds, and either way the retry's result replaces the
    // first one.
    auto again = runSmi(smi, "clocks_event_reasons.active");
    if (again) {
      std::lock_guard lock(gFieldMutex);
      gThrottleField = "clocks_event_reasons.active";
    }
    out = std::move(again);
  }
  if (!out) return out.failure();
  return parseSmi(*out);
}

// With the five-second wait, a failure is logged on the 1st, 60th, 120th… in a row, which is about
// every five minutes. For good readings, the card line appears once, the summary every 12th (about
// each minute), and the memory warning at most every 6th (about every 30 seconds).
void Recorder::run() {
  FILE* f = std::fopen(csvPath.c_str(), "ab");
  if (!f) {
    log(strf("GPU telemetry: cannot write %s: %s", csvPath.c_str(), std::strerror(errno)));
    return;
  }
  std::fputs(kCsvHeader, f);
  std::fflush(f);
  long failures = 0;
  long good = 0;
  for (;;) {
    auto r = read();
    if (!r) {
      ++failures;
      if (failures == 1 || failures % 60 == 0)
        log(strf("WARN GPU telemetry read failed (%ld in a row): %s", failures, r.error().c_str()));
      if (!wait()) break;
      continue;
    }
    const GpuSample& s = *r;
    publish(s);
    std::string row = smiCsvRow(s) + "\r\n";
    std::fwrite(row.data(), 1, row.size(), f);
    std::fflush(f);
    (void)syncFile(csvPath);
    if (good == 0) log(strf("GPU: %s, driver %s, %d MB video memory", s.name.c_str(), s.driver.c_str(), s.totalMB));
    // good is still 0 on the first reading, so the first reading logs both the card line and a
    // summary.
    if (good % 12 == 0)
      log(strf("GPU: %d/%d MB video memory, %d C, %.0f W, %d%% busy, %d MHz, throttle %s", s.usedMB, s.totalMB, s.tempC,
               s.powerW, s.util, s.clockMHz, s.throttle.c_str()));
    // Compared in whole numbers so that exactly 90 % never warns.
    if (s.totalMB > 0 && s.usedMB > 0 && static_cast<long long>(s.usedMB) * 10 > static_cast<long long>(s.totalMB) * 9 &&
        good % 6 == 0)
      log(strf("WARN GPU video memory is %lld%% full (%d of %d MB)",
               static_cast<long long>(s.usedMB) * 100 / s.totalMB, s.usedMB, s.totalMB));
    ++good;
    // ftell gives the file's length in append mode. Once it exceeds rotateBytes (4 MiB by
    // default), the file becomes the single .prev copy, replacing any older one, and writing
    // continues in a new file.
    long size = std::ftell(f);
    if (size > static_cast<long>(rotateBytes)) {
      std::fclose(f);
      std::string prev = csvPath + ".prev";
      std::remove(prev.c_str());
      std::rename(csvPath.c_str(), prev.c_str());
      f = std::fopen(csvPath.c_str(), "ab");
      if (!f) {
        log(strf("GPU telemetry: cannot write %s: %s", csvPath.c_str(), std::strerror(errno)));
        return;
      }
    }
    // Reset only after a good reading, so the "in a row" count in the warning restarts after every
    // success.
    failures = 0;
    if (!wait()) break;
  }
  std::fclose(f);
}

GpuSample latestSample() {
  std::lock_guard lock(gSampleMutex);
  return gLatest;
}

// The last session's record is moved to .prev only when it holds data, so an empty file never
// replaces the last useful record.
void startGPUTelemetry() {
  std::string dir = appPaths().dataDir;
  std::string csv = joinPath(dir, "gpu-telemetry.log");
  std::error_code ec;
  if (fileExists(csv) && std::filesystem::file_size(csv, ec) > 0 && !ec) {
    std::remove((csv + ".prev").c_str());
    std::rename(csv.c_str(), (csv + ".prev").c_str());
  }
  Recorder rec;
  rec.csvPath = csv;
  std::string smi = findSmi();
  if (!smi.empty()) {
    rec.read = [smi] { return smiOnce(smi); };
  } else if (readSysfsCard()) {
    logLine("GPU telemetry: nvidia-smi not found; reading the graphics card from /sys/class/drm (amdgpu)");
    // Called for every reading, after the probe above. The throttle field stays empty because this
    // source does not provide one.
    rec.read = []() -> Result<GpuSample> {
      auto c = readSysfsCard();
      if (!c) return c.failure();
      GpuSample s;
      s.ok = true;
      s.name = c->name;
      s.driver = c->driver;
      s.usedMB = c->usedMB;
      s.totalMB = c->totalMB;
      s.tempC = c->tempC;
      s.powerW = c->powerW;
      s.util = c->util;
      s.clockMHz = c->clockMHz;
      s.at = std::chrono::system_clock::now();
      return s;
    };
  } else {
    logLine("GPU telemetry: nvidia-smi not found, so no video-memory/temperature/power record this session (it ships "
            "with the NVIDIA driver)");
    return;
  }
  // Never returns false, so the loop lasts as long as the process.
  rec.wait = [] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return true;
  };
  rec.log = [](const std::string& line) { logLine(line); };
  rec.publish = [](const GpuSample& s) {
    std::lock_guard lock(gSampleMutex);
    gLatest = s;
  };
  // The recorder is copied into the task; mutable lets the non-const run() be called on that copy.
  startTask("GPU telemetry", [rec]() mutable { rec.run(); });
}

void registerTelemetry(Router& r) {
  r.get("/api/gpu", ReplyForm::json, [](Req&, Response& res) { writeJSON(res, sampleJson(latestSample(), std::chrono::system_clock::now())); });
}
