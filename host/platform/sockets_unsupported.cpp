// Fallback: the accepted connections of a server cannot be found on this system, so time limits on request
// heads and the per-peer limit are not enforced; nothing else changes.
#include "platform/sockets.h"

std::vector<PeerConnection> acceptedConnections(int) { return {}; }
int acceptedSocket(int, const std::string&, int) { return -1; }
void abandonConnection(int) {}
void cutConnection(int) {}
void prepareListeningSocket(int) {}
void widenBacklog(int) {}
