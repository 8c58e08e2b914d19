// Restoring a backup without ever leaving the user's folders half-written, in three stages. The plan reads the
// archive's list and decides what goes where. The staging writes every entry into side folders (the current
// files hard-linked in, entries as new files). The swap marks the side folders and exchanges each with its live
// folder in one step. A restore killed before the mark leaves the live folders as they were; one killed after
// it is finished by the next start. A live folder that is a link to a folder elsewhere (a media library on
// another disk) stays a link: its side folder is made beside the link's target and swapped with the target.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app.h"
#include "base/filename.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/zipentry.h"
#include "core/restoregate.h"
#include "maintenance/backup.h"
#include "maintenance/backup_internal.h"
#include "platform/fsops.h"
#include "base/version.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kEntryMax = 1073741824;  // 1 GiB
constexpr uint64_t kSpaceMargin = 16 * 1024 * 1024;

std::mutex gRestoreMutex;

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

struct Plan {
  std::vector<Planned> entries;
  bool used[2] = {false, false};  // whether entries go to projects, content
};

// Where one live folder's files are restored: `live` is the name in the data folder, `real` the folder its
// files are really in (the link's target when `live` is a link, else `live` itself), and `staged` the side
// folder beside `real`, on the same drive so that the current files can be hard-linked and the swap is one
// rename.
struct Place {
  std::string live, real, staged;
};

const char* const kLiveNames[2] = {"projects", "content"};
const char* const kStagedNames[2] = {kStagedProjects, kStagedContent};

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

// The parts of an entry's path below projects/ or content/, or nothing when the entry is to be skipped: a
// part that is empty, "." or "..", holds ".." or a backslash. Hidden files and any other character are the
// user's own and come back as they were.
std::optional<std::vector<std::string>> entryParts(const std::string& rest) {
  if (rest.empty() || rest[0] == '/') return std::nullopt;
  auto parts = splitParts(rest);
  for (const auto& part : parts) {
    NameFaults f = nameFaults(part);
    if (f.empty || f.separator || f.dotName || f.doubleDot) return std::nullopt;
  }
  return parts;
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

// Where root `r` is restored (see Place). A link must lead to a folder that is not the top of a drive of its
// own: such a folder cannot be renamed, so the swap could never happen.
Result<Place> placeOf(const std::string& dataDir, int r) {
  Place p;
  p.live = joinPath(dataDir, kLiveNames[r]);
  p.real = p.live;
  p.staged = joinPath(dataDir, kStagedNames[r]);
  struct stat st{};
  if (::lstat(p.live.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path real = fs::canonical(p.live, ec);
    if (ec || !fs::is_directory(real, ec))
      return makeError(strf("The %s folder is a link to a folder that cannot be reached just now (%s); nothing was "
                            "restored.", kLiveNames[r], fs::read_symlink(p.live, ec).c_str()));
    if (real == real.root_path())
      return makeError(strf("The %s folder is a link to the top of the disk (%s), which a restore cannot replace; "
                            "nothing was restored.", kLiveNames[r], real.c_str()));
    p.real = real.string();
    p.staged = (real.parent_path() / kStagedNames[r]).string();
  }
  struct stat self{}, parent{};
  if (::stat(p.real.c_str(), &self) == 0 && ::stat(fs::path(p.real).parent_path().c_str(), &parent) == 0 &&
      self.st_dev != parent.st_dev)
    return makeError(strf("The %s folder (%s) is the top of a drive of its own, which a restore cannot replace in one "
                          "step; nothing was restored.", kLiveNames[r], p.real.c_str()));
  return p;
}

void dropStaged(const std::string& dataDir) {
  std::error_code ec;
  for (int r = 0; r < 2; ++r) {
    fs::remove_all(joinPath(dataDir, kStagedNames[r]), ec);
    if (auto p = placeOf(dataDir, r); p && p->staged != joinPath(dataDir, kStagedNames[r])) fs::remove_all(p->staged, ec);
  }
}

// Stage 1: what the archive holds and where each entry goes. Refuses a backup made by a newer program and an
// entry declared larger than 1 GiB; skips entries outside projects/ and content/, links and unsafe paths.
Result<Plan> planRestore(zip_t* za) {
  Plan plan;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t zs;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &zs) != 0 || !(zs.valid & ZIP_STAT_NAME)) continue;
    std::string entry = zs.name;
    if (entry == "backup-info.txt") {
      if (!(zs.valid & ZIP_STAT_SIZE) || zs.size > 4096) continue;
      std::string info;
      ZipEntryRead read = readZipEntry(za, static_cast<zip_uint64_t>(i), zs.size, 4096, [&](const char* d, size_t n) {
        info.append(d, n);
        return Status::success();
      });
      if (!read.ok()) continue;
      std::string made = infoVersion(info);
      if (!made.empty() && compareVersions(made, kVersion) > 0)
        return makeError(strf("This backup was made by Glimmerkin %s, which is newer than this program (Glimmerkin %s). "
                              "Update Glimmerkin first, then restore it.", made.c_str(), kVersion));
      continue;
    }
    if (entry.empty() || entry.back() == '/') continue;
    size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;
    std::string top = entry.substr(0, slash);
    int root = top == "projects" ? 0 : top == "content" ? 1 : -1;
    if (root < 0 || linkEntry(za, static_cast<zip_uint64_t>(i))) continue;
    auto parts = entryParts(entry.substr(slash + 1));
    if (!parts) continue;
    if (!(zs.valid & ZIP_STAT_SIZE)) return makeError("The backup does not say how large " + entry + " is; nothing was restored.");
    if (zs.size > kEntryMax) return makeError("The backup's entry " + entry + " is larger than 1 GiB; nothing was restored.");
    plan.entries.push_back({static_cast<zip_uint64_t>(i), root, *parts, zs.size, entry});
    plan.used[root] = true;
  }
  return plan;
}

// Room for the entries on the drive of each side folder (projects and content may be on different drives).
Status checkSpace(const Plan& plan, const Place places[2]) {
  std::map<std::string, uint64_t> need;  // side folder's parent -> bytes
  std::map<dev_t, std::string> byDrive;
  for (const auto& e : plan.entries) {
    std::string parent = fs::path(places[e.root].staged).parent_path().string();
    struct stat st{};
    if (::stat(parent.c_str(), &st) == 0) parent = byDrive.emplace(st.st_dev, parent).first->second;
    need[parent] += e.size;
  }
  for (const auto& [parent, bytes] : need) {
    auto free = freeSpace(parent);
    if (free && *free < bytes + kSpaceMargin)
      return makeError(strf("Not enough free disk space to restore this backup: it needs %.0f MB and %.0f MB are free; "
                            "nothing was restored.", static_cast<double>(bytes + kSpaceMargin) / 1048576.0,
                            static_cast<double>(*free) / 1048576.0));
  }
  return {};
}

// Stage 2: the side folders, each a hard-linked copy of its live folder with the archive's entries written
// over it. Any failure removes them and leaves the live folders untouched. The number of files written.
Result<int> stageRestore(zip_t* za, const Plan& plan, const Place places[2], const std::string& dataDir, int& steps) {
  auto failStaged = [&](const std::string& why) -> Result<int> {
    dropStaged(dataDir);
    return makeError(why);
  };
  for (int r = 0; r < 2; ++r) {
    if (!plan.used[r]) continue;
    (void)makeDirs(places[r].real);
    if (auto m = mirrorTree(places[r].real, places[r].staged); !m) return failStaged(m.error());
  }
  int files = 0;
  for (const auto& p : plan.entries) {
    bool throughLink = false;
    auto out = createBeneath(places[p.root].staged, p.parts, &throughLink);
    if (!out) {
      if (throughLink) continue;  // a path through a link: skipped, never followed
      return failStaged(out.error());
    }
    ZipEntryRead read = readZipEntry(za, p.index, p.size, kEntryMax,
                                     [&](const char* d, size_t n) { return (*out)->write(d, n); });
    std::string why;
    switch (read.fault) {
      case ZipEntryFault::none: break;
      case ZipEntryFault::unopened:
        return failStaged("Could not read " + p.name + " from the backup: " + read.detail + "; nothing was restored.");
      case ZipEntryFault::damaged: why = read.detail; break;
      case ZipEntryFault::longer: why = "it holds more bytes than it declares"; break;
      case ZipEntryFault::overLimit: why = "it is larger than 1 GiB"; break;
      case ZipEntryFault::shorter: why = "it is cut short"; break;
      case ZipEntryFault::sink: return failStaged(read.sinkError.message + " Nothing was restored.");
    }
    if (!why.empty()) return failStaged("Could not read " + p.name + " from the backup (" + why + "); nothing was restored.");
    if (auto c = (*out)->commit(); !c) return failStaged(c.error() + " Nothing was restored.");
    ++files;
    step(steps);
  }
  return files;
}

// Stage 3: the mark, then each side folder exchanged with its live folder (or the link's target) in one step.
// From the mark on the restore is finished, if need be by the next start.
Status swapRestore(const Plan& plan, const Place places[2], const std::string& dataDir, int& steps) {
  Json pairs = Json::array();
  for (int r = 0; r < 2; ++r) {
    if (!plan.used[r]) continue;
    (void)syncFolder(places[r].staged);
    pairs.push_back({{"live", kLiveNames[r]}, {"staged", kStagedNames[r]}, {"real", places[r].real},
                     {"id", fileIdentity(places[r].staged)}});
  }
  std::string marker = joinPath(dataDir, kSwapMarker);
  if (auto m = writeFileAtomic(marker, Json{{"pairs", pairs}}.dump()); !m) {
    dropStaged(dataDir);
    return m;
  }
  (void)syncFolder(dataDir);
  step(steps);
  for (int r = 0; r < 2; ++r) {
    if (!plan.used[r]) continue;
    if (auto x = exchangePaths(places[r].real, places[r].staged); !x) {
      // Nothing swapped yet can be undone by the next start's finishing; say so rather than half-restore.
      logf("ERROR restore: %s (the next start finishes the restore)", x.error().c_str());
      return x;
    }
    (void)syncFolder(fs::path(places[r].real).parent_path().string());
    step(steps);
  }
  ::unlink(marker.c_str());
  (void)syncFolder(dataDir);
  step(steps);
  dropStaged(dataDir);
  return {};
}

// Two roots restored into one folder, or one inside the other, would be swapped over each other.
bool overlapping(const std::string& a, const std::string& b) {
  auto under = [](const std::string& x, const std::string& y) { return x == y || startsWith(x, y + "/"); };
  return under(a, b) || under(b, a);
}

Result<int> restoreLocked(const std::string& name) {
  const std::string& dataDir = appPaths().dataDir;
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
  auto plan = planRestore(za.get());
  if (!plan) return plan.failure();

  Place places[2];
  for (int r = 0; r < 2; ++r) {
    if (!plan->used[r]) continue;
    auto p = placeOf(dataDir, r);
    if (!p) return p.failure();
    places[r] = *p;
  }
  if (plan->used[0] && plan->used[1] && overlapping(places[0].real, places[1].real))
    return makeError(strf("The projects folder (%s) and the content folder (%s) overlap, so a restore cannot replace "
                          "them one by one; nothing was restored.", places[0].real.c_str(), places[1].real.c_str()));

  if (auto safety = writeBackup("before restore", name); !safety)
    return makeError("could not make the safety backup first: " + safety.error());
  if (auto space = checkSpace(*plan, places); !space) return space.failure();

  dropStaged(dataDir);
  int steps = 0;
  auto files = stageRestore(za.get(), *plan, places, dataDir, steps);
  if (!files) return files;
  if (auto swapped = swapRestore(*plan, places, dataDir, steps); !swapped) return swapped.failure();
  logf("Backup restored from %s: %d files", name.c_str(), *files);
  return *files;
}

}  // namespace

std::string infoVersion(const std::string& info) {
  // "Glimmerkin VERSION backup ...": the version is the word between the name and " backup".
  static constexpr std::string_view name = "Glimmerkin ";
  if (!startsWith(info, name)) return "";
  size_t from = name.size(), end = from;
  while (end < info.size() && !std::isspace(static_cast<unsigned char>(info[end]))) ++end;
  if (end == from || info.compare(end, 7, " backup") != 0) return "";
  return info.substr(from, end - from);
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
  // Saves into projects/ and content/ are refused from here until the folders are swapped: the staging copies
  // the folders as they are now, so a later save would be swapped away. Saves already under way finish first.
  int busy = closeUserFolders();
  struct Reset {
    ~Reset() {
      openUserFolders();
      gRestoring = false;
    }
  } reset;
  if (busy > 0) {
    logf("Restore waits for %d save(s) under way to finish", busy);
    if (!waitForUserFolders(std::chrono::seconds(30)))
      return makeError("Files are still being saved into your projects or content folder; nothing was restored. Try "
                       "the restore again in a moment.");
  }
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
        int r = liveName == kLiveNames[0] ? 0 : liveName == kLiveNames[1] ? 1 : -1;
        if (r < 0 || stagedName != kStagedNames[r]) continue;
        // Only where the folder leads now, and only if that is where it led when the restore marked it: the
        // marker never names a place of its own.
        auto place = placeOf(dataDir, r);
        if (!place) {
          logf("ERROR finishing an interrupted restore: %s", place.error().c_str());
          continue;
        }
        Json real = p.value("real", Json(place->live));
        std::string recorded = real.is_string() ? real.get<std::string>() : "";
        if (recorded != place->real) {
          logf("ERROR finishing an interrupted restore of %s: the folder now leads to %s, not %s; it was left as it is",
               liveName.c_str(), place->real.c_str(), recorded.c_str());
          continue;
        }
        uint64_t id = p.value("id", uint64_t{0});
        if (id != 0 && fileIdentity(place->real) != id && fileIdentity(place->staged) == id) {
          if (auto x = exchangePaths(place->real, place->staged); x) logf("Finished an interrupted restore of %s", liveName.c_str());
          else logf("ERROR finishing an interrupted restore: %s", x.error().c_str());
        }
      }
    }
    (void)syncFolder(dataDir);
    ::unlink(marker.c_str());
  } else {
    bool left = false;
    for (int r = 0; r < 2; ++r) {
      left = left || fileExists(joinPath(dataDir, kStagedNames[r]));
      if (auto place = placeOf(dataDir, r)) left = left || fileExists(place->staged);
    }
    if (left)
      logLine("Removed the side folders of an interrupted restore (it had not reached the point of changing your folders, or had already finished).");
  }
  dropStaged(dataDir);
}
