#pragma once
// The program's own files: placing a verified program where a copy runs (installing, updating, going back),
// with the program there before kept as the one backup, the menu entry and icon of an installed copy, and the
// install record that lists every file placed with its SHA-256.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/dirhandle.h"
#include "platform/installplaces.h"

// A program file is at least 1 MiB and at most 300 MiB.
inline constexpr uint64_t kProgramMin = 1048576;
inline constexpr uint64_t kProgramMax = 314572800;
inline constexpr const char* kRecordName = "install.json";
inline constexpr const char* kBackupFolder = "backup";

// The version with every character other than the digits and "." removed; "old" when nothing is left.
std::string safeVer(std::string_view version);
// "" when the first bytes of a file are those of a program for this machine (an ELF file of the running
// program's class, byte order and architecture); otherwise a sentence saying what it is instead.
std::string programHeadProblem(std::string_view head);
// The first bytes a program header check needs.
inline constexpr size_t kHeadBytes = 64;

struct RecordFile {
  std::string path;
  std::string sha256;
};
struct InstallRecord {
  std::string version;
  std::string place;  // "user" or "system"
  std::vector<RecordFile> files;
};
Result<InstallRecord> parseRecord(std::string_view json);
std::string recordJson(const InstallRecord& record);
// The record in an install folder: nullopt when there is none. `trusted` (the administrator's step): the
// record and its folder must belong to this process's user and be writable by nobody else, or it is refused.
Result<std::optional<InstallRecord>> readRecord(const DirHandle& prefix, bool trusted);

// A lower-case SHA-256 of a file read by name in a folder, never through a link.
Result<std::string> digestIn(const DirHandle& dir, const std::string& name, uint64_t limit = kProgramMax);
// The same for an absolute path (its last name not followed).
Result<std::string> digestOf(const std::string& path, uint64_t limit = kProgramMax);

struct Placement {
  // Where: an install place, or (kind none) a portable copy's own folder and program path, which get no menu
  // entry and no record.
  InstallPlace place;
  std::string source;      // absolute path of the new program, read once
  std::string sha;         // its expected SHA-256
  std::string version;     // the new program's version, for the record
  std::string oldVersion;  // the version of the program there now, for the backup's name
  // The administrator's step: the old version is taken only from the record, and every folder written in
  // must belong to this process's user and be writable by nobody else.
  bool trusted = false;
};
struct Placed {
  std::string program;
  std::string backup;  // empty when there was no program before
  std::vector<std::string> lines;  // what was done, for the log
};
// Copies the source to a fresh name beside the program, hashing the bytes as they are written; checks the
// digest, the size and that it is a program for this machine; keeps the program there now as the one backup
// (a second name made in one step; older backups are removed); renames the new file over the program and
// flushes the folder. The program path always holds a whole program, old or new. An installed place then gets
// its menu entry, icon and record (written last).
Result<Placed> placeProgram(const Placement& p);

// One change of the program's own files at a time (install, update, going back, uninstall): taken without
// waiting; when another holds it, busyWith() names that one ("an update", "an install"...).
class ProgramFilesLock {
 public:
  explicit ProgramFilesLock(const char* what);
  ~ProgramFilesLock();
  ProgramFilesLock(const ProgramFilesLock&) = delete;
  ProgramFilesLock& operator=(const ProgramFilesLock&) = delete;
  bool held() const { return held_; }
  const std::string& busyWith() const { return busy_; }

 private:
  bool held_ = false;
  std::string busy_;
};

// Whether a folder may be trusted by the administrator's step: ours and writable by nobody else.
bool ownedAlone(const EntryInfo& e);
