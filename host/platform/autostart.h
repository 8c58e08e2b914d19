#pragma once
// Starting the program when the user logs in. One implementation per system: autostart_linux.cpp (an XDG
// autostart entry), autostart_unsupported.cpp.
#include <string>
#include <vector>

#include "base/result.h"

// Where the entry lives: $XDG_CONFIG_HOME/autostart/glimmerkin.desktop (~/.config when unset).
std::string autostartEntryPath();
// True exactly while the entry exists.
bool runAtLoginEnabled();
// Writes the entry (atomically) so that the session starts `programPath` at login.
Status enableRunAtLogin(const std::string& programPath);
// Removes the entry; a missing entry is not an error.
Status disableRunAtLogin();
// True when the entry exists and starts exactly `programPath` (the installed copy, for example).
bool runAtLoginRuns(const std::string& programPath);
// The Exec= value that runs `programPath` with `args` (plain words the program knows, such as
// "--uninstall"), quoted and escaped as the Desktop Entry Specification requires.
std::string desktopExecValue(const std::string& programPath, const std::vector<std::string>& args = {});
