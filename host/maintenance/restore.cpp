// Restoring a backup without ever leaving the user's folders half-written: every entry is written into side
// folders (the current files hard-linked in, entries as new files), the side folders are marked, and each is
// swapped with its live folder in one step. A restore killed before the mark leaves the live folders as they
// were; one killed after it is finished by the next start.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "core/app.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "maintenance/backup.h"
#include "maintenance/backup_internal.h"
#include "platform/fsops.h"
#include "base/version.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kEntryMax = 1073741824;  // 1 GiB
constexpr uint64_t kSpaceMargin = 16 * 1024 * 1024;

std::mutex gRestoreMutex;

std::string zipError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// Test seams. GLIMMERKIN_RESTORE_STOP_AFTER=k ends the process with SIGKILL after the k-th step of a restore
// (each written entry, the mark, each swap, the clean-up), as a crash or power loss at that point would.
// GLIMMERKIN_RESTORE_HOLD_AFTER=k instead creates "restore-held" in the data folder after step k and waits
// until it is removed, so a test can act while a restore is known to be running.
void step(int& n) {
  ++n;
  static const char* stop = std::getenv("GLIMMERKIN_RESTORE_STOP_AFTER");
  if (stop && *stop && std::atoi(stop) == n) ::raise(SIGKILL);
  static const char* hold = std::getenv("GLIMMERKIN_RESTORE_HOLD_AFTER");
  if (hold && *hold && std::atoi(hold) == n) {
    std::string flag = joinPath(appPaths().dataDir, "restore-held");
    (void)writeFileAtomic(flag, "");
    while (fileExists(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Planned {
  zip_uint64_t index;
  int root;  // 0 projects, 1 content
  std::vector<std::string> parts;
  uint64_t size;
  std::string name;
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::vector<std::string> splitParts(const std::string& rest) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    parts.push_back(rest.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

bool linkEntry(zip_t* za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attr >> 16);
}

// A copy of `from` at `to` made of hard links (the bytes are shared, nothing is copied); links stay links.
Status mirrorTree(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directory(to, from, ec);
  if (ec) return makeError(strf("Could not create %s: %s.", to.c_str(), ec.message().c_str()));
  fs::recursive_directory_iterator it(from, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path target = fs::path(to) / it->path().lexically_relative(from);
    std::error_code e;
    auto st = it->symlink_status(e);
    if (fs::is_directory(st)) {
      fs::create_directory(target, it->path(), e);
    } else {
      fs::create_hard_link(it->path(), target, e);
      if (e && fs::is_regular_file(st)) {
        e.clear();
        fs::copy_file(it->path(), target, e);
      } else if (e && fs::is_symlink(st)) {
        e.clear();
        fs::copy_symlink(it->path(), target, e);
      }
    }
    if (e) return makeError(strf("Could not prepare %s: %s.", target.c_str(), e.message().c_str()));
  }
  if (ec) return makeError(strf("Could not read %s: %s.", from.c_str(), ec.message().c_str()));
  return {};
}

void dropStaged(const std::string& dataDir) {
  std::error_code ec;
  fs::remove_all(joinPath(dataDir, kStagedProjects), ec);
  fs::remove_all(joinPath(dataDir, kStagedContent), ec);
}

Result<int> restoreLocked(const std::string& name) {
  const AppPaths& paths = appPaths();
  std::string archive = joinPath(backupsDir(), name);
  struct stat st{};
  if (::lstat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return makeError("There is no backup named " + name + ".");
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return makeError("Could not open the backup " + name + ": " + why + ".");
  }

  std::vector<Planned> plan;
  uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t zs;
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &zs) != 0 || !(zs.valid & ZIP_STAT_NAME)) continue;
    std::string entry = zs.name;
    if (entry == "backup-info.txt") {
      if (zs.size > 4096) continue;
      zip_file_t* f = zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0);
      if (!f) continue;
      std::string info(static_cast<size_t>(zs.size), '\0');
      zip_int64_t n = zip_fread(f, info.data(), info.size());
      zip_fclose(f);
      if (n < 0) continue;
      std::string made = infoVersion(info);
      if (!made.empty() && compareVersions(made, kVersion) > 0)
        return makeError(strf("This backup was made by Glimmerkin %s, which is newer than this program (Glimmerkin %s). "
                              "Update Glimmerkin first, then restore it.", made.c_str(), kVersion));
      continue;
    }
    if (entry.empty() || entry.back() == '/') continue;
    size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;
    std::string top = entry.substr(0, slash), rest = entry.substr(slash + 1);
    int root = top == "projects" ? 0 : top == "content" ? 1 : -1;
    if (root < 0 || rest.empty() || rest.find("..") != std::string::npos || rest[0] == '/' || rest.find('\\') != std::string::npos)
      continue;
    if (linkEntry(za.get(), static_cast<zip_uint64_t>(i))) continue;
    auto parts = splitParts(rest);
    bool clean = true;
    for (const auto& p : parts) clean = clean && !p.empty() && p != ".";
    if (!clean) continue;
    if ((zs.valid & ZIP_STAT_SIZE) && zs.size > kEntryMax)
      return makeError("The backup's entry " + entry + " is larger than 1 GiB; nothing was restored.");
    plan.push_back({static_cast<zip_uint64_t>(i), root, parts, zs.size, entry});
    total += zs.size;
  }

  if (auto safety = writeBackup("before restore", name); !safety)
    return makeError("could not make the safety backup first: " + safety.error());

  auto free = freeSpace(paths.dataDir);
  if (free && *free < total + kSpaceMargin)
    return makeError(strf("Not enough free disk space to restore this backup: it needs %.0f MB and %.0f MB are free; "
                          "nothing was restored.", static_cast<double>(total + kSpaceMargin) / 1048576.0,
                          static_cast<double>(*free) / 1048576.0));

  // Side folders for the live folders the archive writes into.
  const std::string live[2] = {paths.projectsDir, paths.contentDir};
  const std::string staged[2] = {joinPath(paths.dataDir, kStagedProjects), joinPath(paths.dataDir, kStagedContent)};
  bool used[2] = {false, false};
  for (const auto& p : plan) used[p.root] = true;
  dropStaged(paths.dataDir);
  auto failStaged = [&](const std::string& why) -> Result<int> {
    dropStaged(paths.dataDir);
    return makeError(why);
  };
  for (int r = 0; r < 2; ++r) {
    if (!used[r]) continue;
    (void)makeDirs(live[r]);
    if (auto m = mirrorTree(live[r], staged[r]); !m) return failStaged(m.error());
  }

  int steps = 0, files = 0;
  std::vector<char> buf(1 << 16);
  for (const auto& p : plan) {
    bool throughLink = false;
    auto out = createBeneath(staged[p.root], p.parts, &throughLink);
    if (!out) {
      if (throughLink) continue;  // a path through a link: skipped, never followed
      return failStaged(out.error());
    }
    zip_file_t* f = zip_fopen_index(za.get(), p.index, 0);
    if (!f) return failStaged("Could not read " + p.name + " from the backup: " + zipError(za.get()) + "; nothing was restored.");
    uint64_t got = 0;
    std::string readErr;
    for (;;) {
      zip_int64_t n = zip_fread(f, buf.data(), buf.size());
      if (n < 0) {
        readErr = zip_error_strerror(zip_file_get_error(f));
        break;
      }
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
      if (got > kEntryMax) {
        readErr = "it is larger than 1 GiB";
        break;
      }
      if (auto w = (*out)->write(buf.data(), static_cast<size_t>(n)); !w) {
        zip_fclose(f);
        return failStaged(w.error() + " Nothing was restored.");
      }
    }
    zip_fclose(f);
    if (readErr.empty() && got != p.size) readErr = "it is cut short";
    if (!readErr.empty())
      return failStaged("Could not read " + p.name + " from the backup (" + readErr + "); nothing was restored.");
    if (auto c = (*out)->commit(); !c) return failStaged(c.error() + " Nothing was restored.");
    ++files;
    step(steps);
  }

  // The mark: from here on the restore is finished, if need be by the next start.
  Json pairs = Json::array();
  for (int r = 0; r < 2; ++r) {
    if (!used[r]) continue;
    (void)syncFolder(staged[r]);
    pairs.push_back({{"live", fs::path(live[r]).filename().string()},
                     {"staged", fs::path(staged[r]).filename().string()},
                     {"id", fileIdentity(staged[r])}});
  }
  std::string marker = joinPath(paths.dataDir, kSwapMarker);
  if (auto m = writeFileAtomic(marker, Json{{"pairs", pairs}}.dump()); !m) return failStaged(m.error());
  (void)syncFolder(paths.dataDir);
  step(steps);
  for (int r = 0; r < 2; ++r) {
    if (!used[r]) continue;
    if (auto x = exchangePaths(live[r], staged[r]); !x) {
      // Nothing swapped yet can be undone by the next start's finishing; say so rather than half-restore.
      logf("ERROR restore: %s (the next start finishes the restore)", x.error().c_str());
      return makeError(x.error());
    }
    (void)syncFolder(paths.dataDir);
    step(steps);
  }
  ::unlink(marker.c_str());
  (void)syncFolder(paths.dataDir);
  step(steps);
  dropStaged(paths.dataDir);
  logf("Backup restored from %s: %d files", name.c_str(), files);
  return files;
}

}  // namespace

std::string infoVersion(const std::string& info) {
  static const std::regex form(R"(^Glimmerkin (\S+) backup)");
  std::smatch m;
  if (std::regex_search(info, m, form)) return m[1];
  return "";
}

int compareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    for (const auto& p : splitParts(v)) out.push_back(std::strtol(p.c_str(), nullptr, 10));
    return out;
  };
  std::string da = a, db = b;
  std::replace(da.begin(), da.end(), '.', '/');
  std::replace(db.begin(), db.end(), '.', '/');
  auto pa = parts(da), pb = parts(db);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Result<int> restoreUserBackup(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || !startsWith(name, "Glimmerkin-backup-") ||
      !endsWith(name, ".zip"))
    return makeError("not a backup file name");
  std::unique_lock lock(gRestoreMutex, std::try_to_lock);
  if (!lock.owns_lock()) return makeError("Another restore is running; wait for it to finish.");
  gRestoring = true;
  struct Reset {
    ~Reset() { gRestoring = false; }
  } reset;
  return restoreLocked(name);
}

void finishRestores() {
  const std::string& dataDir = appPaths().dataDir;
  std::string marker = joinPath(dataDir, kSwapMarker);
  if (auto text = readFile(marker)) {
    Json j = Json::parse(*text, nullptr, false);
    if (j.is_object() && j.contains("pairs") && j["pairs"].is_array()) {
      for (const auto& p : j["pairs"]) {
        if (!p.is_object() || !p.value("live", Json()).is_string() || !p.value("staged", Json()).is_string()) continue;
        std::string liveName = p["live"], stagedName = p["staged"];
        if ((liveName != "projects" && liveName != "content") ||
            (stagedName != kStagedProjects && stagedName != kStagedContent))
          continue;
        uint64_t id = p.value("id", uint64_t{0});
        std::string live = joinPath(dataDir, liveName), staged = joinPath(dataDir, stagedName);
        if (id != 0 && fileIdentity(live) != id && fileIdentity(staged) == id) {
          if (auto x = exchangePaths(live, staged); x) logf("Finished an interrupted restore of %s", liveName.c_str());
          else logf("ERROR finishing an interrupted restore: %s", x.error().c_str());
        }
      }
    }
    (void)syncFolder(dataDir);
    ::unlink(marker.c_str());
  } else if (fileExists(joinPath(dataDir, kStagedProjects)) || fileExists(joinPath(dataDir, kStagedContent))) {
    logLine("Removed the side folders of an interrupted restore (it had not reached the point of changing your folders, or had already finished).");
  }
  dropStaged(dataDir);
}
