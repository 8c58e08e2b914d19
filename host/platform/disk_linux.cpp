// Implemented: free space with statvfs (blocks available to unprivileged users), durable writes with fflush +
// fsync. Not available: nothing.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/disk.h"

Result<uint64_t> freeDiskBytes(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0)
    return makeError(strf("Could not read the free space of %s: %s.", path.c_str(), std::strerror(errno)));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool isDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

Status flushToDisk(std::FILE* f, const std::string& shownName) {
  if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) {
    const int err = errno;
    return makeError(isDiskFull(err) ? kDiskFullStatus : 500,
                     strf("Could not write %s: %s.", shownName.c_str(), std::strerror(err)));
  }
  return Status::success();
}
