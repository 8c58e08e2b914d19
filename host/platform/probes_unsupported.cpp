// Implemented: nothing. Not available: the NVIDIA tool, the adapter list, the power profile and the system
// journal on this system.
#include "platform/probes.h"

namespace {
ProbeText none() { return ProbeText{false, false, kNotApplicable}; }
}  // namespace

ProbeText runHidden(std::chrono::milliseconds, const std::vector<std::string>&) { return none(); }
std::string findSmi() { return ""; }
ProbeText pciDevices(std::chrono::milliseconds) { return none(); }
ProbeText powerProfile(std::chrono::milliseconds) { return none(); }
ProbeText journal48h(bool, std::chrono::milliseconds) { return none(); }
std::string hostName() { return ""; }
