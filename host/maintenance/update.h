#pragma once
// Updates: the signed manifest on the maker's site, the download through the one download client, the swap
// that keeps the old program as the one backup, going back to it, and the watcher that goes back by itself
// when the new version does not start.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/http.h"
#include "maintenance/manifest.h"

// The manifest on the maker's site (or the loopback server GLIMMERKIN_UPDATE_MANIFEST names), its signature
// checked against this build's key before a byte of it is read. "Updates are not available in this build."
// without a key.
Result<Manifest> fetchManifest();
struct Swapped {
  std::string program, backup;
};
// Downloads the manifest's program through the one download client beside the program (for everyone's place:
// into the data folder), checks size, digest, kind and its own --version, and swaps it in.
Result<Swapped> downloadAndSwap(const Manifest& m);

// Adds what the Updates panel shows on load to the install status reply: the kept backup's version
// (`backupVersion`, empty when none) and `rolledBack` (the sentence after an automatic roll-back, else empty).
void addUpdateStatus(Json& status);
// "/api/update/check", "/api/update/install", "/api/update/goback".
void registerUpdate(Router& r);
// At start, once listening: a new version removes the pending-update marker (it started), and a roll-back note
// is logged.
void noteUpdateAtStart();
// Start-up sweep of what an interrupted update left under temporary names beside the program.
void sweepUpdateLeftovers();
// --update-watch PID: the kept old program watching the new version; the exit code.
int watchUpdate(const std::string& pidText);
