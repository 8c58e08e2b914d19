#pragma once
// Running one step of the program as the system's administrator, after the system's own permission prompt.
#include <chrono>
#include <string>
#include <vector>

struct ElevatedRun {
  enum class End {
    ran,          // the step ran; exitCode and output are its own
    cancelled,    // the person dismissed the prompt or did not give the password
    unavailable,  // no way to ask here (no prompt program, no agent to show the prompt, not allowed)
    timedOut,     // the step did not finish in time
  };
  End end = End::unavailable;
  int exitCode = -1;
  std::string output;  // the step's standard output and error together
  std::string detail;  // why it did not run, for the log
};

// Runs `program` (an absolute path) with `args` as the administrator, from the argument vector (no shell),
// waiting at most `timeout` for the prompt and the step together.
ElevatedRun runElevated(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout);
