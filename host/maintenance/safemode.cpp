#include "maintenance/safemode.h"

#include <mutex>

#include "core/app.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace {

std::mutex gSafeMutex;
constexpr uint64_t kBodyLimit = 4096;

SafeCfg loadUnlocked(const std::string& dataDir) {
  auto text = readFile(joinPath(dataDir, "safemode.json"));
  if (!text) return {};
  Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object()) return {};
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
  return writeFileAtomic(joinPath(dataDir, "safemode.json"), Json{{"on", cfg.on}, {"software", cfg.software}}.dump());
}

void registerSafeMode(Router& r) {
  r.handle("/api/safemode", Refusal::json, [](Req& req, Response& res) {
    if (req.method() == "POST") {
      if (!guardOrigin(req, res, Refusal::json)) return;
      Body body = readBody(req, kBodyLimit);
      if (body.state == BodyState::overLimit) {
        writeJSONError(res, 413, "The safe-mode settings are larger than 4,096 bytes; nothing was changed.");
        return;
      }
      Json j = Json::parse(body.data, nullptr, false);
      // Only a whole object whose present keys are true or false is stored; anything else changes nothing.
      bool good = body.state == BodyState::complete && j.is_object();
      for (const char* key : {"on", "software"})
        if (good && j.contains(key) && !j[key].is_boolean()) good = false;
      if (good) {
        SafeCfg cfg{j.value("on", false), j.value("software", false)};
        if (auto saved = saveSafe(appPaths().dataDir, cfg); !saved) {
          logf("ERROR Safe mode could not be saved: %s", saved.error().c_str());
          writeJSONError(res, 500, "Safe mode could not be saved: " + saved.error());
          return;
        }
        logf("Safe mode set: on=%s software graphics=%s (software graphics applies the next time the program starts)",
             cfg.on ? "true" : "false", cfg.software ? "true" : "false");
      }
    }
    SafeCfg now = loadSafe();
    writeJSON(res, Json{{"on", now.on}, {"software", now.software}, {"unclean", uncleanStart()}});
  });
}
