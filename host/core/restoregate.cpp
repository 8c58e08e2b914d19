/*
 * Keeps a count of passes out under one mutex: userFolderPass counts one in unless the gate is
 * closed, each held pass's destructor counts it out, and the last one out wakes
 * waitForUserFolders.
 */
#include "core/restoregate.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex gMutex;
std::condition_variable gDone;
int gOut = 0;  // passes held
bool gClosed = false;

}  // namespace

FolderPass::~FolderPass() {
  // A moved-from pass has held_ false, so each count is given back exactly once.
  if (!held_) return;
  std::lock_guard lock(gMutex);
  if (--gOut == 0) gDone.notify_all();
}

Result<FolderPass> userFolderPass() {
  std::lock_guard lock(gMutex);
  if (gClosed) return makeError(503, kRestoreRunning);
  ++gOut;
  return FolderPass();
}

int closeUserFolders() {
  std::lock_guard lock(gMutex);
  gClosed = true;
  return gOut;
}

bool waitForUserFolders(std::chrono::milliseconds limit) {
  std::unique_lock lock(gMutex);
  return gDone.wait_for(lock, limit, [] { return gOut == 0; });
}

void openUserFolders() {
  std::lock_guard lock(gMutex);
  gClosed = false;
}
