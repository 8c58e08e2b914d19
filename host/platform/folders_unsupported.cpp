// Not available: opening folders in a file manager on this system.
#include "platform/folders.h"

Status openFolder(const std::string&) { return makeError("Opening folders is not available on this system."); }
