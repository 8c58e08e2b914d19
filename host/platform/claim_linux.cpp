// Implemented: link() for a name taken by linking, open() with O_CREAT | O_EXCL for an empty file, chmod for
// the mode. Not available: nothing left out.
#include "platform/claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

Status claimByLink(const std::string& from, const std::string& to, bool* exists, bool* unsupported) {
  if (exists) *exists = false;
  if (unsupported) *unsupported = false;
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  int e = errno;
  if (exists) *exists = e == EEXIST;
  if (unsupported) *unsupported = e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK;
  return makeError(strf("Could not name the file %s: %s.", to.c_str(), std::strerror(e)));
}

Status claimEmpty(const std::string& path, bool* exists) {
  if (exists) *exists = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    if (exists) *exists = e == EEXIST;
    return makeError(strf("Could not create %s: %s.", path.c_str(), std::strerror(e)));
  }
  ::close(fd);
  return {};
}

void shareReadable(const std::string& path) { ::chmod(path.c_str(), 0644); }
