/*
 * Serves the safe-mode switch on "/api/safemode". A GET replies with the stored settings and
 * whether the last start was unclean. A POST first reads a body of up to 4,096 bytes, checks it
 * and stores it through saveSafe, then replies the same way.
 */
#include "maintenance/safemode.h"

#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/safecfg.h"

namespace {

constexpr uint64_t kBodyLimit = 4096;

}  // namespace

void registerSafeMode(Router& r) {
  // GET reports, POST changes.
  r.getPost("/api/safemode", ReplyForm::json, Refusal::json, Guarded::writes, [](Req& req, Response& res) {
    if (req.method() == "POST") {
      Body body = readBody(req, kBodyLimit);
      // An oversized body is refused with 413 before any parsing, so no part of it is stored.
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
        // A key left out of the object is stored as false, so {"on": true} also turns software
        // graphics off.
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
    // Reads the settings back from the store, so a POST whose body was ignored still gets a normal
    // reply showing the unchanged settings.
    SafeCfg now = loadSafe();
    writeJSON(res, Json{{"on", now.on}, {"software", now.software}, {"unclean", uncleanStart()}});
  });
}
