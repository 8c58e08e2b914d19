#pragma once
// The machine's network as the phone link needs it. One implementation per system: network_linux.cpp
// (getifaddrs, the ufw and firewalld state files), network_unsupported.cpp.
#include <string>
#include <vector>

// The addresses a phone on the same network can reach this machine at: every IPv4 interface address that is
// not loopback (127.0.0.0/8) and not link-local (169.254.0.0/16), as dotted text, in the order the system
// lists them. Empty when there is none or the system cannot say.
std::vector<std::string> lanIPs();

// A sentence telling the user which port to open when a firewall that is cheap to detect is switched on
// (read from its state files; nothing is started and nothing is changed), or empty when none is seen.
std::string firewallAdvice(int port);
