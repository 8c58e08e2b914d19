// Fallback: starting programs is not available on this system.
#include "platform/process.h"

// Both starting calls return the same error, so callers get a plain failure instead of a process
// or its output.
Result<std::shared_ptr<ChildProcess>> spawnProcess(const std::vector<std::string>&, const SpawnOptions&) {
  return makeError("Starting other programs is not available on this system.");
}
Result<ProcessOutput> runProcess(const std::vector<std::string>&, std::chrono::milliseconds, const std::string&, size_t) {
  return makeError("Starting other programs is not available on this system.");
}
// Lookups answer "nothing": an empty path here, an empty command line and false below.
std::string findProgram(const std::string&) { return ""; }
std::vector<std::string> commandLineOf(int) { return {}; }
bool endForeignProcess(int, std::chrono::milliseconds) { return false; }
std::string findProgramIn(const std::string&, const std::string&) { return ""; }
bool isExecutableFile(const std::string&) { return false; }
namespace {
// Reports its process as already ended, so kill has nothing left to act on.
struct GoneWatch : ProcessWatch {
  bool ended() override { return true; }
  void kill() override {}
};
}  // namespace
// Any pid and name get such a watch, so a caller waiting for the end returns at once.
std::unique_ptr<ProcessWatch> watchProcess(int, const std::string&) { return std::make_unique<GoneWatch>(); }
