// Implemented: SIGTERM (logout, service stop, kill), SIGINT (Ctrl+C) and SIGHUP (the terminal or session went
// away) blocked in every thread of the program and read from a signalfd by one thread, so the code that runs
// for them is ordinary code (it may lock, log and start processes), never a signal handler.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "platform/signals.h"

namespace {

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* signalName(uint32_t sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

void holdEndRequests() {
  sigset_t set = endSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Status watchEndRequests(std::function<void(const std::string& name)> onRequest) {
  sigset_t set = endSignals();
  // Blocked here too, for a caller that did not hold them back first; threads started earlier would still
  // take such a signal the default way.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) return makeError(strf("Requests to end the program cannot be watched: %s.", std::strerror(errno)));
  std::thread([fd, onRequest = std::move(onRequest)] {
    for (;;) {
      signalfd_siginfo info{};
      ssize_t n = ::read(fd, &info, sizeof info);
      if (n < 0 && errno == EINTR) continue;
      if (n != static_cast<ssize_t>(sizeof info)) return;
      onRequest(signalName(info.ssi_signo));
    }
  }).detach();
  return {};
}
