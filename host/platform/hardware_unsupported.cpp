// Implemented: nothing. Not available: graphics card, computer, battery and driver tables on this system.
#include "platform/hardware.h"

Result<CardReading> readSysfsCard(const std::string&) {
  return makeError("Graphics card tables are not available on this system.");
}
MachineInfo readMachine(const std::string&) { return {}; }
std::vector<Battery> readBatteries(const std::string&) { return {}; }
bool onMains(const std::string&) { return false; }
Result<std::string> moduleParameter(const std::string&, const std::string&, const std::string&) {
  return makeError("Driver settings are not available on this system.");
}
bool moduleLoaded(const std::string&, const std::string&) { return false; }
