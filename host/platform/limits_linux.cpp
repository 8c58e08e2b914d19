// Implemented: RLIMIT_NOFILE through getrlimit and setrlimit. Not available: nothing left out.
#include "platform/limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

// Only the soft limit moves; the hard limit is passed back unchanged, so a soft limit of 1,024
// under a hard limit of 4,096 becomes 4,096.
Result<uint64_t> raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
    return makeError(strf("The open-file limit could not be read: %s.", std::strerror(errno)));
  // Already at the hard limit: there is nothing to raise, so setrlimit is not called.
  if (lim.rlim_cur == lim.rlim_max) return static_cast<uint64_t>(lim.rlim_cur);
  rlim_t before = lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return makeError(strf("The open-file limit could not be raised from %llu: %s.", static_cast<unsigned long long>(before),
                          std::strerror(errno)));
  return static_cast<uint64_t>(lim.rlim_cur);
}
