#include "maintenance/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "core/app.h"
#include "base/files.h"
#include "base/log.h"
#include "core/tasks.h"
#include "base/text.h"
#include "maintenance/backup_internal.h"
#include "platform/fsops.h"
#include "base/version.h"

namespace fs = std::filesystem;

std::atomic<bool> gRestoring{false};

namespace {

constexpr uint64_t kBudget = 419430400;  // 400 MiB
constexpr size_t kKeep = 10;
constexpr const char* kPrefix = "Glimmerkin-backup-";

std::atomic<bool> gAutoRunning{false};

// What one backup's file sources share: the bytes actually read against the budget, and the files that were
// deleted or changed in place between the walk and their turn, whose entries are taken out at the end.
struct BackupRun {
  uint64_t total = 0;
  std::string tooLarge;  // set when the files grew past the budget since the walk
  std::vector<std::pair<std::string, std::string>> skipped;  // entry name, why
};

// One file of the walk, read when libzip writes its entry (at close). It is opened by path then, with links
// refused, and read whole from that one descriptor: a save replaces a file by renaming a new one over it, so
// the descriptor holds one complete version whichever it is, and the entry's size and CRC are those of the
// bytes read. A file gone by then (or no longer a plain file) gives an empty entry that is taken out again.
struct FileSource {
  std::string path;
  std::string entry;
  uint64_t walkSize = 0;
  time_t mtime = 0;
  BackupRun* run = nullptr;
  int fd = -1;
  uint64_t size = 0;
  uint64_t done = 0;
  bool opened = false;
  bool skipped = false;
  zip_error_t error;

  void skip(std::string why) {
    skipped = true;
    run->skipped.emplace_back(entry, std::move(why));
  }
};

zip_int64_t fileSourceCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      s->done = 0;
      s->size = 0;
      s->opened = true;
      s->skipped = false;
      s->fd = ::open(s->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (s->fd < 0) {
        int err = errno;
        s->skip(err == ENOENT ? std::string("it was deleted while the backup ran")
                : err == ELOOP ? std::string("it was replaced by something other than a plain file while the backup ran")
                               : strf("it could not be opened any more (%s)", std::strerror(err)));
        return 0;
      }
      struct stat st{};
      if (::fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(s->fd);
        s->fd = -1;
        s->skip("it was replaced by something other than a plain file while the backup ran");
        return 0;
      }
      s->size = static_cast<uint64_t>(st.st_size);
      s->run->total += s->size;
      if (s->run->total > kBudget) {
        s->run->tooLarge = "content is larger than 400 MB; back up the content folder by hand";
        zip_error_set(&s->error, ZIP_ER_READ, EFBIG);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (s->skipped) return 0;
      // Never more than the file held when it was opened, even if something appends to it meanwhile.
      uint64_t want = std::min<uint64_t>(len, s->size - s->done);
      if (want == 0) return 0;
      for (;;) {
        ssize_t n = ::read(s->fd, data, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          zip_error_set(&s->error, ZIP_ER_READ, errno);
          return -1;
        }
        if (n == 0) {
          // Cut short in place by another program while it was read: what was read is no version of it.
          s->skip("it was cut short while the backup read it");
          return 0;
        }
        s->done += static_cast<uint64_t>(n);
        return n;
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (s->fd >= 0) ::close(s->fd);
      s->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      // libzip asks before it opens the file; the size it finally records is that of the bytes read.
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->opened ? s->done : s->walkSize;
      st->mtime = s->mtime;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      if (s->fd >= 0) ::close(s->fd);
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Takes the entries of skipped files out of a closed archive; libzip copies the others without recompressing.
Status dropEntries(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& skipped) {
  int zerr = 0;
  zip_t* za = zip_open(archive.c_str(), 0, &zerr);
  if (!za) return makeError("Could not reopen the backup archive to take out the files that changed.");
  for (const auto& [name, why] : skipped) {
    zip_int64_t idx = zip_name_locate(za, name.c_str(), ZIP_FL_ENC_RAW);
    if (idx >= 0) zip_delete(za, static_cast<zip_uint64_t>(idx));
  }
  if (zip_close(za) != 0) {
    std::string why = zip_error_strerror(zip_get_error(za));
    zip_discard(za);
    return makeError("Could not finish the backup archive: " + why + ".");
  }
  return {};
}

// Test seam: with GLIMMERKIN_BACKUP_HOLD=1 a backup creates "backup-held" in the data folder after its walk,
// before it reads a single file, and waits until that file is removed, so a test can change files meanwhile.
void holdIfAsked() {
  static const char* hold = std::getenv("GLIMMERKIN_BACKUP_HOLD");
  if (!hold || std::string(hold) != "1") return;
  std::string flag = joinPath(appPaths().dataDir, "backup-held");
  (void)writeFileAtomic(flag, "");
  while (fileExists(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct Walked {
  std::string rel;  // with "/" separators
  std::string path;
  uint64_t size;
  time_t mtime;
};

// Regular files only: links (to files or folders) and special files are never taken, so nothing outside the
// folder can come in through them. Folders that cannot be read are skipped.
std::vector<Walked> walkFolder(const std::string& root) {
  std::vector<Walked> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    // Opened once here so that a file we may not read is skipped now instead of failing the archive at close
    // (without blocking: a pipe put in its place since the check above must not stall the backup).
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info{};
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) continue;
    out.push_back({it->path().lexically_relative(root).generic_string(), it->path().string(),
                   static_cast<uint64_t>(info.st_size), info.st_mtime});
  }
  std::sort(out.begin(), out.end(), [](const Walked& a, const Walked& b) { return a.rel < b.rel; });
  return out;
}

std::string zipError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

Status addEntry(zip_t* za, const std::string& name, zip_source_t* src) {
  zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return makeError(strf("Could not add %s to the archive: %s.", name.c_str(), zipError(za).c_str()));
  }
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  return {};
}

// Archives matching "Glimmerkin-backup-*.zip", sorted by name (oldest first).
std::vector<BackupFile> archives() {
  std::vector<BackupFile> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(backupsDir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    std::error_code sec;
    if (!startsWith(n, kPrefix) || !endsWith(n, ".zip") || !it->is_regular_file(sec)) continue;
    out.push_back({n, it->file_size(sec)});
  }
  std::sort(out.begin(), out.end(), [](const BackupFile& a, const BackupFile& b) { return a.name < b.name; });
  return out;
}

void applyRetention(const std::string& spare) {
  auto all = archives();
  size_t count = all.size();
  for (const auto& a : all) {
    if (count <= kKeep) break;
    if (a.name == spare) continue;
    if (::unlink(joinPath(backupsDir(), a.name).c_str()) == 0) --count;
  }
}

std::string uniqueTag() {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex m;
  std::lock_guard lock(m);
  return strf("%d-%012llx", static_cast<int>(::getpid()), static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
}

}  // namespace

std::string backupsDir() { return joinPath(appPaths().dataDir, "backups"); }

std::string localStamp(bool millis) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  if (!millis) return buf;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return strf("%s.%03lld", buf, static_cast<long long>(ms));
}

Result<std::string> writeBackup(const std::string& reason, const std::string& spare) {
  std::string dir = backupsDir();
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return makeError(strf("Could not create the backups folder %s: %s.", dir.c_str(), std::strerror(errno)));
  std::string base = kPrefix + localStamp(true);
  // Written under a temporary name that no listing or retention counts; it gets its real name only after a
  // good close, so a killed backup never looks like a finished one.
  std::string temp = joinPath(dir, base + ".zip." + uniqueTag() + ".tmp");
  int zerr = 0;
  zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_EXCL, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return makeError("Could not create the backup archive: " + why + ".");
  }
  auto fail = [&](const std::string& why) -> Result<std::string> {
    zip_discard(za);
    ::unlink(temp.c_str());
    return makeError(why);
  };
  std::string info = strf("Glimmerkin %s backup (%s) made %s", kVersion, reason.c_str(), rfc3339Now().c_str()) + "\n" +
                     "Contains projects/ and content/. Not included: settings.json (your key), browser-profile, models.\n";
  // libzip frees the copy when it is done with it.
  char* infoCopy = static_cast<char*>(std::malloc(info.size()));
  std::memcpy(infoCopy, info.data(), info.size());
  zip_source_t* infoSrc = zip_source_buffer(za, infoCopy, info.size(), 1);
  if (!infoSrc) return fail("Could not add backup-info.txt to the archive.");
  if (auto s = addEntry(za, "backup-info.txt", infoSrc); !s) return fail(s.error());
  int64_t budget = static_cast<int64_t>(kBudget);
  BackupRun run;
  for (auto [prefix, root] : {std::pair<const char*, std::string>{"projects/", appPaths().projectsDir},
                              std::pair<const char*, std::string>{"content/", appPaths().contentDir}}) {
    for (const Walked& w : walkFolder(root)) {
      budget -= static_cast<int64_t>(w.size);
      if (budget < 0) return fail("content is larger than 400 MB; back up the content folder by hand");
      auto* fsrc = new FileSource;
      fsrc->path = w.path;
      fsrc->entry = prefix + w.rel;
      fsrc->walkSize = w.size;
      fsrc->mtime = w.mtime;
      fsrc->run = &run;
      zip_error_init(&fsrc->error);
      zip_source_t* src = zip_source_function(za, fileSourceCallback, fsrc);
      if (!src) {
        zip_error_fini(&fsrc->error);
        delete fsrc;
        return fail("Could not add " + w.rel + " to the archive.");
      }
      if (auto s = addEntry(za, prefix + w.rel, src); !s) return fail(s.error());
    }
  }
  holdIfAsked();
  if (zip_close(za) != 0) {
    if (!run.tooLarge.empty()) return fail(run.tooLarge);
    return fail("Could not finish the backup archive: " + zipError(za) + ".");
  }
  if (!run.skipped.empty()) {
    if (auto dropped = dropEntries(temp, run.skipped); !dropped) {
      ::unlink(temp.c_str());
      return makeError(dropped.error());
    }
  }
  if (auto s = syncFile(temp); !s) {
    ::unlink(temp.c_str());
    return makeError(s.error());
  }
  std::string name = base + ".zip";
  for (int tries = 0;; ++tries) {
    bool exists = false;
    auto moved = renameNoReplace(temp, joinPath(dir, name), &exists);
    if (moved) break;
    if (!exists || tries >= 49) {
      ::unlink(temp.c_str());
      return makeError(moved.error());
    }
    name = name.substr(0, name.size() - 4) + "x.zip";
  }
  (void)syncFolder(dir);
  applyRetention(spare);
  std::string path = joinPath(dir, name);
  logf("Backup (%s) written: %s", reason.c_str(), path.c_str());
  for (const auto& [entry, why] : run.skipped)
    logf("NOTE Backup (%s) left out %s: %s", reason.c_str(), escapeLogText(entry).c_str(), why.c_str());
  return path;
}

Result<std::string> createBackup(const std::string& reason, const std::string& spare) {
  if (gRestoring) return makeError("A restore is running; make the backup after it has finished.");
  return writeBackup(reason, spare);
}

std::vector<BackupFile> listBackups() {
  auto all = archives();
  std::reverse(all.begin(), all.end());
  return all;
}

AutoBackup autoBackupIfDue() {
  auto all = archives();
  std::error_code ec;
  fs::file_time_type last{};
  if (!all.empty()) last = fs::last_write_time(joinPath(backupsDir(), all.back().name), ec);
  auto now = fs::file_time_type::clock::now();
  if (!all.empty() && now - last < std::chrono::hours(24 * 7)) return {false, "the last backup is less than a week old"};
  bool changed = all.empty();
  for (const auto& root : {appPaths().projectsDir, appPaths().contentDir}) {
    if (changed) break;
    for (const Walked& w : walkFolder(root)) {
      auto t = fs::last_write_time(w.path, ec);
      if (!ec && t > last) {
        changed = true;
        break;
      }
    }
  }
  if (!changed) return {false, "nothing changed since the last backup"};
  if (gRestoring) return {false, "a restore is running"};
  if (gAutoRunning.exchange(true)) return {false, "an automatic backup is already running"};
  startTask("automatic backup", [] {
    auto made = createBackup("automatic");
    if (!made) logf("WARN automatic backup: %s", made.error().c_str());
    gAutoRunning = false;
  });
  return {true, ""};
}

// Sweeps what a killed backup leaves: its temporary archive and libzip's own temporary file beside it.
static void sweepBackupLeftovers() {
  std::error_code ec;
  for (auto it = fs::directory_iterator(backupsDir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (startsWith(n, kPrefix) && !endsWith(n, ".zip") && n.find(".zip.") != std::string::npos) {
      std::error_code rec;
      if (fs::is_regular_file(it->symlink_status(rec)) && fs::remove(it->path(), rec))
        logf("Removed an unfinished backup left by an earlier run: %s", n.c_str());
    }
  }
}

void prepareBackups() {
  finishRestores();
  sweepBackupLeftovers();
}
