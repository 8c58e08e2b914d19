#pragma once
// Process-wide values decided once during start-up, before the server accepts requests, and read-only after.
#include <string>

struct AppPaths {
  std::string dataDir;      // root of all user data, logs and markers
  std::string contentDir;   // media library
  std::string projectsDir;  // project store
  std::string profileDir;   // browser profiles of the two app windows
  std::string logFile;      // full path of glimmerkin.log
};

const AppPaths& appPaths();
void setAppPaths(const AppPaths& paths);

int serverPort();
void setServerPort(int port);

// True when the previous session's marker was still there at start.
bool uncleanStart();
void setUncleanStart(bool unclean);

// "http://127.0.0.1:PORT"
std::string serverBase();
