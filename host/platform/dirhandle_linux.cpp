// Implemented: folders held open as descriptors and worked in with the *at calls, O_NOFOLLOW on every name,
// O_EXCL for new files, hard links then rename for replacing a file in one step, copy_file_range for plain
// copies, fsync of files and folders.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/text.h"
#include "platform/dirhandle.h"

namespace {

// Formats a failure as one sentence: "remove" and a path give "Could not remove <path>: " followed
// by the system's message for `err`, which callers pass as the errno value.
std::string sysError(const char* what, const std::string& name, int err) {
  return strf("Could not %s %s: %s.", what, name.c_str(), std::strerror(err));
}

// Keeps the permission, setuid, setgid and sticky bits (07777) and drops the type bits into the
// flags; a socket, device or pipe leaves regular, folder and link all false.
EntryInfo fromStat(const struct stat& st) {
  EntryInfo e;
  e.exists = true;
  e.regular = S_ISREG(st.st_mode);
  e.folder = S_ISDIR(st.st_mode);
  e.link = S_ISLNK(st.st_mode);
  e.size = static_cast<uint64_t>(st.st_size);
  e.owner = st.st_uid;
  e.mode = st.st_mode & 07777;
  return e;
}

// Builds "." + at most the first 100 characters of `name` + "." + exactly 16 lowercase hex digits
// + kTempSuffix, the shape isTempName accepts; "app" gives ".app.<16 hex digits>.gk-tmp". Each
// thread seeds its own generator once, so no lock is needed.
std::string freshName(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return strf(".%s.%016llx%s", name.substr(0, 100).c_str(), static_cast<unsigned long long>(rng()), kTempSuffix);
}

// One path component only: empty, ".", ".." and anything with a slash are refused, so the *at
// calls below stay inside the folder held open.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Owns the descriptor and closes it when destroyed; the EntryInfo is taken once, when the file is
// opened.
class FdRead : public ReadHandle {
 public:
  FdRead(int fd, EntryInfo info) : fd_(fd), info_(info) {}
  ~FdRead() override { ::close(fd_); }
  // Retries when a signal interrupts; any other failure becomes an error. A count shorter than
  // `len` is possible, so callers loop until 0.
  Result<size_t> read(char* buf, size_t len) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf, len);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return makeError(strf("Could not read a file: %s.", std::strerror(errno)));
    }
  }
  const EntryInfo& info() const override { return info_; }
  int fd() const override { return fd_; }

 private:
  int fd_;
  EntryInfo info_;
};

// Takes ownership of `fd` and closes it on refusal. fstat on the descriptor checks the file
// actually opened rather than looking the name up again; a failed fstat is reported as not a
// regular file too.
Result<std::unique_ptr<ReadHandle>> readHandle(int fd, const std::string& shown) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return makeError(shown + " is not a regular file.");
  }
  return std::unique_ptr<ReadHandle>(new FdRead(fd, fromStat(st)));
}

// Duplicates the folder descriptor, so the file can still be committed or removed after the
// DirHandle that created it is gone. fd_ is -1 once finish() succeeds; kept_ becomes true after
// commit() or release().
class FdNewFile : public NewFile {
 public:
  FdNewFile(int dirFd, int fd, std::string temp, std::string name, std::string shown)
      : dirFd_(::dup(dirFd)), fd_(fd), temp_(std::move(temp)), name_(std::move(name)), shown_(std::move(shown)) {}
  // A failed commit leaves kept_ false, so the temporary name is removed here.
  ~FdNewFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlinkat(dirFd_, temp_.c_str(), 0);
    if (dirFd_ >= 0) ::close(dirFd_);
  }
  // Loops over partial writes and retries after signals until every byte is written.
  Status write(const char* data, size_t len) override {
    while (len > 0) {
      ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return makeError(sysError("write", shown_, errno));
      data += n;
      len -= static_cast<size_t>(n);
    }
    return {};
  }
  // With null offsets copy_file_range uses and advances both descriptors' positions, so it copies
  // from where `from` stands, up to 1 GiB per call, until it returns 0. The errors that mean
  // kernel copying is not possible here fall through to the buffer loop, which continues from the
  // advanced position with `total` already counting what was copied.
  Result<uint64_t> copyFrom(ReadHandle& from) override {
    uint64_t total = 0;
    for (;;) {
      ssize_t n = ::copy_file_range(from.fd(), nullptr, fd_, nullptr, 1 << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
      if (n < 0) return makeError(sysError("copy into", shown_, errno));
      if (n == 0) return total;
      total += static_cast<uint64_t>(n);
    }
    // File systems that cannot copy in the kernel: through a buffer.
    std::string buf(1 << 20, '\0');
    // Copies in 1 MiB pieces through read() and write() until read() reports the end.
    for (;;) {
      auto got = from.read(buf.data(), buf.size());
      if (!got) return got.failure();
      if (*got == 0) return total;
      if (auto w = write(buf.data(), *got); !w) return w.failure();
      total += *got;
    }
  }
  // A second call does nothing and succeeds. When fsync fails the descriptor stays open and the
  // destructor closes it.
  Status finish() override {
    if (fd_ < 0) return {};
    if (::fsync(fd_) != 0) return makeError(sysError("flush", shown_, errno));
    ::close(fd_);
    fd_ = -1;
    return {};
  }
  // kept_ is set only after the rename succeeds, so a failed rename still leaves the temporary
  // file to be removed. The result of flushing the folder is not checked.
  Status commit() override {
    if (auto f = finish(); !f) return f;
    if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0)
      return makeError(sysError("put in place", shown_, errno));
    kept_ = true;
    ::fsync(dirFd_);
    return {};
  }
  // Only stops the removal; the header asks for finish() first.
  void release() override { kept_ = true; }
  const std::string& tempName() const override { return temp_; }

 private:
  int dirFd_;
  int fd_;
  std::string temp_, name_, shown_;
  bool kept_ = false;
};

}  // namespace

// The length check ensures at least two characters before the hex digits, so reading name[hexStart
// - 1] stays in range. Uppercase digits are refused because freshName writes lowercase:
// ".a.0123456789abcdef.gk-tmp" passes, the same name with "ABCDEF" does not.
bool isTempName(const std::string& name) {
  const std::string suffix = kTempSuffix;
  if (name.size() < 1 + 1 + 16 + suffix.size() || name[0] != '.' || !endsWith(name, suffix)) return false;
  size_t hexEnd = name.size() - suffix.size();
  size_t hexStart = hexEnd - 16;
  if (name[hexStart - 1] != '.') return false;
  for (size_t i = hexStart; i < hexEnd; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from handle is left holding -1, so its destructor closes nothing.
DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

// Self-assignment is skipped; otherwise the descriptor being kept would be closed first.
DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

// For "/srv/app" the loop tries "/srv", then the whole path once find returns npos. Only folders
// made by this call get chmod, and links on the way are followed, unlike in child().
Result<DirHandle> DirHandle::open(const std::string& path, bool create) {
  if (path.empty() || path[0] != '/') return makeError("Not an absolute folder path: " + path + ".");
  if (create) {
    // Each missing folder on the way, top down; an existing one (or a link to one) is used as it is.
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
      std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0755) == 0) ::chmod(part.c_str(), 0755);  // whatever the umask
      else if (errno != EEXIST) return makeError(sysError("create the folder", part, errno));
      if (pos == std::string::npos) break;
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return makeError(sysError("open the folder", path, errno));
  return DirHandle(fd, path);
}

// An existing name (folder, file or link) passes mkdirat's EEXIST on to openat, where O_NOFOLLOW
// and O_DIRECTORY refuse a link or a file with ELOOP or ENOTDIR. The mode is fixed through the
// descriptor, and only on a folder this call made.
Result<DirHandle> DirHandle::child(const std::string& name, bool create) const {
  if (!plainName(name)) return makeError("Not a plain folder name: " + name + ".");
  bool made = false;
  if (create) {
    made = ::mkdirat(fd_, name.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) return makeError(sysError("create the folder", pathOf(name), errno));
  }
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && made) ::fchmod(fd, 0755);  // whatever the umask
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return makeError(pathOf(name) + " is a link or a file, not a folder; nothing was changed.");
    return makeError(sysError("open the folder", pathOf(name), errno));
  }
  return DirHandle(fd, pathOf(name));
}

// An invalid handle or a failed fstat gives an EntryInfo with exists false.
EntryInfo DirHandle::self() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
  return fromStat(st);
}

// A bad name, a missing entry and any failure all give exists false; a link is described as the
// link itself.
EntryInfo DirHandle::info(const std::string& name) const {
  struct stat st{};
  if (fd_ < 0 || !plainName(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return fromStat(st);
}

// Opens "." again for a separate descriptor because closedir closes the descriptor fdopendir took;
// passing fd_ would close the handle's own. Names come in readdir order, and a failure gives an
// empty list.
std::vector<std::string> DirHandle::list() const {
  std::vector<std::string> names;
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// O_EXCL with O_NOFOLLOW fails with EEXIST on any existing name, even a link, and the next of up
// to 20 random names is tried; any other error stops at once.
Result<std::unique_ptr<NewFile>> DirHandle::create(const std::string& finalName, int mode) const {
  if (!plainName(finalName)) return makeError("Not a plain file name: " + finalName + ".");
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string temp = freshName(finalName);
    int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // The mode asked for, whatever the umask: an installed program must be runnable by every user.
      ::fchmod(fd, static_cast<mode_t>(mode));
      return std::unique_ptr<NewFile>(new FdNewFile(fd_, fd, temp, finalName, pathOf(finalName)));
    }
    if (errno != EEXIST) return makeError(sysError("create a file in", path_, errno));
  }
  return makeError("Could not find a free temporary name in " + path_ + ".");
}

// O_NONBLOCK keeps the open from waiting on a pipe or device at that name; readHandle then refuses
// it as not a regular file.
Result<std::unique_ptr<ReadHandle>> DirHandle::openRead(const std::string& name) const {
  if (!plainName(name)) return makeError("Not a plain file name: " + name + ".");
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return makeError(pathOf(name) + " is a link, not a file.");
    return makeError(sysError("open", pathOf(name), errno));
  }
  return readHandle(fd, pathOf(name));
}

// The hard link goes under a fresh hidden name in `to`, then a rename replaces toName. EEXIST on
// that hidden name tries another; when the rename fails, the hidden link is removed and toName is
// left as it was.
Status DirHandle::linkOver(const std::string& name, const DirHandle& to, const std::string& toName) const {
  if (!plainName(name) || !plainName(toName)) return makeError("Not a plain file name.");
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string temp = freshName(toName);
    // No AT_SYMLINK_FOLLOW: the link is made to the name itself, and the caller has checked it is a file.
    if (::linkat(fd_, name.c_str(), to.fd_, temp.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return makeError(strf("Could not keep %s as %s: %s.", pathOf(name).c_str(), to.pathOf(toName).c_str(), std::strerror(errno)));
    }
    if (::renameat(to.fd_, temp.c_str(), to.fd_, toName.c_str()) != 0) {
      int err = errno;
      ::unlinkat(to.fd_, temp.c_str(), 0);
      return makeError(strf("Could not keep %s as %s: %s.", pathOf(name).c_str(), to.pathOf(toName).c_str(), std::strerror(err)));
    }
    return {};
  }
  return makeError("Could not find a free temporary name in " + to.path_ + ".");
}

Status DirHandle::renameOver(const std::string& from, const std::string& to) const {
  if (!plainName(from) || !plainName(to)) return makeError("Not a plain file name.");
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0)
    return makeError(strf("Could not rename %s to %s: %s.", pathOf(from).c_str(), pathOf(to).c_str(), std::strerror(errno)));
  return {};
}

// `exists` is set only when the failure was EEXIST.
Status DirHandle::renameNoReplace(const std::string& from, const std::string& to, bool* exists) const {
  if (exists) *exists = false;
  if (!plainName(from) || !plainName(to)) return makeError("Not a plain file name.");
  if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST && exists) *exists = true;
  return makeError(strf("Could not rename %s to %s: %s.", pathOf(from).c_str(), pathOf(to).c_str(), std::strerror(errno)));
}

// Flags 0 remove a link itself; a folder fails and is reported.
Status DirHandle::removeFile(const std::string& name) const {
  if (!plainName(name)) return makeError("Not a plain file name: " + name + ".");
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return makeError(sysError("remove", pathOf(name), errno));
  return {};
}

// Also false for a bad name or any other failure.
bool DirHandle::removeEmptyFolder(const std::string& name) const {
  return plainName(name) && ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes only regular files and links with temporary names; folders stay. A NewFile still being
// written in this folder has such a name and would be removed as well.
int DirHandle::sweepTemps() const {
  int n = 0;
  for (const auto& name : list()) {
    if (!isTempName(name)) continue;
    EntryInfo e = info(name);
    if ((e.regular || e.link) && ::unlinkat(fd_, name.c_str(), 0) == 0) ++n;
  }
  return n;
}

Status DirHandle::sync() const {
  if (::fsync(fd_) != 0) return makeError(sysError("flush the folder", path_, errno));
  return {};
}

// O_NOFOLLOW covers only the last name; links earlier in the path are followed.
Result<std::unique_ptr<ReadHandle>> openReadNoFollow(const std::string& path) {
  if (path.empty() || path[0] != '/') return makeError("Not an absolute file path: " + path + ".");
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return makeError(path + " is a link, not a file.");
    return makeError(sysError("open", path, errno));
  }
  return readHandle(fd, path);
}

uint32_t effectiveUser() { return static_cast<uint32_t>(::geteuid()); }
