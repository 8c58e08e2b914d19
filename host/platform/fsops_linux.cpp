// Implemented: statvfs free space, renameat2 with RENAME_NOREPLACE and RENAME_EXCHANGE, fsync of files and
// folders, device and inode identities, files created beneath a folder through openat with O_NOFOLLOW. Not available: file systems without renameat2 flags (some network file
// systems): those renames fail with the system's sentence and nothing is changed.
#include "platform/fsops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/text.h"

namespace {

// Calls renameat2 through syscall, with both paths taken relative to the current folder
// (AT_FDCWD); -1 with errno set means failure.
int renameat2Call(const std::string& from, const std::string& to, unsigned flags) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

// Opens the path only so that it can fsync it, with the given flags plus close-on-exec.
Status syncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return makeError(strf("Could not open %s: %s.", path.c_str(), std::strerror(errno)));
  int rc = ::fsync(fd);
  // errno is saved before close, so close cannot replace the reason the flush failed.
  int err = errno;
  ::close(fd);
  if (rc != 0) return makeError(strf("Could not flush %s to disk: %s.", path.c_str(), std::strerror(err)));
  return {};
}

}  // namespace

Result<uint64_t> freeSpace(const std::string& path) {
  struct statvfs sv{};
  if (::statvfs(path.c_str(), &sv) != 0)
    return makeError(strf("Could not read the free space of %s: %s.", path.c_str(), std::strerror(errno)));
  // f_bavail counts the blocks free to unprivileged users, and f_frsize gives their size: 1,000
  // blocks of 4096 bytes give 4,096,000 bytes.
  return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
}

Status renameNoReplace(const std::string& from, const std::string& to, bool* exists) {
  // Cleared first, so that on any failure other than EEXIST the caller reads false.
  if (exists) *exists = false;
  if (renameat2Call(from, to, RENAME_NOREPLACE) == 0) return {};
  // errno still holds renameat2's answer, because no call comes between them.
  if (errno == EEXIST && exists) *exists = true;
  return makeError(strf("Could not rename %s to %s: %s.", from.c_str(), to.c_str(), std::strerror(errno)));
}

Status exchangePaths(const std::string& a, const std::string& b) {
  // RENAME_EXCHANGE needs both paths to exist; on failure neither is changed.
  if (renameat2Call(a, b, RENAME_EXCHANGE) == 0) return {};
  return makeError(strf("Could not swap %s and %s: %s.", a.c_str(), b.c_str(), std::strerror(errno)));
}

Status syncFolder(const std::string& path) { return syncPath(path, O_RDONLY | O_DIRECTORY); }
Status syncFile(const std::string& path) { return syncPath(path, O_RDONLY); }

uint64_t fileIdentity(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // The device is shifted left 40 bits and XORed with the inode: device 2 and inode 5 give
  // 2199023255557. lstat reads a link itself and does not follow it.
  return (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
}

namespace {

// Holds dirFd_ (the last folder opened) and fd_ (the temporary file in it); the destructor closes
// both and removes the temporary name unless commit succeeded.
class FdBeneathFile : public BeneathFile {
 public:
  FdBeneathFile(int dirFd, int fd, std::string temp, std::string name)
      : dirFd_(dirFd), fd_(fd), temp_(std::move(temp)), name_(std::move(name)) {}
  ~FdBeneathFile() override {
    if (fd_ >= 0) ::close(fd_);
    // The temporary file is removed by name within the held folder, never through a path.
    if (!committed_) ::unlinkat(dirFd_, temp_.c_str(), 0);
    ::close(dirFd_);
  }
  Status write(const char* data, size_t len) override {
    while (len > 0) {
      // A write can take fewer bytes than asked, so the loop advances past what was written; a
      // write interrupted by a signal (EINTR) is retried.
      ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return makeError(strf("Could not write %s: %s.", name_.c_str(), std::strerror(errno)));
      data += n;
      len -= static_cast<size_t>(n);
    }
    return {};
  }
  Status commit() override {
    // The data reaches the disk before the rename, so the final name never shows unflushed bytes.
    // If this fails, fd_ stays open and the destructor removes the temporary file.
    if (::fsync(fd_) != 0) return makeError(strf("Could not flush %s to disk: %s.", name_.c_str(), std::strerror(errno)));
    ::close(fd_);
    fd_ = -1;
    // The rename stays inside the one held folder and replaces the entry name_ itself. If it
    // fails, committed_ stays false and the temporary file is removed later.
    if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0)
      return makeError(strf("Could not put %s in place: %s.", name_.c_str(), std::strerror(errno)));
    committed_ = true;
    ::fsync(dirFd_);
    return {};
  }

 private:
  int dirFd_;
  int fd_;
  std::string temp_;
  std::string name_;
  bool committed_ = false;
};

}  // namespace

Result<std::unique_ptr<BeneathFile>> createBeneath(const std::string& root, const std::vector<std::string>& parts,
                                                   bool* throughLink) {
  if (throughLink) *throughLink = false;
  auto refuse = [&](const std::string& why, bool link) -> Result<std::unique_ptr<BeneathFile>> {
    if (throughLink) *throughLink = link;
    return makeError(why);
  };
  if (parts.empty()) return refuse("An empty path was given.", false);
  // Only the root is opened with links followed; every part below it is opened with O_NOFOLLOW.
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return refuse(strf("Could not open %s: %s.", root.c_str(), std::strerror(errno)), false);
  // Every part except the last is a folder. EEXIST is accepted because the folder may already
  // exist; the openat below then checks that it is a real folder.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (::mkdirat(dir, p.c_str(), 0755) != 0 && errno != EEXIST) {
      int err = errno;
      ::close(dir);
      return refuse(strf("Could not create the folder %s: %s.", p.c_str(), std::strerror(err)), false);
    }
    int next = ::openat(dir, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(dir);
    if (next < 0) {
      // O_NOFOLLOW gives ELOOP for a link, and O_DIRECTORY gives ENOTDIR for a file.
      bool link = err == ELOOP || err == ENOTDIR;
      return refuse(strf("%s is a link or not a folder: %s.", p.c_str(), std::strerror(err)), link);
    }
    dir = next;
  }
  const std::string& name = parts.back();
  struct stat st{};
  // A missing final name is fine, because fstatat then fails. An existing one must be a regular
  // file; anything else is refused as a link.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    ::close(dir);
    return refuse(name + " is a link or a folder, not a file.", true);
  }
  // One generator per thread, seeded once from random_device.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The name is cut to 100 characters and followed by 16 hex digits: "notes.txt" becomes
    // ".notes.txt.<16 hex>.restore-tmp".
    std::string temp = strf(".%s.%016llx.restore-tmp", name.substr(0, 100).c_str(), static_cast<unsigned long long>(rng()));
    // O_EXCL never reuses an existing entry. Only EEXIST leads to another try, with at most 20
    // tries.
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The new object takes ownership of both dir and fd.
    if (fd >= 0) return std::unique_ptr<BeneathFile>(new FdBeneathFile(dir, fd, temp, name));
    if (errno != EEXIST) {
      int err = errno;
      ::close(dir);
      return refuse(strf("Could not create %s: %s.", name.c_str(), std::strerror(err)), false);
    }
  }
  ::close(dir);
  return refuse("Could not find a free temporary name for " + name + ".", false);
}
