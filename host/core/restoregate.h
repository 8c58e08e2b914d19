#pragma once
// Saves into the projects and content folders never overlap a restore, which replaces those folders whole: a
// save answered "ok" and then swapped away would be lost without a word. A save holds a pass while it writes;
// a restore closes the gate (saves from then on are refused with kRestoreRunning and status 503), waits for
// the passes already out, and opens the gate again once its folders are in place.
#include <chrono>

#include "base/result.h"

inline constexpr const char* kRestoreRunning =
    "A backup is being restored just now, so nothing was saved. Try again when the restore has finished.";

class FolderPass {
 public:
  FolderPass(FolderPass&& other) noexcept : held_(other.held_) { other.held_ = false; }
  FolderPass& operator=(FolderPass&&) = delete;
  ~FolderPass();

 private:
  FolderPass() = default;
  bool held_ = true;
  friend Result<FolderPass> userFolderPass();
};

// A pass for one save into projects/ or content/, or 503 kRestoreRunning while a restore runs.
Result<FolderPass> userFolderPass();

// For the restore. Closes the gate and returns how many saves are still under way.
int closeUserFolders();
// Waits until no save is under way; false when some still were after `limit`.
bool waitForUserFolders(std::chrono::milliseconds limit);
void openUserFolders();
