// Implemented: flushing a stream's buffer. Not available: free space (callers skip their free-space test) and
// forcing the bytes onto the disk.
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/disk.h"

Result<uint64_t> freeDiskBytes(const std::string&) {
  return makeError("Reading the free disk space is not available on this system.");
}

bool isDiskFull(int err) { return err == ENOSPC || err == EFBIG; }

Status flushToDisk(std::FILE* f, const std::string& shownName) {
  if (std::fflush(f) != 0) {
    const int err = errno;
    return makeError(isDiskFull(err) ? kDiskFullStatus : 500,
                     strf("Could not write %s: %s.", shownName.c_str(), std::strerror(err)));
  }
  return Status::success();
}
