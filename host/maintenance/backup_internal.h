#pragma once
// Shared between the backup, restore and diagnostics files; not for other features.
#include <atomic>
#include <string>

std::string backupsDir();
// Local time as "20261214-174512" (with `millis`: "20261214-174512.345").
std::string localStamp(bool millis);
// Set while a restore runs: backups from anyone but the restore itself are refused meanwhile.
extern std::atomic<bool> gRestoring;
// createBackup without the restore check (the restore's own safety backup).
#include "base/result.h"
Result<std::string> writeBackup(const std::string& reason, const std::string& spare);
// "Glimmerkin 4.4.6 backup (...)": the version a backup-info.txt names, empty when none.
std::string infoVersion(const std::string& info);
// -1, 0, 1 comparing dotted version numbers.
int compareVersions(const std::string& a, const std::string& b);
// The staging folders and marker of a restore, in the data folder.
inline constexpr const char* kStagedProjects = ".restore-projects";
inline constexpr const char* kStagedContent = ".restore-content";
inline constexpr const char* kSwapMarker = ".restore-swap.json";
void finishRestores();
