#pragma once
// The session: data folder, session log and marker, the watchdog that ends the program when the control
// window stops pinging, orderly shutdown and the fatal report.
#include <functional>
#include <string>

#include "core/http.h"

// Decides the data folder, creates the standing folders, rotates and opens the log, writes the session
// marker and reports an unclean previous session. Fills appPaths() and uncleanStart().
void setupDirs();
// The per-user data folder used when the program runs from its install folder.
std::string userDataDir();
// The data folder for a program living in `exeDir` (portable: that folder; installed in either place:
// userDataDir()).
std::string chooseDataDir(const std::string& exeDir);

// Steps run in order by shutdown() before the log is flushed (closing the app windows).
void addShutdownStep(std::function<void()> step);
[[noreturn]] void shutdown();
[[noreturn]] void fatal(const std::string& message);

// The watchdog loop of the main flow; never returns.
[[noreturn]] void runWatchdog();
// True when the watchdog would shut down now (for tests): a ping arrived and the last one is older than 25 s.
bool watchdogExpired(double secondsSinceLastPing, bool anyPing);
void recordPing();

void registerSession(Router& r);
