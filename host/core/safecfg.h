#pragma once
// The safe-mode settings as stored in safemode.json: the switch the pages obey on show night (videos as
// stills, 24 fps, no local GPU AI) and software graphics for the browser windows from the next start. Read by
// the browser launcher when it starts a window and by the safe-mode route, written by that route.
#include <string>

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
