#pragma once
// Limits the system puts on this process.
#include <cstdint>

#include "base/result.h"

// Raises the soft limit on open descriptors (files, sockets) to the hard limit, which a process may do by
// itself: desktop sessions often start programs with a soft limit of 1,024, which the connections of a busy
// show (and anyone on the network opening many) can use up, and then saving a project fails. The limit now in
// force.
Result<uint64_t> raiseOpenFileLimit();
