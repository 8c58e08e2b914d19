/*
 * Hands over to another copy of the program. startCopy spawns it after clearing the session
 * marker, restartInto shuts this copy down only once the spawn has succeeded, and restartSoon does
 * the same on a task after a delay.
 */
#include "maintenance/restart.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/session.h"
#include "core/tasks.h"
#include "platform/process.h"

Result<int> startCopy(const std::string& program) {
  // The marker goes first: the copy started next must not report this session as one that crashed.
  std::remove(joinPath(appPaths().dataDir, "session.running").c_str());
  SpawnOptions opts;
  opts.cwd = std::filesystem::path(program).parent_path().string();
  opts.extraEnv = {"GLIMMERKIN_RESTART_WAIT=1"};
  auto child = spawnProcess({program}, opts);
  if (!child) {
    (void)writeFileAtomic(joinPath(appPaths().dataDir, "session.running"), rfc3339Now());
    return child.failure();
  }
  return (*child)->pid();
}

void restartInto(const std::string& program, const std::string& label) {
  auto pid = startCopy(program);
  if (!pid) {
    logf("ERROR could not start %s (%s): start it by hand", program.c_str(), pid.error().c_str());
    return;
  }
  logf("Started %s copy %s; shutting this one down.", label.c_str(), program.c_str());
  shutdown();
}

void restartSoon(const std::string& program, const std::string& label, int delayMs) {
  // program and label are captured by copy, because the task outlives the caller's references.
  startTask("restart", [program, label, delayMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    restartInto(program, label);
  });
}
