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
  explicit AtomicFile(std::string target, std::string suffix = ".tmp");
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
  uint64_t written_ = 0;
};

Status writeFileAtomic(const std::string& path, std::string_view data);
