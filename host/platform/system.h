#pragma once
// Operating-system facts and dialogs the host needs. One implementation per system (system_linux.cpp, ...);
// system_unsupported.cpp answers honestly where a system has none.
#include <string>

// Full path of the running program, or empty when it cannot be determined.
std::string exePath();
std::string homeDir();
// The user's documents folder (home + "Documents").
std::string documentsDir();
// Where this system keeps per-user application data (the local app-data counterpart).
std::string localDataHome();
// Names in the form "linux", "amd64", for log lines and /api/info.
std::string osName();
std::string archName();
// This machine's network name, or empty when it cannot be read.
std::string hostName();
// Process-wide set-up before any window opens (DPI awareness where the system has it).
void platformInit();
// A blocking error box; where no one could answer one, the text goes to standard error instead.
void messageBox(const std::string& caption, const std::string& text);
// Ignore SIGPIPE-like signals so a client going away never ends the process.
void ignoreBrokenPipes();
