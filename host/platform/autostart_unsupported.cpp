// Fallback: starting at login is not available on this system.
#include "platform/autostart.h"

std::string autostartEntryPath() { return ""; }
bool runAtLoginEnabled() { return false; }
Status enableRunAtLogin(const std::string&) { return makeError("Starting at login is not available on this system."); }
Status disableRunAtLogin() { return {}; }
bool runAtLoginRuns(const std::string&) { return false; }
std::string desktopExecValue(const std::string& programPath, const std::vector<std::string>&) { return programPath; }
