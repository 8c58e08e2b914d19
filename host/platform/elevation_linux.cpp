// Implemented: elevation through polkit's pkexec, looked up on PATH. pkexec answers 126 when the person
// dismissed its prompt and 127 when it could not ask (no authentication agent) or was not allowed; the step
// itself never exits with either. pkexec gives the step a clean environment of its own.
#include "platform/elevation.h"

#include "platform/process.h"

ElevatedRun runElevated(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout) {
  ElevatedRun out;
  std::string pkexec = findProgram("pkexec");
  if (pkexec.empty()) {
    out.detail = "pkexec was not found";
    return out;
  }
  std::vector<std::string> argv = {pkexec, program};
  argv.insert(argv.end(), args.begin(), args.end());
  // A chatty step cannot fill our memory: its lines are a report, not data.
  auto run = runProcess(argv, timeout, "", 256 * 1024);
  if (!run) {
    out.detail = run.error();
    return out;
  }
  out.output = run->out + run->err;
  out.exitCode = run->exitCode;
  if (run->timedOut) {
    out.end = ElevatedRun::End::timedOut;
    out.detail = "no answer in time";
  } else if (run->exitCode == 126) {
    out.end = ElevatedRun::End::cancelled;
    out.detail = "pkexec answered 126";
  } else if (run->exitCode == 127) {
    out.end = ElevatedRun::End::unavailable;
    out.detail = "pkexec answered 127";
  } else {
    out.end = ElevatedRun::End::ran;
  }
  return out;
}
