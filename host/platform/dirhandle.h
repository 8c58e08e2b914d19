#pragma once
// A folder opened once and worked in by name, never through a link: what changes the program's own files
// (placing, backing up and removing the program, its menu entry, icon and install record) uses it, so that a
// link planted at any of those names is replaced or refused, never written through.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

struct EntryInfo {
  bool exists = false;
  bool regular = false;
  bool folder = false;
  bool link = false;
  uint64_t size = 0;
  uint32_t owner = 0;
  uint32_t mode = 0;  // permission bits
};

// A file being read: opened once, its last name never followed.
class ReadHandle {
 public:
  virtual ~ReadHandle() = default;
  // Bytes read into `buf` (0 at the end).
  virtual Result<size_t> read(char* buf, size_t len) = 0;
  virtual const EntryInfo& info() const = 0;
  virtual int fd() const = 0;
};

// A new file under a fresh hidden name in its folder (created exclusively, never through a link). Destroying
// it removes the file unless it was committed or released.
class NewFile {
 public:
  virtual ~NewFile() = default;
  virtual Status write(const char* data, size_t len) = 0;
  // Copies what is left of `from` in, in the kernel where it can (a plain copy, no hashing).
  virtual Result<uint64_t> copyFrom(ReadHandle& from) = 0;
  // Flushes the contents to disk and closes the file; the name stays.
  virtual Status finish() = 0;
  // finish(), then renames it over the final name and flushes the folder.
  virtual Status commit() = 0;
  // The caller takes the temporary name over (after finish()): it is no longer removed.
  virtual void release() = 0;
  virtual const std::string& tempName() const = 0;
};

// The suffix of the temporary names NewFile picks, so that what a killed process left can be swept.
inline constexpr const char* kTempSuffix = ".gk-tmp";
// True for a name NewFile would pick: "." + name + "." + 16 hex digits + kTempSuffix.
bool isTempName(const std::string& name);

class DirHandle {
 public:
  DirHandle() = default;
  ~DirHandle();
  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  // Opens an absolute path the program chose itself (links on the way are followed), creating missing
  // folders (rwxr-xr-x) when `create`.
  static Result<DirHandle> open(const std::string& path, bool create);
  // A folder inside this one, never a link (refused with a sentence), created when missing and `create`.
  Result<DirHandle> child(const std::string& name, bool create) const;

  EntryInfo self() const;
  EntryInfo info(const std::string& name) const;  // the name itself, links not followed
  std::vector<std::string> list() const;
  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& name) const { return path_ + "/" + name; }
  bool valid() const { return fd_ >= 0; }

  Result<std::unique_ptr<NewFile>> create(const std::string& finalName, int mode) const;
  Result<std::unique_ptr<ReadHandle>> openRead(const std::string& name) const;  // a regular file only
  // Makes `toName` in `to` a second name of the regular file `name`, replacing whatever `toName` was in one
  // step (hard link under a fresh name, then rename over): `toName` always holds a whole file.
  Status linkOver(const std::string& name, const DirHandle& to, const std::string& toName) const;
  // Renames `from` over `to` (both in this folder); whatever `to` was is replaced in one step.
  Status renameOver(const std::string& from, const std::string& to) const;
  // Renames `from` to `to` (both in this folder) only when `to` does not exist; `exists` tells that reason.
  Status renameNoReplace(const std::string& from, const std::string& to, bool* exists) const;
  // Removes a file or link (never what a link points at, never a folder); a missing name is no error.
  Status removeFile(const std::string& name) const;
  // Removes an empty folder; false when it is not empty or not there.
  bool removeEmptyFolder(const std::string& name) const;
  // Removes what a killed process left under temporary names; the number removed.
  int sweepTemps() const;
  Status sync() const;

 private:
  DirHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Opens a file by absolute path for reading, its last name never followed (O_NOFOLLOW); a regular file only.
Result<std::unique_ptr<ReadHandle>> openReadNoFollow(const std::string& path);
// The effective user of this process (the owner a folder must have before it is trusted).
uint32_t effectiveUser();
