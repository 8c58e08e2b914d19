#pragma once
// The GPU recorder: one reading every five seconds from nvidia-smi (or, without it, from the amdgpu tables),
// the latest kept for the pages, every reading appended to gpu-telemetry.log as CSV.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "base/result.h"

struct GpuSample {
  bool ok = false;
  std::string name;
  std::string driver;
  int usedMB = 0;
  int totalMB = 0;
  int tempC = 0;
  double powerW = 0;
  int util = 0;
  int clockMHz = 0;
  std::string throttle;
  std::chrono::system_clock::time_point at{};
};

// The reply of /api/gpu: name, driver and throttle left out when empty; ageSec the whole seconds since `at`.
Json sampleJson(const GpuSample& s, std::chrono::system_clock::time_point now);

// The first line of nvidia-smi's "csv,noheader,nounits" answer to the nine-field query.
Result<GpuSample> parseSmi(std::string_view output);
// One CSV row without its line end: time,used,total,temp,power,util,clock,throttle.
std::string smiCsvRow(const GpuSample& s);
// Runs nvidia-smi once (killed after 6 seconds). A driver that no longer knows the throttle field by its old
// name is asked again, once, with the new name, which is then used for the rest of the session.
Result<GpuSample> smiOnce(const std::string& smi);

// The recorder's loop with its clock, its readings and its log made replaceable, so the cadence of its log
// lines can be checked without waiting.
struct Recorder {
  std::string csvPath;                       // gpu-telemetry.log
  uint64_t rotateBytes = 4 * 1024 * 1024;
  std::function<Result<GpuSample>()> read;   // one reading
  std::function<bool()> wait;                // waits 5 seconds; false ends the loop (never, outside tests)
  std::function<void(const std::string&)> log;
  std::function<void(const GpuSample&)> publish;  // stores the latest reading

  // Opens the CSV (appending), writes its header and loops until `wait` says stop. Failures to open end it.
  void run();
};

// Moves a non-empty gpu-telemetry.log to .prev, picks the reading source and starts the recorder's task.
void startGPUTelemetry();
// The latest reading (ok false before the first one).
GpuSample latestSample();
void registerTelemetry(Router& r);
