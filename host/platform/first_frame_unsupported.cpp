// Fallback: new browser windows start in the system's own colour.
#include "platform/first_frame.h"

std::vector<std::string> blackFirstFrameEnv(const std::string&) { return {}; }
