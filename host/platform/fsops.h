#pragma once
// File-system operations the backup and restore need beyond plain reads and writes: free space, renames that
// never replace, swapping two folders in one step, and the identity of a file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

// Bytes free for an unprivileged user on the file system holding `path`.
Result<uint64_t> freeSpace(const std::string& path);
// Renames `from` to `to` only when `to` does not exist. `exists` is set when that was the reason it failed.
Status renameNoReplace(const std::string& from, const std::string& to, bool* exists = nullptr);
// Swaps two existing paths in one step: each name afterwards holds what the other held.
Status exchangePaths(const std::string& a, const std::string& b);
// Flushes a folder's entries (names created, renamed or removed) to disk.
Status syncFolder(const std::string& path);
// Flushes one file's contents to disk.
Status syncFile(const std::string& path);
// A number that stays the same for one file or folder while it exists (device and inode), 0 when missing.
// Links are not followed.
uint64_t fileIdentity(const std::string& path);

// A new file written beneath a folder without ever following a link: every folder on the way is opened with
// links refused (missing ones are created), the data goes to a fresh temporary name in the last folder, and
// commit() flushes it and renames it over the final name, which is replaced, never written through.
class BeneathFile {
 public:
  virtual ~BeneathFile() = default;  // an uncommitted file's temporary name is removed
  virtual Status write(const char* data, size_t len) = 0;
  virtual Status commit() = 0;
};
// `parts` are the names below `root` (none empty, ".", ".." or holding "/"). `throughLink` is set when the
// refusal was a link (or a file where a folder should be) on the way or at the final name.
Result<std::unique_ptr<BeneathFile>> createBeneath(const std::string& root, const std::vector<std::string>& parts,
                                                   bool* throughLink);
