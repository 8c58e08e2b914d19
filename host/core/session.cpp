/*
 * Sets up the session at start and ends it. setupDirs picks a writable data folder, rotates the
 * logs before opening a fresh one and writes a session.running marker; a marker found already
 * there means the previous session never reached shutdown, so the tail of its log is copied to
 * crash-report.txt. Only shutdown removes the marker: it then runs the registered steps in order
 * and exits. fatal logs, shows a message and exits without removing it. The watchdog thread ends
 * the program once pings stop for over 25 seconds.
 */
#include "core/session.h"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/version.h"
#include "core/app.h"
#include "core/tasks.h"
#include "platform/installplaces.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

// Guards gLastPing and gAnyPing, which the ping route writes and the watchdog loop reads.
std::mutex gPingMutex;
// Monotonic: a clock change on the machine must never end a running show.
std::chrono::steady_clock::time_point gLastPing;
// Stays false until the first ping, so the watchdog never fires before a page has pinged once.
bool gAnyPing = false;

std::mutex gShutdownMutex;
// Held by the one path that ends the program, orderly or fatal.
std::mutex gEnding;
// Copied under gShutdownMutex before being run, so a step that calls addShutdownStep does not
// deadlock; a step added that way is not run.
std::vector<std::function<void()>> gShutdownSteps;

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The folder counts as writable only when a probe file can be created there; the probe is removed
// again.
bool writeTest(const std::string& dir) {
  std::string probe = joinPath(dir, ".write-test");
  FILE* f = std::fopen(probe.c_str(), "we");
  if (!f) return false;
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

// Shifts each log one place: with log, prev1 and prev2 present, prev3 is dropped, prev2 becomes
// prev3, prev1 prev2 and log prev1. Without a current log nothing moves, so the older logs are
// kept.
void rotateLogs(const std::string& dir) {
  auto p = [&](const char* n) { return joinPath(dir, n); };
  if (!fileExists(p("glimmerkin.log"))) return;
  std::remove(p("glimmerkin.prev3.log").c_str());
  std::rename(p("glimmerkin.prev2.log").c_str(), p("glimmerkin.prev3.log").c_str());
  std::rename(p("glimmerkin.prev1.log").c_str(), p("glimmerkin.prev2.log").c_str());
  std::rename(p("glimmerkin.log").c_str(), p("glimmerkin.prev1.log").c_str());
}

}  // namespace

std::string userDataDir() {
  if (const char* fake = std::getenv("GLIMMERKIN_FAKE_DATA"); fake && *fake) return fake;
  std::string home = localDataHome();
  if (!home.empty()) return joinPath(home, "Glimmerkin");
  return joinPath(documentsDir(), "Glimmerkin");
}

// A program inside an install place uses the per-user folder, any other one its own folder; a
// folder that fails the write test falls back to Glimmerkin under Documents.
std::string chooseDataDir(const std::string& exeDir) {
  std::string dir = exeDir.empty() ? "." : exeDir;
  if (placeOfFolder(dir) != PlaceKind::none) {
    dir = userDataDir();
    (void)makeDirs(dir);
  }
  if (!writeTest(dir)) {
    dir = joinPath(documentsDir(), "Glimmerkin");
    (void)makeDirs(dir);
  }
  return dir;
}

void setupDirs() {
  std::string exe = exePath();
  std::string exeDir = exe.empty() ? "" : fs::path(exe).parent_path().string();
  AppPaths paths;
  paths.dataDir = chooseDataDir(exeDir);
  paths.contentDir = joinPath(paths.dataDir, "content");
  paths.projectsDir = joinPath(paths.dataDir, "projects");
  paths.profileDir = joinPath(paths.dataDir, "browser-profile");
  paths.logFile = joinPath(paths.dataDir, "glimmerkin.log");
  for (auto* d : {&paths.contentDir, &paths.projectsDir, &paths.profileDir}) (void)makeDirs(*d);

  const std::string marker = joinPath(paths.dataDir, "session.running");
  // Read before the marker is rewritten below: a surviving marker means the last session ended
  // without shutdown.
  bool unclean = fileExists(marker);
  // Must come before logOpen, which would otherwise write into the previous session's log.
  rotateLogs(paths.dataDir);
  logOpen(paths.logFile);
  (void)writeFileAtomic(marker, rfc3339Now());
  setAppPaths(paths);
  logf("Glimmerkin %s started (%s). Logs: glimmerkin.log; the previous sessions are kept as glimmerkin.prev1.log to prev3.log",
       kVersion, osName().c_str());
  if (unclean) {
    logLine("WARN PREVIOUS SESSION ENDED WITHOUT A CLEAN QUIT (crash, freeze or power loss). Its log is "
            "glimmerkin.prev1.log; the last lines before it died are in crash-report.txt");
    if (auto tail = readFileTail(joinPath(paths.dataDir, "glimmerkin.prev1.log"), 30000)) {
      (void)writeFileAtomic(joinPath(paths.dataDir, "crash-report.txt"),
                            "Last lines of the session that did not end cleanly:\r\n\r\n" + *tail);
    }
  }
  setUncleanStart(unclean);
  // A save interrupted by a kill or a power loss leaves its temporary file; nothing writes there yet.
  int swept = 0;
  for (const std::string& dir : {paths.contentDir, paths.projectsDir, joinPath(paths.dataDir, "exports")})
    swept += removeAbandonedTemps(dir);
  if (swept > 0) logf("Removed %d temporary files left by interrupted saves", swept);
}

void addShutdownStep(std::function<void()> step) {
  std::lock_guard lock(gShutdownMutex);
  gShutdownSteps.push_back(std::move(step));
}

void shutdown() {
  // The watchdog, Quit and a request from outside may all arrive at once: the first one ends the program and
  // the others wait here for it. So does one that arrives while the fatal report is shown: that end must
  // leave the session marker for the next start to report.
  gEnding.lock();
  // Removed before any step runs: a fatal raised inside a step then finds gEnding held and exits
  // at once.
  std::remove(joinPath(appPaths().dataDir, "session.running").c_str());
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(gShutdownMutex);
    steps = gShutdownSteps;
  }
  // A step that throws a std::exception is logged, and the steps after it still run.
  for (auto& step : steps) {
    try {
      step();
    } catch (const std::exception& e) {
      logf("ERROR during shutdown: %s", e.what());
    }
  }
  logFlush();
  // gEnding is never released: a second caller waits at lock() until this exit ends the process.
  std::_Exit(0);
}

void fatal(const std::string& message) {
  logf("FATAL: %s", message.c_str());
  logFlush();
  // A failure during the orderly end: the marker is gone already, and the windows are being closed.
  if (!gEnding.try_lock()) std::_Exit(1);
  messageBox("Glimmerkin - problem", message + "\n\nLog file: " + appPaths().logFile);
  std::_Exit(1);
}

// 26 s since a ping with anyPing true gives true; 100 s with anyPing false gives false.
bool watchdogExpired(double secondsSinceLastPing, bool anyPing) { return anyPing && secondsSinceLastPing > 25.0; }

void recordPing() {
  std::lock_guard lock(gPingMutex);
  gLastPing = std::chrono::steady_clock::now();
  gAnyPing = true;
}

void runWatchdog() {
  for (;;) {
    // Checked every 2 seconds, so the end comes between 25 and about 27 seconds after the last
    // ping.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bool stop;
    {
      std::lock_guard lock(gPingMutex);
      double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - gLastPing).count();
      // A non-empty GLIMMERKIN_NO_EXIT, read on every pass, keeps the program running.
      stop = !envSet("GLIMMERKIN_NO_EXIT") && watchdogExpired(since, gAnyPing);
    }
    if (stop) {
      logLine("Control window closed - shutting down.");
      shutdown();
    }
  }
}

void registerSession(Router& r) {
  r.get("/api/ping", ReplyForm::text, [](Req&, Response& res) {
    recordPing();
    writeText(res, "ok");
  });
  r.post("/api/quit", ReplyForm::text, Refusal::plain, [](Req&, Response& res) {
    writeText(res, "bye");
    startTask("quit", [] {
      // Gives the "bye" reply time to leave before shutdown exits the process.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      shutdown();
    });
  });
  r.post("/api/log", ReplyForm::text, Refusal::plain, [](Req& req, Response& res) {
    Body body = readBody(req, 65536);
    logf("[ui] %s", trimSpace(body.data).c_str());
    writeText(res, "ok");
  });
  r.get("/api/logtext", ReplyForm::text, [](Req& req, Response& res) {
    std::string prev = req.query("prev");
    std::string name = "glimmerkin.log";
    // Only 1, 2 or 3 pick an older log; any other value reads the current one, so the query cannot
    // name another file.
    if (prev == "1" || prev == "2" || prev == "3") name = "glimmerkin.prev" + prev + ".log";
    auto tail = readFileTail(joinPath(appPaths().dataDir, name), 200000);
    // A log that cannot be read is answered with empty text.
    writeText(res, tail ? *tail : "");
  });
}
