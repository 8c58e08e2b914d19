// Implemented: the host name; programs run through the process runner (own process group, killed at the time-out, output
// capped at 1 MiB); nvidia-smi looked up on PATH and in the driver packages' folders; lspci, powerprofilesctl and
// journalctl with the arguments below. Not available: anything needing more rights than the user has (the
// journal then answers with its own hint, which the caller shows as it is).
#include "platform/probes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/process.h"

namespace {

constexpr size_t kOutputCap = 1024 * 1024;

bool regularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ProbeText runHidden(std::chrono::milliseconds timeout, const std::vector<std::string>& argv) {
  if (argv.empty() || findProgram(argv[0]).empty()) return ProbeText{false, false, kNotApplicable};
  auto run = runProcess(argv, timeout, "", kOutputCap);
  if (!run) return ProbeText{true, true, "(failed: " + run.error() + ")"};
  std::string text = trimSpace(run->out + run->err);
  bool failed = run->timedOut || run->exitCode != 0;
  if (failed && text.empty()) {
    std::string why = run->timedOut ? strf("no answer within %g seconds", static_cast<double>(timeout.count()) / 1000)
                                    : run->exitCode < 0 ? std::string("ended by a signal")
                                                        : strf("exit status %d", run->exitCode);
    text = "(failed: " + why + ")";
  }
  return ProbeText{true, failed, text};
}

std::string findSmi() {
  if (auto p = findProgram("nvidia-smi"); !p.empty() && regularFile(p)) return p;
  for (const char* p : {"/usr/bin/nvidia-smi", "/usr/lib/nvidia/bin/nvidia-smi", "/opt/nvidia/bin/nvidia-smi"})
    if (regularFile(p)) return p;
  return "";
}

ProbeText pciDevices(std::chrono::milliseconds timeout) { return runHidden(timeout, {"lspci", "-vmm", "-nn", "-k"}); }

ProbeText powerProfile(std::chrono::milliseconds timeout) { return runHidden(timeout, {"powerprofilesctl", "get"}); }

ProbeText journal48h(bool kernel, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{"journalctl"};
  if (kernel) argv.push_back("-k");
  for (const char* a : {"--since=-48h", "-r", "-o", "short-iso", "--no-pager"}) argv.push_back(a);
  return runHidden(timeout, argv);
}

