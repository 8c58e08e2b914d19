// Not available: running a step as the administrator.
#include "platform/elevation.h"

ElevatedRun runElevated(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds) {
  ElevatedRun out;
  out.detail = "not available on this system";
  return out;
}
