#pragma once
// Requests from outside to end the program (a logout, a service stop, Ctrl+C in a terminal), turned into plain
// calls on a thread of their own so they can end the program the orderly way. One implementation per system:
// signals_linux.cpp, signals_unsupported.cpp.
#include <functional>
#include <string>

#include "base/result.h"

// Holds the end requests back from the calling thread and from every thread it starts afterwards. Call it first
// thing in main: a request that arrives before watchEndRequests runs then waits for it instead of ending the
// program on the spot.
void holdEndRequests();
// Calls `onRequest` with the request's name ("SIGTERM", "SIGINT", "SIGHUP") on a thread of its own, once for
// every request that arrives from now on (and for one that was held back until now).
Status watchEndRequests(std::function<void(const std::string& name)> onRequest);
