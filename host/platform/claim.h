#pragma once
// Taking a new file name without ever replacing a file that has it: for files whose names are chosen by
// counting up (pictures saved in the same second), where two writers must never both get one name.
#include <string>

#include "base/result.h"

// Gives the existing file `from` the second name `to` (a hard link), never replacing `to`. `exists` is set
// when `to` was already taken, `unsupported` when the file system has no hard links.
Status claimByLink(const std::string& from, const std::string& to, bool* exists, bool* unsupported);
// Creates an empty file `path` only when nothing has that name; `exists` is set when something had.
Status claimEmpty(const std::string& path, bool* exists);
// Lets everyone read the file and its owner write it (mode 0644 where modes apply).
void shareReadable(const std::string& path);
