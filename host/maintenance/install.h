#pragma once
// Installing the running copy for this user or for everyone, uninstalling an installed copy, and the
// command-line switches of both (read first at start, before anything else).
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/http.h"
#include "platform/installplaces.h"

// The user's data items an install carries to the installed copy's data folder, in this order.
const std::vector<std::string>& carriedItems();

// Copies the carried items from `source` to `target` (nothing when they are the same folder): folders are
// created, a file is copied only when the target has none of that name, under a fresh name first and then
// renamed without replacing; links are skipped. The number of files copied.
Result<int> migrateData(const std::string& source, const std::string& target);

// Installs the running copy in `kind`'s place and returns the sentence for the user; the caller then starts
// the installed copy (restartInto).
Result<std::string> installSelf(PlaceKind kind);

struct UninstallReport {
  std::vector<std::string> removed;
  std::vector<std::string> kept;  // "PATH: why"
  bool dataDeleted = false;
  bool refused = false;  // nothing was removed (no record, a record not to be trusted, not installed)
  std::string message;  // the sentence for the user
};
// Removes what the place's install record lists (regular files in the install folder, its backup folder and
// the menu entry and icon folders, each only while its SHA-256 is still the recorded one), the record and the
// install folder's empty folders. `trusted`: the administrator's step, which reads only a record that belongs
// to it alone.
UninstallReport uninstallPlace(const InstallPlace& place, bool trusted);
// Uninstalls the running installed copy (through the permission prompt for everyone's place), removes the
// login entry when it starts that copy, and with `deleteData` the program's own items of its data folder.
// Refused with a sentence for a portable copy and one the package manager installed.
Result<UninstallReport> uninstallSelf(bool deleteData);
// The data folder items the program made (and nothing else there): removed by `--delete-data`.
Result<std::vector<std::string>> deleteOwnData(const std::string& dataDir);

// "/api/install/status", "/api/install/start", "/api/install/uninstall".
void registerInstall(Router& r);

// Handles the command-line switches: nullopt when the program should start as usual, otherwise the exit code
// after the switch's work is done (--version, --uninstall [--delete-data], and the administrator's steps
// --elevated-place and --elevated-uninstall).
std::optional<int> handleSwitches(const std::vector<std::string>& args);
