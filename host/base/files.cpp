/*
 * File helpers with errors as Status or Result values carrying a sentence that names the path.
 * AtomicFile writes to a randomly tagged temporary file beside the target, and commit fsyncs and
 * renames it over the target; abort, which the destructor also calls, closes and removes the
 * temporary file. The expected order is open, any number of writes, then commit; writeFileAtomic
 * runs this sequence for a whole buffer.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/text.h"

namespace fs = std::filesystem;

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno still holds the reason the open failed.
  if (!in) return makeError(strf("Could not read %s: %s.", path.c_str(), std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only a hard read error fails here.
  if (in.bad()) return makeError(strf("Could not read %s.", path.c_str()));
  return ss.str();
}

Result<std::string> readFileTail(const std::string& path, uint64_t maxBytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return makeError(strf("Could not read %s: %s.", path.c_str(), std::strerror(errno)));
  // Opening with ate places the position at the end, so tellg gives the file size.
  auto size = static_cast<uint64_t>(in.tellg());
  // A 1000-byte file with maxBytes 300 starts reading at byte 700 and returns 300 bytes.
  uint64_t start = size > maxBytes ? size - maxBytes : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string out(size - start, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // gcount trims the buffer if the file was shorter than its measured size by the time it was
  // read.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Status makeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // An error is ignored when the path turns out to be a folder anyway.
  if (ec && !isDirectory(path)) return makeError(strf("Could not create the folder %s: %s.", path.c_str(), ec.message().c_str()));
  return {};
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  // joinPath("a/", "b") and joinPath("a", "b") both give "a/b"; an empty first part gives "b"
  // alone.
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

AtomicFile::AtomicFile(std::string target, std::string suffix) : target_(std::move(target)) {
  // A random tag keeps two concurrent writers of the same target off each other's temporary file.
  std::random_device rd;
  // The temporary file is named like "target.<eight hex digits>.tmp".
  temp_ = target_ + strf(".%08x", rd()) + suffix;
}

AtomicFile::~AtomicFile() { abort(); }

Status AtomicFile::open() {
  // O_TRUNC empties any leftover with the same name; O_CLOEXEC keeps the descriptor out of
  // programs started later.
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return makeError(strf("Could not write %s: %s.", target_.c_str(), std::strerror(errno)));
  return {};
}

Status AtomicFile::write(const char* data, size_t len) {
  if (fd_ < 0) return makeError("The file is not open for writing.");
  while (len > 0) {
    // write may take only part of the buffer or be interrupted, so the loop continues until all
    // bytes are written.
    ssize_t n = ::write(fd_, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return makeError(strf("Could not write %s: %s.", target_.c_str(), std::strerror(errno)));
    }
    data += n;
    len -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return {};
}

Status AtomicFile::commit() {
  if (fd_ < 0) return makeError("The file is not open for writing.");
  // Flushing to disk before the rename means the target is never replaced by a file whose data is
  // not yet stored.
  if (::fsync(fd_) != 0) {
    std::string why = std::strerror(errno);
    // abort closes the descriptor and removes the temporary file before the error is returned.
    abort();
    return makeError(strf("Could not write %s: %s.", target_.c_str(), why.c_str()));
  }
  ::close(fd_);
  fd_ = -1;
  // The rename replaces the target in one step, since the temporary file lies in the same folder.
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(temp_.c_str());
    return makeError(strf("Could not write %s: %s.", target_.c_str(), why.c_str()));
  }
  // Clearing the path leaves nothing for abort, and so for the destructor, to remove.
  temp_.clear();
  return {};
}

// Safe to call repeatedly: each step runs only while its descriptor or path is still set.
void AtomicFile::abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Status writeFileAtomic(const std::string& path, std::string_view data) {
  AtomicFile f(path);
  if (auto s = f.open(); !s) return s;
  if (auto s = f.write(data.data(), data.size()); !s) return s;
  return f.commit();
}
