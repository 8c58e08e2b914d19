// Implemented: nothing. Not available: listing interface addresses (the phone link then asks for
// GLIMMERKIN_PHONE_IP) and firewall detection.
#include "platform/network.h"

std::vector<std::string> lanIPs() { return {}; }

std::string firewallAdvice(int) { return {}; }
