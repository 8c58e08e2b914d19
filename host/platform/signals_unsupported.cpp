// Fallback: requests from outside to end the program end it the system's own way.
#include "platform/signals.h"

void holdEndRequests() {}

Status watchEndRequests(std::function<void(const std::string&)>) {
  return makeError("Watching for requests to end the program is not available on this system.");
}
