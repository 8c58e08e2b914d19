#pragma once
// Safe mode: the persisted switch the pages obey on show night (videos as stills, 24 fps, no local GPU AI),
// and optionally software graphics for the browser windows from the next start.
#include <string>

#include "core/http.h"
#include "base/result.h"

struct SafeCfg {
  bool on = false;
  bool software = false;
};

// safemode.json in `dataDir`; a missing, unreadable or torn file means both false.
SafeCfg loadSafe(const std::string& dataDir);
// Writes safemode.json atomically (a temporary file, flushed, renamed over it).
Status saveSafe(const std::string& dataDir, const SafeCfg& cfg);
// The same for the program's data folder.
SafeCfg loadSafe();

// "/api/safemode"
void registerSafeMode(Router& r);
