// Updates: the signed manifest, the download, the probe of the new program, the swap, going back, and the
// watcher that goes back by itself when the new version does not start.
#include "maintenance/update.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/version.h"
#include "core/app.h"
#include "core/digest.h"
#include "core/fetch.h"
#include "core/session.h"
#include "core/site.h"
#include "core/tasks.h"
#include "maintenance/backup.h"
#include "maintenance/manifest.h"
#include "maintenance/programfiles.h"
#include "maintenance/restart.h"
#include "platform/elevation.h"
#include "platform/installplaces.h"
#include "platform/process.h"
#include "platform/system.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Written by the old copy before it starts the new one. The new copy deletes it in
// noteUpdateAtStart when its "to" matches, and the watcher takes that deletion as a successful
// start.
constexpr const char* kPendingName = "update-pending.json";
// Written by the watcher after a roll-back, then read and deleted at the next start.
constexpr const char* kRolledBackName = "update-rolledback.json";
constexpr auto kPromptPatience = std::chrono::minutes(2);
constexpr auto kProbeLimit = 10s;
// How long a new version has to start listening before the watcher goes back.
constexpr auto kStartLimit = 90s;

// Set by noteUpdateAtStart and read by addUpdateStatus; the mutex covers both.
std::mutex gNoteMutex;
std::string gRolledBack;  // the sentence after an automatic roll-back, for this session's panel

std::string lastLine(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (!trimSpace(line).empty()) last = trimSpace(line);
  return last;
}

// The one backup beside a program: its file name, or empty.
std::string backupNameOf(const std::string& program) {
  std::string name = fs::path(program).filename().string();
  auto dir = DirHandle::open(fs::path(program).parent_path().string(), false);
  if (!dir) return "";
  auto backups = dir->child(kBackupFolder, false);
  if (!backups) return "";
  for (const auto& n : backups->list())
    if (startsWith(n, name + "-v") && backups->info(n).regular) return n;
  return "";
}

// The default address is on the maker host. chooseBase may replace it from the environment setting
// named here, and `overridden` tells makerHostRule about that.
std::string manifestAddress(bool* overridden) {
  const SiteTables& site = siteTables();
  BaseAddress base = chooseBase("https://" + site.makerHost + "/updates/glimmerkin.json", "GLIMMERKIN_UPDATE_MANIFEST", site.makerHost);
  *overridden = base.overridden;
  return base.url;
}

std::string packageSentence() {
  return "This copy was installed by the system's package manager, which also updates it (for example: sudo apt upgrade).";
}

// The program files of the running copy: where it is, how it was installed.
struct Running {
  std::string program;
  PlaceKind kind = PlaceKind::none;
  InstallPlace place;  // kind none: the portable copy's own folder
};

// A package-managed copy is refused with the package sentence. A portable copy treats its own
// folder as the prefix.
Result<Running> runningCopy() {
  Running r;
  r.program = exePath();
  if (r.program.empty()) return makeError("The program's own path could not be determined.");
  r.kind = isInstalledMode(r.program);
  if (r.kind != PlaceKind::none) {
    r.place = placeOf(r.kind);
    if (installedByPackage(r.place)) return makeError(packageSentence());
  } else {
    r.place.prefix = fs::path(r.program).parent_path().string();
    r.place.program = r.program;
  }
  return r;
}

// Puts `source` (verified, digest `sha`) in place of the running program, keeping the running one as the one
// backup: in this process, or for everyone's place through the permission prompt. The backup's path.
// `oldVersion` names the backup of a portable copy (an installed one takes it from its record); `elevated` is
// the program that runs the administrator's step.
Result<std::string> swapIn(const Running& run, const std::string& source, const std::string& sha, const std::string& version,
                           const std::string& oldVersion, const std::string& elevated, const char* what) {
  if (run.kind != PlaceKind::system) {
    auto placed = placeProgram({run.place, source, sha, version, oldVersion, false});
    if (!placed) return placed.failure();
    for (const auto& line : placed->lines) logf("%s: %s", what, line.c_str());
    return placed->backup;
  }
  ElevatedRun step = runElevated(elevated, {"--elevated-place", "--src", source, "--sha", sha, "--version", version}, kPromptPatience);
  std::string backup;
  std::istringstream in(step.output);
  for (std::string line; std::getline(in, line);) {
    logf("%s step: %s", what, escapeLogText(line).c_str());
    if (startsWith(line, "Kept the program there before as ")) backup = trimSpace(line.substr(34));
  }
  switch (step.end) {
    case ElevatedRun::End::cancelled:
      return makeError("the permission prompt was cancelled");
    case ElevatedRun::End::unavailable:
      return makeError("Changing the program in " + run.place.prefix +
                       " needs the system's permission prompt (pkexec), which is not available here.");
    case ElevatedRun::End::timedOut:
      return makeError("the update step did not finish within two minutes");
    case ElevatedRun::End::ran:
      break;
  }
  // The step's last non-blank line is added to the error, as in "the update step failed (code 1):
  // <line>".
  if (step.exitCode != 0) {
    std::string last = lastLine(step.output);
    return makeError(strf("the update step failed (code %d)", step.exitCode) + (last.empty() ? "" : ": " + last));
  }
  return backup;
}

void appendLine(const std::string& dataDir, const std::string& line) {
  // The watcher has no session log of its own: its lines go to the log of the session running now.
  if (std::FILE* f = std::fopen(joinPath(dataDir, "glimmerkin.log").c_str(), "ae")) {
    std::fputs((timeOfDayStamp() + " " + escapeLogText(line) + "\n").c_str(), f);
    std::fclose(f);
  }
}

// An installed program keeps its data in the user data folder, and a portable one in its own
// folder. The watcher needs this because it runs from the backup folder, not from the data setup
// of a session.
std::string dataDirOf(const std::string& programDir) {
  return placeOfFolder(programDir) != PlaceKind::none ? userDataDir() : programDir;
}

}  // namespace

// In order: a build key must exist, the address must pass the host rule, then the manifest and its
// signature are fetched, the signature is verified, and the manifest is parsed. The download URL
// must pass the same rule too.
Result<Manifest> fetchManifest() {
  const SiteTables& site = siteTables();
  if (site.updateKey.empty()) return makeError("Updates are not available in this build.");
  bool overridden = false;
  std::string address = manifestAddress(&overridden);
  HostRule rule = makerHostRule(site.makerHost, overridden);
  if (auto s = rule(address); !s) return s.failure();

  // Only status 200 is accepted; the body grows up to `limit` bytes, and a larger one fails as
  // overLimit.
  auto get = [&](const std::string& url, size_t limit, std::string* body) -> Status {
    FetchRequest req;
    req.url = url;
    req.maxBytes = limit;
    FetchPolicy policy;
    policy.hostRule = rule;
    policy.headers = {"Cache-Control: no-cache"};
    FetchHooks hooks;
    hooks.onStart = [&](int st, const std::string&) -> Status {
      if (st != 200) return makeError(strf("update site answered %d for %s", st, url.c_str()));
      return {};
    };
    hooks.onData = [&](const char* d, size_t n) -> Status {
      body->append(d, n);
      return {};
    };
    FetchOutcome out = fetchUrl(req, policy, hooks);
    if (out.ok()) return {};
    if (out.end == FetchEnd::refused || out.end == FetchEnd::tooManyRedirects || out.end == FetchEnd::hookFailed)
      return makeError(out.error);
    if (out.end == FetchEnd::overLimit) return makeError(strf("%s is larger than %zu bytes; it was not used", url.c_str(), limit));
    return makeError("could not reach the update site: " + out.error);
  };
  std::string sep = address.find('?') == std::string::npos ? "?" : "&";
  std::string stamp = sep + "t=" + std::to_string(static_cast<long long>(std::time(nullptr)));
  std::string bytes, signature;
  if (auto s = get(address + stamp, kManifestMax, &bytes); !s) return s.failure();
  std::string sigAddress = address.substr(0, address.find('?')) + ".sig";
  if (auto s = get(sigAddress + stamp, kSignatureMax, &signature); !s)
    return makeError("the update manifest's signature could not be fetched (" + s.error() + "); the manifest was not used");
  // Nothing of the manifest is read before its signature is checked.
  if (std::string why = signatureProblem(bytes, signature, site.updateKey); !why.empty()) return makeError(why);
  auto m = parseManifest(bytes);
  if (!m) return m;
  if (auto s = rule(m->url); !s) return s.failure();
  return m;
}

Result<Swapped> downloadAndSwap(const Manifest& m) {
  // A failed pre-update backup only logs a warning; the update goes on.
  if (auto made = createBackup("before update"); !made)
    logf("WARNING: could not make the pre-update backup: %s", made.error().c_str());
  auto run = runningCopy();
  if (!run) return run.failure();
  // Beside the program, so the rename stays on one file system; for everyone's place the user cannot write
  // there, so the download waits in the data folder until the administrator's step copies it in.
  std::string where = run->kind == PlaceKind::system ? appPaths().dataDir : run->place.prefix;
  auto dir = DirHandle::open(where, false);
  if (!dir) return makeError("cannot write next to the program (" + dir.error() + "). Move the program to a folder you own, e.g. Documents");
  dir->sweepTemps();
  logf("Update: downloading %s (%s)", m.url.c_str(), m.version.c_str());
  auto file = dir->create(fs::path(run->program).filename().string(), 0755);
  if (!file) return makeError("cannot write next to the program (" + file.error() + "). Move the program to a folder you own, e.g. Documents");

  bool overridden = false;
  // Called only for its `overridden` flag, so the download uses the same host rule as the manifest
  // did.
  manifestAddress(&overridden);
  FetchRequest req;
  req.url = m.url;
  req.maxBytes = kProgramMax;
  FetchPolicy policy;
  policy.hostRule = makerHostRule(siteTables().makerHost, overridden);
  Sha256 h;
  std::string head;
  FetchHooks hooks;
  hooks.onStart = [](int st, const std::string&) -> Status {
    if (st != 200) return makeError(strf("download answered %d", st));
    return {};
  };
  // The hash is computed while writing and the first kHeadBytes are kept for programHeadProblem,
  // so the file is never read back. A write failure ends the fetch as hookFailed.
  hooks.onData = [&](const char* d, size_t n) -> Status {
    if (head.size() < kHeadBytes) head.append(d, std::min(n, kHeadBytes - head.size()));
    h.update(d, n);
    return (*file)->write(d, n);
  };
  FetchOutcome out = fetchUrl(req, policy, hooks);
  if (out.end == FetchEnd::overLimit)
    return makeError(strf("downloaded file has an implausible size (more than %llu bytes)", static_cast<unsigned long long>(kProgramMax)));
  if (out.end == FetchEnd::refused || out.end == FetchEnd::tooManyRedirects || out.end == FetchEnd::hookFailed)
    return makeError(out.error);
  // `started` separates a transfer cut off midway from one that never began.
  if (!out.ok()) return makeError((out.started ? "download interrupted: " : "download failed: ") + out.error);
  if (out.bytes < kProgramMin)
    return makeError(strf("downloaded file has an implausible size (%llu bytes)", static_cast<unsigned long long>(out.bytes)));
  std::string got = h.hex();
  if (got != m.sha256)
    return makeError("SHA-256 MISMATCH. Expected " + m.sha256 + " but downloaded file is " + got + ". The file was discarded.");
  logf("Update: SHA-256 verified (%s), %llu bytes", got.c_str(), static_cast<unsigned long long>(out.bytes));
  if (std::string why = programHeadProblem(head); !why.empty()) return makeError("the downloaded file was discarded: " + why);
  // Checks run from cheapest to most costly: size, then digest, then head, and only after all of
  // them is the file finished and run.
  if (auto f = (*file)->finish(); !f) return f.failure();

  // The new program must say it is the version the manifest names before anything is swapped.
  std::string path = dir->pathOf((*file)->tempName());
  auto probe = runProcess({path, "--version"}, kProbeLimit, "", 4096);
  if (!probe) return makeError("the downloaded program could not be started to ask its version: " + probe.error());
  if (probe->timedOut) return makeError("the downloaded program did not answer --version within 10 seconds");
  std::string said = trimSpace(probe->out);
  if (probe->exitCode != 0 || said != plainVersion(m.version))
    return makeError("the downloaded program says it is version " + said + ", not " + plainVersion(m.version) + "; it was discarded");

  // kVersion names the backup of the running program, so going back later finds "<name>-v<this
  // version>".
  auto backup = swapIn(*run, path, got, plainVersion(m.version), kVersion, run->program, "Update");
  if (!backup) return backup.failure();
  logf("Update: installed %s over %s. Old version kept at %s. settings.json, projects and content are untouched.",
       m.version.c_str(), run->program.c_str(), backup->c_str());
  return Swapped{run->program, *backup};
}

namespace {

// After the answer has left: the marker, the new version, the watcher that is the old one, the end.
void restartAfterUpdate(const Swapped& s, const std::string& version) {
  std::this_thread::sleep_for(600ms);
  std::string marker = joinPath(appPaths().dataDir, kPendingName);
  nlohmann::json pending{{"from", kVersion}, {"to", version}, {"program", s.program}, {"backup", s.backup}};
  if (auto w = writeFileAtomic(marker, pending.dump()); !w) logf("WARN %s", w.error().c_str());
  auto pid = startCopy(s.program);
  if (!pid) {
    std::remove(marker.c_str());
    logf("ERROR could not start the new version (%s). Start %s by hand. Old version backup: %s", pid.error().c_str(),
         s.program.c_str(), s.backup.c_str());
    return;
  }
  if (!s.backup.empty()) {
    SpawnOptions opts;
    opts.cwd = fs::path(s.backup).parent_path().string();
    if (auto w = spawnProcess({s.backup, "--update-watch", std::to_string(*pid)}, opts); !w)
      logf("WARN the old version could not watch the new one start: %s", w.error().c_str());
  }
  logf("Started new version %s; shutting this copy down.", version.c_str());
  shutdown();
}

// runningCopy is checked first, so a package-managed copy answers with the package sentence
// without contacting the update site.
void checkRoute(Req&, Response& res) {
  Json fail{{"ok", false}, {"current", kVersion}};
  if (auto run = runningCopy(); !run) {
    fail["error"] = run.error();
    return writeJSON(res, fail);
  }
  auto m = fetchManifest();
  if (!m) {
    logf("ERROR update check: %s", m.error().c_str());
    fail["error"] = m.error();
    return writeJSON(res, fail);
  }
  auto available = newer(m->version, kVersion);
  logf("Update check: current %s, site has %s (update available: %s)", kVersion, m->version.c_str(),
       *available ? "true" : "false");
  // Without its leading "v": the panel writes the "v" itself.
  writeJSON(res, Json{{"ok", true}, {"current", kVersion}, {"latest", plainVersion(m->version)}, {"available", *available}, {"notes", m->notes}});
}

// The lock is held until the route returns, so two updates, or an update and going back, never
// overlap. The restart runs as a separate task only after the reply has been written.
void installRoute(Req&, Response& res) {
  ProgramFilesLock lock("an update");
  if (!lock.held()) {
    std::string busy = lock.busyWith() == "an update" ? "An update is already running" : "Wait: " + lock.busyWith() + " is already running.";
    return writeJSON(res, Json{{"ok", false}, {"error", busy}}, 409);
  }
  if (auto run = runningCopy(); !run) return writeJSON(res, Json{{"ok", false}, {"error", run.error()}});
  auto m = fetchManifest();
  if (!m) {
    logf("ERROR update: %s", m.error().c_str());
    return writeJSON(res, Json{{"ok", false}, {"error", m.error()}});
  }
  if (!*newer(m->version, kVersion))
    return writeJSON(res, Json{{"ok", false}, {"error", strf("Already up to date (you have %s, site has %s).", kVersion, m->version.c_str())}});
  auto swapped = downloadAndSwap(*m);
  if (!swapped) {
    logf("ERROR update failed: %s", swapped.error().c_str());
    return writeJSON(res, Json{{"ok", false}, {"error", "Update failed, nothing was changed: " + swapped.error()}});
  }
  std::string version = plainVersion(m->version);
  writeJSON(res, Json{{"ok", true}, {"version", version}, {"backup", swapped->backup}, {"message", "Installed " + version + ". Restarting now..."}});
  Swapped s = *swapped;
  startTask("update restart", [s, version] { restartAfterUpdate(s, version); });
}

void goBackRoute(Req&, Response& res) {
  ProgramFilesLock lock("going back");
  if (!lock.held()) return writeJSON(res, Json{{"ok", false}, {"error", "Wait: " + lock.busyWith() + " is already running."}}, 409);
  auto run = runningCopy();
  if (!run) return writeJSON(res, Json{{"ok", false}, {"error", run.error()}});
  std::string name = backupNameOf(run->program);
  if (name.empty()) return writeJSON(res, Json{{"ok", false}, {"error", "There is no older version to go back to."}});
  std::string backup = joinPath(joinPath(run->place.prefix, kBackupFolder), name);
  // Drops "<program name>-v": "app-v1.4.0" gives "1.4.0".
  std::string version = name.substr(fs::path(run->program).filename().string().size() + 2);
  auto sha = digestOf(backup);
  if (!sha) return writeJSON(res, Json{{"ok", false}, {"error", sha.error()}});
  // The backup is the source, and the running version becomes the new backup, so going back can
  // itself be undone.
  auto kept = swapIn(*run, backup, *sha, version, kVersion, run->program, "Go back");
  if (!kept) {
    logf("ERROR going back: %s", kept.error().c_str());
    return writeJSON(res, Json{{"ok", false}, {"error", "Could not go back, nothing was changed: " + kept.error()}});
  }
  logf("Went back to %s; version %s kept at %s", version.c_str(), kVersion, kept->c_str());
  writeJSON(res, Json{{"ok", true}, {"version", version}, {"backup", *kept}, {"message", "Going back to v" + version + ". Restarting now..."}});
  restartSoon(run->program, "older", 600);
}

}  // namespace

void addUpdateStatus(Json& status) {
  std::string program = exePath();
  std::string name = backupNameOf(program);
  // Empty when there is no backup, so the panel offers no going back.
  status["backupVersion"] = name.empty() ? "" : name.substr(fs::path(program).filename().string().size() + 2);
  status["updatesInBuild"] = !siteTables().updateKey.empty();
  std::lock_guard lock(gNoteMutex);
  status["rolledBack"] = gRolledBack;
}

void registerUpdate(Router& r) {
  // The check answers any method, and a page elsewhere may not make the program call the maker's site.
  r.getPost("/api/update/check", ReplyForm::json, Refusal::json, Guarded::all, checkRoute);
  r.post("/api/update/install", ReplyForm::json, Refusal::json, installRoute);
  r.post("/api/update/goback", ReplyForm::json, Refusal::json, goBackRoute);
}

// The marker is deleted only by the version it names, which tells the watcher the new copy
// started. The roll-back note is deleted whatever it holds, but only a note naming this version
// sets the panel sentence.
void noteUpdateAtStart() {
  const std::string dir = appPaths().dataDir;
  std::string marker = joinPath(dir, kPendingName);
  if (auto text = readFile(marker)) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_object() && j.value("to", "") == kVersion) {
      std::remove(marker.c_str());
      logf("Update to %s started (from %s)", kVersion, j.value("from", "").c_str());
    }
  }
  std::string note = joinPath(dir, kRolledBackName);
  if (auto text = readFile(note)) {
    auto j = nlohmann::json::parse(*text, nullptr, false);
    std::remove(note.c_str());
    if (j.is_object() && j.value("to", "") == kVersion) {
      std::string sentence = "The update to v" + j.value("from", "") + " did not start; you have v" + kVersion + " again.";
      logf("WARN %s", sentence.c_str());
      std::lock_guard lock(gNoteMutex);
      gRolledBack = sentence;
    }
  }
}

// Sweeps the program folder, its backup folder and the data folder; only a non-zero total is
// logged.
void sweepUpdateLeftovers() {
  std::string program = exePath();
  if (program.empty()) return;
  std::string folder = fs::path(program).parent_path().string();
  int swept = 0;
  if (auto dir = DirHandle::open(folder, false)) {
    swept += dir->sweepTemps();
    if (auto b = dir->child(kBackupFolder, false)) swept += b->sweepTemps();
  }
  if (auto data = DirHandle::open(appPaths().dataDir, false)) swept += data->sweepTemps();
  if (swept > 0) logf("Removed %d unfinished file(s) an interrupted install or update left", swept);
}

// Returns 0 when the new version started or the roll-back restarted the old one, and 2 otherwise.
// The pid must be all digits and above 1. The program folder is two levels up because this copy
// runs from the backup folder inside it.
int watchUpdate(const std::string& pidText) {
  int pid = 0;
  auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 1) return 2;
  // This program is the kept old version, in the backup folder beside the program it watches.
  std::string self = exePath();
  std::string programDir = fs::path(self).parent_path().parent_path().string();
  std::string dataDir = dataDirOf(programDir);
  std::string marker = joinPath(dataDir, kPendingName);
  auto text = readFile(marker);
  // No marker means the new version already removed it, so there is nothing to watch.
  if (!text) return 0;
  auto pending = nlohmann::json::parse(*text, nullptr, false);
  if (!pending.is_object()) return 2;
  std::string program = pending.value("program", ""), to = pending.value("to", "");
  // The marker's program must live in the folder this copy belongs to; otherwise the watcher does
  // nothing.
  if (fs::path(program).parent_path().string() != programDir) return 2;
  auto watch = watchProcess(pid, program);
  auto until = std::chrono::steady_clock::now() + kStartLimit;
  // Polls every 200 ms until the marker disappears, the new process ends, or 90 seconds pass.
  for (;;) {
    if (!fileExists(marker)) return 0;  // the new version is listening
    if (watch->ended() || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(200ms);
  }
  // Checked again because the new copy may have removed the marker between the last poll and the
  // loop's end.
  if (!fileExists(marker)) return 0;
  watch->kill();
  appendLine(dataDir, "WARN The update to " + to + " did not start; going back to " + std::string(kVersion));
  Running run;
  run.program = program;
  run.kind = placeOfFolder(programDir);
  if (run.kind != PlaceKind::none) run.place = placeOf(run.kind);
  else {
    run.place.prefix = programDir;
    run.place.program = program;
  }
  auto sha = digestOf(self);
  // This copy becomes the program, and `to` names the backup of the version that failed. A failed
  // digest becomes the same error type as a failed swap.
  Result<std::string> back = sha ? swapIn(run, self, *sha, kVersion, to, self, "Roll-back") : Result<std::string>(sha.failure());
  if (!back) {
    appendLine(dataDir, "ERROR could not go back to " + std::string(kVersion) + ": " + back.error());
    return 2;
  }
  nlohmann::json note{{"from", to}, {"to", kVersion}};
  (void)writeFileAtomic(joinPath(dataDir, kRolledBackName), note.dump());
  std::remove(marker.c_str());
  SpawnOptions opts;
  opts.cwd = programDir;
  auto started = spawnProcess({program}, opts);
  appendLine(dataDir, started ? "Went back to " + std::string(kVersion) + " and started it"
                              : "ERROR went back to " + std::string(kVersion) + " but could not start it: " + started.error());
  return started ? 0 : 2;
}
