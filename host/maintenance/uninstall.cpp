// Uninstalling: only what the install record lists, only where an install puts things, only while unchanged.
#include <filesystem>
#include <map>
#include <sstream>

#include "base/log.h"
#include "base/text.h"
#include "core/session.h"
#include "maintenance/backup.h"
#include "maintenance/install.h"
#include "maintenance/programfiles.h"
#include "platform/autostart.h"
#include "platform/elevation.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

// Limit for the elevated uninstall step; its error message calls this two minutes.
constexpr auto kPromptPatience = std::chrono::minutes(2);

// An absolute path in its plain form (no ".", "..", doubled or trailing "/"): the only form an install writes.
bool plainAbsolute(const std::string& path) {
  // For example "/opt/app/bin" passes. "/opt//app" fails the comparison with its lexically normal
  // form, "/opt/./app" fails the part check, and "/" is too short.
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  for (const auto& part : fs::path(path)) {
    std::string p = part.string();
    if (p == "." || p == "..") return false;
  }
  return fs::path(path).lexically_normal().string() == path;
}

UninstallReport refuse(std::string message) {
  UninstallReport r;
  r.refused = true;
  r.message = std::move(message);
  return r;
}

}  // namespace

// With `trusted`, a folder is used only if ownedAlone accepts it, and readRecord is told the same.
// A file is removed only when its parent is one of the four folders opened here and its content
// still has the recorded SHA-256.
UninstallReport uninstallPlace(const InstallPlace& place, bool trusted) {
  auto prefix = DirHandle::open(place.prefix, false);
  if (!prefix) return refuse("Glimmerkin is not installed in " + place.prefix + "; nothing was removed.");
  auto record = readRecord(*prefix, trusted);
  if (!record) return refuse(record.error() + " Nothing was removed.");
  // An opened prefix without a record ends here, so nothing is removed without a list.
  if (!*record)
    return refuse("There is no install record in " + place.prefix +
                  ", so nothing was removed: only the files an install listed are ever removed.");

  // The folders an install writes in, each opened once; a record naming anything elsewhere is not followed.
  std::map<std::string, DirHandle> folders;
  // Folders that cannot be opened, or fail the ownership test, are simply left out of the map.
  // Files recorded in them then count as outside and are kept.
  auto add = [&](const std::string& path, Result<DirHandle> dir) {
    if (dir && (!trusted || ownedAlone(dir->self()))) folders.emplace(path, std::move(*dir));
  };
  add(place.prefix, DirHandle::open(place.prefix, false));
  add(place.prefix + "/" + kBackupFolder, prefix->child(kBackupFolder, false));
  add(place.entryDir, DirHandle::open(place.entryDir, false));
  add(place.iconDir, DirHandle::open(place.iconDir, false));

  UninstallReport r;
  for (const auto& f : (*record)->files) {
    auto keep = [&](const std::string& why) { r.kept.push_back(f.path + ": " + why); };
    if (!plainAbsolute(f.path)) {
      keep("not a path an install writes; left alone");
      continue;
    }
    std::string parent = fs::path(f.path).parent_path().string(), name = fs::path(f.path).filename().string();
    auto dir = folders.find(parent);
    // The lookup is by exact path string, so a file is removed only when its parent matches one of
    // the four folders exactly. The record file itself is never removed through its own list; it
    // is deleted after the loop.
    if (dir == folders.end() || name == kRecordName) {
      keep("outside the folders an install writes in; left alone");
      continue;
    }
    EntryInfo e = dir->second.info(name);
    // Missing files are neither removed nor kept, so a second uninstall does not report them.
    if (!e.exists) continue;  // removed already
    if (!e.regular) {
      keep("not a regular file (a link or a folder); left alone");
      continue;
    }
    // A digest that cannot be computed (including one over kProgramMax) counts as a change, and
    // the file is kept.
    auto sha = digestIn(dir->second, name, kProgramMax);
    if (!sha || *sha != f.sha256) {
      keep("changed since it was installed; kept");
      continue;
    }
    if (auto s = dir->second.removeFile(name); !s) {
      keep(s.error());
      continue;
    }
    r.removed.push_back(f.path);
  }
  (void)prefix->removeFile(kRecordName);
  prefix->sweepTemps();
  prefix->removeEmptyFolder(kBackupFolder);
  (void)prefix->sync();
  if (auto parent = DirHandle::open(fs::path(place.prefix).parent_path().string(), false))
    parent->removeEmptyFolder(fs::path(place.prefix).filename().string());
  // For example, three kept files give "Uninstalled from P, but 3 file(s) stayed: <first reason>
  // (and more)."
  r.message = r.kept.empty() ? "Uninstalled from " + place.prefix + "."
                             : strf("Uninstalled from %s, but %zu file(s) stayed: ", place.prefix.c_str(), r.kept.size()) +
                                   r.kept.front() + (r.kept.size() > 1 ? " (and more)." : ".");
  return r;
}

// Matching entries are collected first and deleted afterwards, so the folder is never changed
// while it is being listed. The first failed deletion stops the work, and items already deleted
// stay deleted.
Result<std::vector<std::string>> deleteOwnData(const std::string& dataDir) {
  std::vector<std::string> removed;
  std::error_code ec;
  std::vector<fs::path> items;
  for (auto it = fs::directory_iterator(dataDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (isOwnDataItem(it->path().filename().string())) items.push_back(it->path());
  if (ec) return makeError("Could not read the data folder " + dataDir + ": " + ec.message() + ".");
  for (const auto& p : items) {
    // remove_all removes a link itself, never what it points at.
    fs::remove_all(p, ec);
    if (ec) return makeError("Could not delete " + p.string() + ": " + ec.message() + ".");
    removed.push_back(p.string());
  }
  // The error from this last remove is ignored: a folder still holding other files just stays.
  fs::remove(dataDir, ec);  // only when nothing else is left in it
  return removed;
}

// A user-place install is removed in this process. Any other place is removed by the same program
// run elevated with --elevated-uninstall; its "Removed "/"Kept " output lines (8 and 5 characters
// of prefix) fill the report, and its last non-blank line becomes the message.
Result<UninstallReport> uninstallSelf(bool deleteData) {
  std::string exe = exePath();
  PlaceKind kind = isInstalledMode(exe);
  if (kind == PlaceKind::none)
    return makeError("This copy of Glimmerkin is not installed (it runs from " + exe + "); there is nothing to uninstall.");
  InstallPlace place = placeOf(kind);
  if (installedByPackage(place))
    return makeError("Glimmerkin was installed by the system's package manager; remove it there (for example: sudo apt "
                     "remove glimmerkin).");
  UninstallReport r;
  if (kind == PlaceKind::user) {
    r = uninstallPlace(place, false);
  } else {
    ElevatedRun run = runElevated(exe, {"--elevated-uninstall"}, kPromptPatience);
    if (run.end == ElevatedRun::End::cancelled) return makeError("the permission prompt was cancelled");
    if (run.end == ElevatedRun::End::unavailable)
      return makeError("Uninstalling from " + place.prefix +
                       " needs the system's permission prompt (pkexec), which is not available here.");
    if (run.end == ElevatedRun::End::timedOut) return makeError("the uninstall step did not finish within two minutes");
    std::istringstream in(run.output);
    std::string last;
    for (std::string line; std::getline(in, line);) {
      if (startsWith(line, "Removed ")) r.removed.push_back(line.substr(8));
      else if (startsWith(line, "Kept ")) r.kept.push_back(line.substr(5));
      if (!trimSpace(line).empty()) last = trimSpace(line);
    }
    // Exit status 2 is accepted like 0; its last line becomes the message.
    if (run.exitCode != 0 && run.exitCode != 2) return makeError(last.empty() ? strf("the uninstall step failed (code %d)", run.exitCode) : last);
    r.message = last;
  }
  if (r.refused) return makeError(r.message);
  // The login entry is changed only when it starts this place's program.
  if (runAtLoginRuns(place.program)) {
    if (auto s = disableRunAtLogin(); s) r.removed.push_back(autostartEntryPath());
    else r.kept.push_back(autostartEntryPath() + ": " + s.error());
  }
  std::string data = userDataDir();
  if (deleteData) {
    // This runs after the program files were handled, so a failure here returns an error even
    // though the uninstall already happened.
    auto gone = deleteOwnData(data);
    if (!gone) return makeError(r.message + " " + gone.error());
    r.dataDeleted = true;
    r.message += " Glimmerkin's items in your data folder " + data + " were deleted; other files there were left alone.";
  } else {
    r.message += " Your data folder " + data + " is kept.";
  }
  return r;
}
