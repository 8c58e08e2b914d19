#pragma once
// Starting and watching other programs. Always from an argument vector, never a shell string; children get
// their own process group and inherit no descriptors of ours beyond standard input, output and error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

struct ProcessOutput {
  int exitCode = -1;  // -1 when ended by a signal or the time-out
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct SpawnOptions {
  std::string cwd;                     // empty: ours
  std::vector<std::string> extraEnv;   // "NAME=value" added to our environment
  std::function<void(int exitCode)> onExit;  // called once from the watcher thread after the child is reaped
};

// A started child. The watcher thread reaps it; signals are only ever sent while it has not been reaped,
// so a recycled process id can never be hit.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  virtual bool running() const = 0;
  virtual std::optional<int> exitCode() const = 0;
  // true when the child ended within the time.
  virtual bool waitFor(std::chrono::milliseconds timeout) = 0;
  // Asks the child's whole process group to end (SIGTERM), then kills it after `grace`.
  virtual void end(std::chrono::milliseconds grace = std::chrono::milliseconds(2000)) = 0;
  // Kills the child's whole process group at once, with no chance to clean up (as a crash or a power loss
  // would end it), and waits a moment for it to be reaped.
  virtual void kill() = 0;
};

Result<std::shared_ptr<ChildProcess>> spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// Runs a program to its end (or the time-out, which kills its process group) and captures its output.
// Output past `maxOutput` bytes (standard output and error together) is read and dropped, so a chatty
// program can neither stall on a full pipe nor fill our memory.
Result<ProcessOutput> runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                 const std::string& cwd = "", size_t maxOutput = SIZE_MAX);

// The arguments a running process was started with (the program first); empty when it is not running or
// cannot be read.
std::vector<std::string> commandLineOf(int pid);
// Ends a process this run did not start (one left behind by an earlier run): its whole process group when it
// leads one, else the process alone; asked to end first, killed after `grace`. True when it is gone.
bool endForeignProcess(int pid, std::chrono::milliseconds grace);

// A process this run did not start and cannot reap, watched from now on: a process id the system hands out
// again later is never mistaken for it. A process already gone (or running another program than `program`,
// when given) reads as ended at once.
class ProcessWatch {
 public:
  virtual ~ProcessWatch() = default;
  virtual bool ended() = 0;
  // Kills it, if it has not ended.
  virtual void kill() = 0;
};
std::unique_ptr<ProcessWatch> watchProcess(int pid, const std::string& program = "");

// Looks a program name up on PATH; empty when absent. A name with a "/" is checked as given.
std::string findProgram(const std::string& name);
// The same search in the folders of `pathValue` (a PATH value: folders separated by ":", empty ones skipped):
// the first that holds an executable regular file `name`, joined with it; empty when none does.
std::string findProgramIn(const std::string& name, const std::string& pathValue);
// A regular file (or a link to one) that may be run.
bool isExecutableFile(const std::string& path);
