// Installing the running copy, and the install routes of the control window.
#include "maintenance/install.h"

#include <chrono>
#include <filesystem>
#include <sstream>

#include "base/log.h"
#include "base/text.h"
#include "base/version.h"
#include "core/app.h"
#include "core/session.h"
#include "maintenance/programfiles.h"
#include "maintenance/restart.h"
#include "maintenance/update.h"
#include "platform/autostart.h"
#include "platform/elevation.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

// The person has this long to answer the permission prompt; the step itself takes seconds.
constexpr auto kPromptPatience = std::chrono::minutes(2);

// Splits text into its non-blank lines, each trimmed of surrounding space; the elevated step's
// output passes through it both for logging and for picking the last line as a failure reason.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!trimSpace(line).empty()) out.push_back(trimSpace(line));
  return out;
}

// Installs for everyone by running this same program through the permission prompt with the
// --elevated-place switch, handing it the source path, the digest and this version. Each outcome
// of the prompt becomes its own error sentence, and success needs both a finished run and exit
// code 0.
Status placeForEveryone(const std::string& exe, const std::string& digest) {
  InstallPlace place = systemPlace();
  ElevatedRun run =
      runElevated(exe, {"--elevated-place", "--src", exe, "--sha", digest, "--version", kVersion}, kPromptPatience);
  // Every output line of the step is logged whatever its outcome, so a failed step still leaves
  // its reasons in the log.
  for (const auto& line : linesOf(run.output)) logf("Install step: %s", escapeLogText(line).c_str());
  switch (run.end) {
    case ElevatedRun::End::cancelled:
      return makeError("the permission prompt was cancelled");
    case ElevatedRun::End::unavailable:
      logf("Install: no permission prompt (%s)", run.detail.c_str());
      return makeError("Installing for everyone in " + place.prefix +
                       " needs the system's permission prompt (pkexec), which is not available here. Install for "
                       "this user only instead (in " + userPlace().prefix + "): that needs no permission.");
    case ElevatedRun::End::timedOut:
      return makeError("the install step did not finish within two minutes; nothing was installed");
    case ElevatedRun::End::ran:
      break;
  }
  // The step's last output line serves as its reason: code 3 with a last line "disk full" gives
  // "the install step failed (code 3): disk full", and with no output "the install step failed
  // (code 3).".
  if (run.exitCode != 0) {
    auto lines = linesOf(run.output);
    return makeError(strf("the install step failed (code %d)", run.exitCode) +
                     (lines.empty() ? std::string(".") : ": " + lines.back()));
  }
  return {};
}

// Answers the control window's install panel. A copy can be installed only when it is not
// installed already, and uninstalled only when it is installed and no package manager put it
// there; canAskPermission reports whether pkexec was found.
void statusRoute(Req&, Response& res) {
  std::string exe = exePath();
  PlaceKind kind = isInstalledMode(exe);
  InstallPlace place = placeOf(kind);
  bool byPackage = installedByPackage(place);
  Json j{{"linux", true},
         {"installed", kind != PlaceKind::none},
         {"place", placeName(kind)},
         {"byPackage", byPackage},
         {"canInstall", kind == PlaceKind::none},
         {"canUninstall", kind != PlaceKind::none && !byPackage},
         {"installDir", place.prefix},
         {"program", exe},
         {"dataDir", appPaths().dataDir},
         {"newDataDir", userDataDir()},
         {"places", {{"user", userPlace().prefix}, {"system", systemPlace().prefix}}},
         {"canAskPermission", !findProgram("pkexec").empty()}};
  addUpdateStatus(j);
  writeJSON(res, j);
}

void startRoute(Req& req, Response& res) {
  std::string where = req.query("place");
  // An empty place means a user install; any other value except "system" is refused with 400
  // before the lock is taken.
  if (where != "" && where != "user" && where != "system")
    return writeJSON(res, Json{{"ok", false}, {"error", "Install for \"user\" or \"system\"."}}, 400);
  PlaceKind kind = where == "system" ? PlaceKind::system : PlaceKind::user;
  // The lock is held until the handler returns, so an install and an uninstall never run at once;
  // a busy lock answers 409 with the work that holds it.
  ProgramFilesLock lock("an install");
  if (!lock.held())
    return writeJSON(res, Json{{"ok", false}, {"error", "Wait: " + lock.busyWith() + " is already running."}}, 409);
  auto done = installSelf(kind);
  if (!done) {
    logf("ERROR install: %s", done.error().c_str());
    return writeJSON(res, Json{{"ok", false}, {"error", done.error()}});
  }
  std::string program = placeOf(kind).program;
  writeJSON(res, Json{{"ok", true}, {"message", *done}, {"program", program}});
  // The reply is written before the restart is requested, so the page receives the answer and the
  // installed program's path.
  restartSoon(program, "installed");
}

void uninstallRoute(Req& req, Response& res) {
  bool deleteData = req.flag("deleteData");
  // Deleting the data takes a second, separate yes: the page sends back the folder it showed.
  if (deleteData && req.query("confirm") != userDataDir())
    return writeJSON(res, Json{{"ok", false}, {"error", "To delete your data too, confirm it again; nothing was removed."}}, 400);
  ProgramFilesLock lock("an uninstall");
  if (!lock.held())
    return writeJSON(res, Json{{"ok", false}, {"error", "Wait: " + lock.busyWith() + " is already running."}}, 409);
  auto done = uninstallSelf(deleteData);
  if (!done) {
    logf("ERROR uninstall: %s", done.error().c_str());
    return writeJSON(res, Json{{"ok", false}, {"error", done.error()}});
  }
  logf("Uninstall: %s", done->message.c_str());
  // ok is true only when no item was kept, and the report's sentence goes under "message" or
  // "error" accordingly.
  Json j{{"ok", done->kept.empty()}, {"removed", done->removed}, {"kept", done->kept}, {"dataDeleted", done->dataDeleted}};
  j[done->kept.empty() ? "message" : "error"] = done->message;
  writeJSON(res, j);
}

}  // namespace

// Checks run first, then the digest, the data copy, the placing, a digest check of the placed file
// and the login entry; an error at any step stops the ones after it.
Result<std::string> installSelf(PlaceKind kind) {
  std::string exe = exePath();
  if (exe.empty()) return makeError("The program's own path could not be determined.");
  if (isInstalledMode(exe) != PlaceKind::none) return makeError("Already installed.");
  InstallPlace place = placeOf(kind);
  if (place.kind == PlaceKind::none) return makeError("Installing is not available on this system.");
  // A package manager's copy for everyone blocks a user install as well.
  if (installedByPackage(systemPlace()))
    return makeError("Glimmerkin is already installed for everyone by the system's package manager (in " +
                     systemPlace().prefix + "); start that copy instead.");
  auto digest = digestOf(exe);
  if (!digest) return digest.failure();

  std::string target = userDataDir();
  // The data is copied before the program is placed; the originals stay where they are.
  auto copied = migrateData(appPaths().dataDir, target);
  if (!copied) return copied.failure();
  logf("Install: copied %d files of your data from %s to %s (originals left in place)", *copied,
       appPaths().dataDir.c_str(), target.c_str());

  if (kind == PlaceKind::user) {
    auto placed = placeProgram({place, exe, *digest, kVersion, kVersion, false});
    if (!placed) return makeError("the program could not be placed in " + place.prefix + ": " + placed.error());
    for (const auto& line : placed->lines) logf("Install: %s", line.c_str());
  } else if (auto s = placeForEveryone(exe, *digest); !s) {
    return s.failure();
  }
  // The placed file must hash to the running file's digest, and a file that cannot be read fails
  // this check too.
  auto placedSha = digestOf(place.program);
  if (!placedSha || *placedSha != *digest) return makeError("installed file did not verify");
  // The login entry is moved to the installed copy only when it is already enabled, and a failure
  // there is only logged as a warning.
  if (runAtLoginEnabled()) {
    if (auto s = enableRunAtLogin(place.program); !s) logf("WARN run at login still starts this copy: %s", s.error().c_str());
    else logf("Install: run at login now starts %s", place.program.c_str());
  }
  logf("Install: placed %s", place.program.c_str());
  return "Installed in " + place.prefix + ". Opening the installed copy now; you can delete this copy (" + exe + ").";
}

void registerInstall(Router& r) {
  r.get("/api/install/status", ReplyForm::json, statusRoute);
  r.post("/api/install/start", ReplyForm::json, Refusal::json, startRoute);
  r.post("/api/install/uninstall", ReplyForm::json, Refusal::json, uninstallRoute);
}
