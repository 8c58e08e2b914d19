/*
 * Reads and writes safemode.json under one process-wide mutex, so loadSafe never parses a file
 * that saveSafe is halfway through replacing; the loadSafe without arguments uses the app's data
 * folder.
 */
#include "core/safecfg.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "core/app.h"

namespace {

// A read never sees half of a write made by another request.
std::mutex gSafeMutex;

SafeCfg loadUnlocked(const std::string& dataDir) {
  auto text = readFile(joinPath(dataDir, "safemode.json"));
  if (!text) return {};
  // Parsing without exceptions gives a discarded value on bad text, which is not an object, so
  // both flags stay false.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return {};
  // A key that is missing or not a boolean reads as false: "on": 1 means off.
  auto flag = [&](const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); };
  return SafeCfg{flag("on"), flag("software")};
}

}  // namespace

SafeCfg loadSafe(const std::string& dataDir) {
  std::lock_guard lock(gSafeMutex);
  return loadUnlocked(dataDir);
}

SafeCfg loadSafe() { return loadSafe(appPaths().dataDir); }

Status saveSafe(const std::string& dataDir, const SafeCfg& cfg) {
  std::lock_guard lock(gSafeMutex);
  return writeFileAtomic(joinPath(dataDir, "safemode.json"),
                         nlohmann::json{{"on", cfg.on}, {"software", cfg.software}}.dump());
}
