// Fallback: starting at login is not available on this system.
#include "platform/autostart.h"

std::string autostartEntryPath() { return ""; }
bool runAtLoginEnabled() { return false; }
Status enableRunAtLogin(const std::string&) { return makeError("Starting at login is not available on this system."); }
Status disableRunAtLogin() { return {}; }
std::string desktopExecValue(const std::string& programPath) { return programPath; }
