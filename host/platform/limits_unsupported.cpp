// Implemented: nothing. Not available: raising the open-file limit on this system (the one the process was
// given stays).
#include "platform/limits.h"

Result<uint64_t> raiseOpenFileLimit() { return makeError("The open-file limit cannot be changed on this system."); }
