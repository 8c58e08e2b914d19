/*
 * Places a new program file and keeps an installed copy's record. placeProgram copies the source
 * beside the current program while hashing it, then checks its digest, its size and its ELF header
 * against the running program's own. It links the old program into the backup folder, renames the
 * new file over it and verifies it. For an install place it then writes the menu entry, the icon
 * and, last, install.json. readRecord loads that record, with ownership checks when trusted.
 * ProgramFilesLock lets only one such change run at a time.
 */
#include "maintenance/programfiles.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/bundle.h"
#include "core/digest.h"
#include "platform/desktopentry.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

// Cap on install.json's size; a larger record is refused before it is read.
constexpr uint64_t kRecordMax = 65536;

// The running program's own header: what a program for this machine must match.
const std::string& ownHead() {
  // Read once, on first use, and cached for the process. If the program's own file cannot be
  // opened, the header stays empty, and programHeadProblem then refuses every ELF file.
  static const std::string head = [] {
    std::string h;
    auto self = openReadNoFollow(exePath());
    if (!self) return h;
    h.resize(kHeadBytes);
    size_t got = 0;
    while (got < h.size()) {
      auto n = (*self)->read(h.data() + got, h.size() - got);
      if (!n || *n == 0) break;
      got += *n;
    }
    h.resize(got);
    return h;
  }();
  return head;
}

// The ELF machine field at offsets 18 and 19, assembled in the byte order the running program
// uses.
unsigned machineOf(std::string_view head, bool little) {
  auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(head[i])); };
  return little ? (b(18) | (b(19) << 8)) : ((b(18) << 8) | b(19));
}

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }
std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

Status writeWhole(const DirHandle& dir, const std::string& name, std::string_view bytes, int mode, std::string* sha) {
  auto file = dir.create(name, mode);
  if (!file) return file.failure();
  if (auto w = (*file)->write(bytes.data(), bytes.size()); !w) return w;
  if (auto c = (*file)->commit(); !c) return c;
  if (sha) *sha = sha256Hex(bytes);
  return {};
}

// With trusted set, the folder (whether it already existed or was just created) is refused unless
// it belongs to this process's user and neither group nor others may write it.
Result<DirHandle> openTrusted(const std::string& path, bool create, bool trusted) {
  auto dir = DirHandle::open(path, create);
  if (!dir) return dir;
  if (trusted && !ownedAlone(dir->self()))
    return makeError(path + " belongs to another user or others may write in it; nothing was changed there.");
  return dir;
}

}  // namespace

namespace {
// gProgramFiles is held for as long as a lock object lives. gProgramFilesName guards only the
// holder's name, so a refused caller can report who is busy.
std::mutex gProgramFiles;
std::string gProgramFilesUser;  // guarded by gProgramFiles's holder; read under gProgramFilesName
std::mutex gProgramFilesName;
}  // namespace

ProgramFilesLock::ProgramFilesLock(const char* what) {
  // try_lock never waits, so a second change is refused at once rather than queued. A refused
  // caller copies the holder's name under the name mutex.
  held_ = gProgramFiles.try_lock();
  std::lock_guard lock(gProgramFilesName);
  if (held_) gProgramFilesUser = what;
  else busy_ = gProgramFilesUser;
}

ProgramFilesLock::~ProgramFilesLock() {
  if (!held_) return;
  {
    // The name is cleared before the main mutex is released, so a new holder's name is never
    // wiped.
    std::lock_guard lock(gProgramFilesName);
    gProgramFilesUser.clear();
  }
  gProgramFiles.unlock();
}

// 022 masks the group and other write bits. A missing entry is never owned alone.
bool ownedAlone(const EntryInfo& e) { return e.exists && e.owner == effectiveUser() && (e.mode & 022) == 0; }

// Example: "v1.2.3-beta" gives "1.2.3", and "beta" alone gives "old". Only digits and dots
// survive, so no slash can reach the backup name built from the result.
std::string safeVer(std::string_view version) {
  std::string out;
  for (char c : version)
    if ((c >= '0' && c <= '9') || c == '.') out += c;
  return out.empty() ? "old" : out;
}

std::string programHeadProblem(std::string_view head) {
  if (head.size() < 20 || head.substr(0, 4) != "\x7f" "ELF") return "it is not a program for Linux";
  const std::string& own = ownHead();
  if (own.size() < 20) return "this program's own file could not be read to compare it";
  // Offsets 4 and 5 hold the ELF class and byte order. Both must equal the running program's
  // before the machine fields are compared.
  if (head[4] != own[4] || head[5] != own[5]) return "it is a program for another kind of computer";
  bool little = own[5] == 1;
  if (machineOf(head, little) != machineOf(own, little)) return "it is a program for another kind of computer";
  // The type is two bytes at offset 16: its low byte sits at 16 in little-endian files and at 17
  // in big-endian ones. Types 2 and 3 are the executable and shared-object types.
  auto type = little ? static_cast<unsigned char>(head[16]) : static_cast<unsigned char>(head[17]);
  if (type != 2 && type != 3) return "it is not a program but another kind of ELF file";
  return "";
}

Result<InstallRecord> parseRecord(std::string_view text) {
  // Parsing without exceptions yields a discarded value on bad JSON; that value is not an object,
  // so it is reported as such. "place" is optional and stays empty when it is missing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  auto bad = [](const std::string& why) { return makeError("The install record is damaged: " + why + "."); };
  if (!j.is_object()) return bad("it is not a JSON object");
  InstallRecord r;
  if (!j.contains("version") || !j["version"].is_string()) return bad("it names no version");
  r.version = j["version"].get<std::string>();
  if (j.contains("place") && j["place"].is_string()) r.place = j["place"].get<std::string>();
  if (!j.contains("files") || !j["files"].is_array()) return bad("it lists no files");
  for (const auto& f : j["files"]) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("sha256") ||
        !f["sha256"].is_string() || !isDigest(f["sha256"].get<std::string>()))
      return bad("a file has no path or no SHA-256");
    r.files.push_back({f["path"].get<std::string>(), f["sha256"].get<std::string>()});
  }
  return r;
}

std::string recordJson(const InstallRecord& record) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : record.files) files.push_back({{"path", f.path}, {"sha256", f.sha256}});
  nlohmann::json j{{"version", record.version}, {"place", record.place}, {"files", files}};
  return j.dump(2) + "\n";
}

Result<std::optional<InstallRecord>> readRecord(const DirHandle& prefix, bool trusted) {
  EntryInfo e = prefix.info(kRecordName);
  if (!e.exists) return std::optional<InstallRecord>();
  if (!e.regular) return makeError(prefix.pathOf(kRecordName) + " is not a regular file; it was not read.");
  // Read by the administrator's step, a list others could write would let them name any file for removal.
  if (trusted && (!ownedAlone(prefix.self()) || !ownedAlone(e)))
    return makeError(prefix.pathOf(kRecordName) + " belongs to another user or others may write it; it was not read.");
  // The size from the entry info is checked before the file is opened. The read below stops after
  // at most kRecordMax + 1 bytes.
  if (e.size > kRecordMax) return makeError(prefix.pathOf(kRecordName) + " is too large to be an install record.");
  auto in = prefix.openRead(kRecordName);
  if (!in) return in.failure();
  std::string text(kRecordMax + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    auto n = (*in)->read(text.data() + got, text.size() - got);
    if (!n) return n.failure();
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  auto r = parseRecord(text);
  if (!r) return r.failure();
  return std::optional<InstallRecord>(std::move(*r));
}

// Reads in 1 MiB blocks and fails as soon as the running total passes `limit`, so a file that
// grows while being read is refused rather than hashed whole.
Result<std::string> digestIn(const DirHandle& dir, const std::string& name, uint64_t limit) {
  auto in = dir.openRead(name);
  if (!in) return in.failure();
  Sha256 h;
  std::string buf(1 << 20, '\0');
  uint64_t total = 0;
  for (;;) {
    auto n = (*in)->read(buf.data(), buf.size());
    if (!n) return n.failure();
    if (*n == 0) break;
    total += *n;
    if (total > limit) return makeError(dir.pathOf(name) + ": file is too large");
    h.update(buf.data(), *n);
  }
  return h.hex();
}

// Only the parent folder is opened by path; the last name is then opened by name inside that
// folder through digestIn.
Result<std::string> digestOf(const std::string& path, uint64_t limit) {
  auto dir = DirHandle::open(parentOf(path), false);
  if (!dir) return dir.failure();
  return digestIn(*dir, nameOf(path), limit);
}

Result<Placed> placeProgram(const Placement& p) {
  Placed out;
  const std::string programName = nameOf(p.place.program);
  if (!isDigest(p.sha) || p.source.empty()) return makeError("The install step was given no program or no valid SHA-256.");

  auto src = openReadNoFollow(p.source);
  if (!src) return src.failure();
  uint64_t size = (*src)->info().size;
  // A first size check from the open file's info. The bytes actually read are checked again below,
  // because the file may change in between.
  if (size < kProgramMin || size > kProgramMax)
    return makeError(strf("%s has an implausible size for the program (%llu bytes); nothing was changed.",
                          p.source.c_str(), static_cast<unsigned long long>(size)));

  auto prefix = openTrusted(p.place.prefix, true, p.trusted);
  if (!prefix) return prefix.failure();
  if (int swept = prefix->sweepTemps(); swept > 0) out.lines.push_back(strf("Removed %d unfinished file(s) in %s", swept, prefix->path().c_str()));

  std::optional<InstallRecord> record;
  if (p.place.kind != PlaceKind::none) {
    auto r = readRecord(*prefix, p.trusted);
    if (!r) return r.failure();
    record = std::move(*r);
  }
  // Example: with no record, a trusted step names the backup with "-vold" through safeVer(""). An
  // untrusted step uses the caller's oldVersion instead.
  std::string oldVersion = record ? record->version : p.trusted ? "" : p.oldVersion;

  // The new program under a fresh name beside the old one: the bytes hashed are the bytes written.
  auto tmp = prefix->create(programName, 0755);
  if (!tmp) return tmp.failure();
  Sha256 h;
  std::string head;
  std::string buf(1 << 20, '\0');
  uint64_t total = 0;
  for (;;) {
    auto n = (*src)->read(buf.data(), buf.size());
    if (!n) return n.failure();
    if (*n == 0) break;
    total += *n;
    if (total > kProgramMax) return makeError(p.source + " grew past 300 MiB while it was read; nothing was changed.");
    // Only the first kHeadBytes read are kept for the header check, however many blocks they span.
    if (head.size() < kHeadBytes) head.append(buf.data(), std::min<size_t>(*n, kHeadBytes - head.size()));
    h.update(buf.data(), *n);
    if (auto w = (*tmp)->write(buf.data(), *n); !w) return w.failure();
  }
  std::string got = h.hex();
  // The digest is compared before the size and the header, so a wrong file is reported as a
  // mismatch first.
  if (got != p.sha) return makeError("SHA-256 mismatch (" + got + "); nothing was changed.");
  if (total < kProgramMin)
    return makeError(strf("%s has an implausible size for the program (%llu bytes); nothing was changed.", p.source.c_str(),
                          static_cast<unsigned long long>(total)));
  if (std::string why = programHeadProblem(head); !why.empty())
    return makeError(p.source + " was not placed: " + why + ".");
  if (auto f = (*tmp)->finish(); !f) return f.failure();

  // The program there now becomes the one backup: a second name made in one step, so that the program path
  // keeps its old program until the new one replaces it whole.
  EntryInfo current = prefix->info(programName);
  std::optional<DirHandle> backups;
  std::string backupName;
  if (current.exists) {
    if (!current.regular) return makeError(p.place.program + " is not a regular file; nothing was changed.");
    auto b = prefix->child(kBackupFolder, true);
    if (!b) return b.failure();
    if (p.trusted && !ownedAlone(b->self()))
      return makeError(b->path() + " belongs to another user or others may write in it; nothing was changed.");
    b->sweepTemps();
    // Example: a program "app" at version "v1.2.3-beta" is kept as backup/app-v1.2.3.
    backupName = programName + "-v" + safeVer(oldVersion);
    if (auto l = prefix->linkOver(programName, *b, backupName); !l) return l.failure();
    // Every other regular file named with the program's name followed by "-v" is removed, leaving
    // the link just made as the only backup. Failures to remove are ignored.
    for (const auto& n : b->list())
      if (n != backupName && startsWith(n, programName + "-v") && b->info(n).regular) (void)b->removeFile(n);
    (void)b->sync();
    out.backup = b->pathOf(backupName);
    out.lines.push_back("Kept the program there before as " + out.backup);
    backups = std::move(*b);
  }

  // The fresh file is released only after the rename succeeds. A failed folder sync is logged as a
  // warning rather than undoing the placement.
  if (auto r = prefix->renameOver((*tmp)->tempName(), programName); !r) return r.failure();
  (*tmp)->release();
  if (auto s = prefix->sync(); !s) out.lines.push_back("WARN " + s.error());
  out.program = prefix->pathOf(programName);

  // The placed file is hashed again, reading it by name from the folder, to catch a program path
  // that does not hold the bytes just written.
  auto placed = digestIn(*prefix, programName);
  if (!placed || *placed != p.sha) {
    // The backup is linked back over the program name. When there was no earlier program, there is
    // no backup to put back.
    if (backups) (void)backups->linkOver(backupName, *prefix, programName);
    (void)prefix->sync();
    return makeError("placed file did not verify; rolled back");
  }
  out.lines.push_back(strf("Placed %s (%llu bytes, SHA-256 %s)", out.program.c_str(), static_cast<unsigned long long>(total), got.c_str()));
  if (p.place.kind == PlaceKind::none) return out;

  InstallRecord rec;
  rec.version = p.version;
  rec.place = placeName(p.place.kind);
  rec.files.push_back({out.program, got});
  if (!out.backup.empty()) {
    // A backup that cannot be hashed is left out of the record rather than failing the install.
    auto b = digestIn(*backups, backupName);
    if (b) rec.files.push_back({out.backup, *b});
  }
  auto entries = openTrusted(p.place.entryDir, true, p.trusted);
  if (!entries) return entries.failure();
  std::string sha;
  if (auto w = writeWhole(*entries, kMenuEntryName, menuEntryText(out.program), 0644, &sha); !w) return w.failure();
  rec.files.push_back({entries->pathOf(kMenuEntryName), sha});
  out.lines.push_back("Menu entry " + entries->pathOf(kMenuEntryName));
  // The icon is written only when the bundle holds it; otherwise the record lists no icon.
  if (auto icon = bundleFile("desktop/glimmerkin-256.png")) {
    auto icons = openTrusted(p.place.iconDir, true, p.trusted);
    if (!icons) return icons.failure();
    if (auto w = writeWhole(*icons, kIconFileName, *icon, 0644, &sha); !w) return w.failure();
    rec.files.push_back({icons->pathOf(kIconFileName), sha});
  }
  // Written last: a record lists only what is really there.
  if (auto w = writeWhole(*prefix, kRecordName, recordJson(rec), 0644, nullptr); !w) return w.failure();
  out.lines.push_back("Install record " + prefix->pathOf(kRecordName));
  return out;
}
