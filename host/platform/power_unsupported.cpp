// Fallback: keeping the computer awake is not available on this system.
#include "platform/power.h"

Result<std::unique_ptr<SleepInhibitor>> inhibitSleep(const std::string&, const std::string&, std::vector<std::string>*) {
  return makeError("Keeping the computer awake is not available on this system.");
}
