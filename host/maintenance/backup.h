#pragma once
// Backups of the user's own work (the projects and content folders) as ZIP archives in "backups", their
// restore, the diagnostics archive for bug reports, and the start-up note about items the program does not use.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "base/result.h"

struct BackupFile {
  std::string name;
  uint64_t bytes = 0;
};

// Writes a new archive (reason: "manual", "before update", "before restore", "automatic") and keeps the ten
// newest, never deleting `spare` (the archive a restore is reading). Refused while a restore runs.
Result<std::string> createBackup(const std::string& reason, const std::string& spare = "");
// Newest first.
std::vector<BackupFile> listBackups();
// Restores projects/ and content/ from an archive of the backups folder; the number of files written.
Result<int> restoreUserBackup(const std::string& name);
// Starts a background backup with the reason "automatic" when the newest archive is a week old or more and a
// project or content file changed after it; the reply says whether one started and, if not, why.
struct AutoBackup {
  bool started = false;
  std::string why;
};
AutoBackup autoBackupIfDue();

Result<std::string> makeDiagnostics();
// Hides what must never leave the machine: phone link tokens, Google keys, key=, token= and
// x-goog-api-key values. Linear in the text, whatever its line lengths.
std::string redactLog(std::string_view text);

// The settings summary, the model list and the log's key mask come from the features that own them
// (core/diagsources.h). Without a settings source the summary is read from settings.json (the key's tail only
// from an unsealed legacy key); without a model source the list is empty.

// Start-up: finishes a restore whose folders were marked for swapping, drops unfinished ones, and removes
// archives a killed backup left under their temporary names. Runs before the server starts.
void prepareBackups();
void logStrayItems();
// True for a name the program itself uses in its data folder (exact names, and the names beginning with
// "glimmerkin" or "diagnostics-" in any letter case).
bool isOwnDataItem(const std::string& name);
// The start-up note's picking, for tests: the names in `names` the program does not use, in name order.
std::vector<std::string> strayItems(std::vector<std::string> names);

void registerBackup(Router& r);
