#pragma once
// The disk under the data folder: free space, and making written bytes durable before a file is renamed into
// place. One implementation per system: disk_linux.cpp, disk_unsupported.cpp.
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/result.h"

// Bytes free to this user on the file system holding `path` (an existing folder or file).
Result<uint64_t> freeDiskBytes(const std::string& path);

// The status a write failure carries when the disk (or the file size the system allows) has no room left.
inline constexpr int kDiskFullStatus = 507;

// True for the error number of a write that found no room: the disk is full, a quota is used up, or the file may
// not grow any further.
bool isDiskFull(int err);

// Flushes the stream's buffer and asks the system to put the file's bytes on the disk. A full disk can fail a
// write only at this point (or at close), so a file counts as written only once this succeeded. A failure for
// want of room carries kDiskFullStatus.
Status flushToDisk(std::FILE* f, const std::string& shownName);
