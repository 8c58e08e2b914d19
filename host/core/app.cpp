/*
 * Keeps the start-up values in file-local globals: the port and unclean flag are atomics, the
 * paths a plain struct. serverBase reads the port at each call, so before setServerPort it ends in
 * ":0".
 */
#include "core/app.h"

#include <atomic>

namespace {
AppPaths gPaths;
std::atomic<int> gPort{0};
std::atomic<bool> gUnclean{false};
}  // namespace

const AppPaths& appPaths() { return gPaths; }
void setAppPaths(const AppPaths& paths) { gPaths = paths; }
int serverPort() { return gPort.load(); }
void setServerPort(int port) { gPort.store(port); }
bool uncleanStart() { return gUnclean.load(); }
void setUncleanStart(bool unclean) { gUnclean.store(unclean); }
std::string serverBase() { return "http://127.0.0.1:" + std::to_string(serverPort()); }
