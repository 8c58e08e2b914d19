#pragma once
// File helpers: whole-file reads, tails, and writes that never leave a half-written target behind.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

Result<std::string> readFile(const std::string& path);
// The last `maxBytes` bytes of a file (all of it when shorter).
Result<std::string> readFileTail(const std::string& path, uint64_t maxBytes);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
Status makeDirs(const std::string& path);
std::string joinPath(std::string_view a, std::string_view b);

// Writes to a temporary file beside the target and renames it over the target only on commit(), after fsync,
// so an interrupted or failed write leaves the old file exactly as it was. Destroying an uncommitted
// AtomicFile removes the temporary file.
class AtomicFile {
 public:
  // `mode`: the permission bits the file is created with (0600 for files only the user may read).
  explicit AtomicFile(std::string target, std::string suffix = ".tmp", int mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status open();
  Status write(const char* data, size_t len);
  Status commit();
  void abort();
  const std::string& tempPath() const { return temp_; }
  uint64_t bytesWritten() const { return written_; }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int mode_ = 0644;
  uint64_t written_ = 0;
};

Status writeFileAtomic(const std::string& path, std::string_view data);

// Removes the temporary files an AtomicFile with the default suffix leaves when the program is ended in the
// middle of a write (NAME.xxxxxxxx.tmp, eight lower-case hex digits) from `dir`, not from folders below it;
// the number removed. Call only while nothing writes there.
int removeAbandonedTemps(const std::string& dir);
