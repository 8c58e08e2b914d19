#pragma once
// The connections a server of ours has accepted, seen from outside the server library: which are open, from
// where, and ending one of them. The library hands its sockets to its workers without a hook, so a watcher
// that enforces time limits finds them here.
#include <string>
#include <vector>

struct PeerConnection {
  int fd = -1;           // our accepted socket
  std::string peer;      // the other end's address, as the server library reports it (e.g. "127.0.0.1")
  int peerPort = 0;
};

// The connected sockets of this process whose local end is `localPort` (the accepted connections of the
// server bound there). Empty when the system cannot say.
std::vector<PeerConnection> acceptedConnections(int localPort);
// The accepted socket of the connection from `peer`:`peerPort` to `localPort`, or -1.
int acceptedSocket(int localPort, const std::string& peer, int peerPort);
// Ends the connection after what is already queued, without reading anything more of it: the peer gets the
// reply and then the end, and bytes it sent that we never read are dropped with the connection (it sees a
// reset once it has read the reply). The descriptor stays open for its owner, but no longer refers to the
// connection: the owner's next read ends at once, and its close cannot hit a descriptor number reused meanwhile.
void abandonConnection(int fd);
// Ends both directions at once (a stalled connection); the owner's next read or write fails.
void cutConnection(int fd);

// A listening socket as the servers want it: the address reusable at once after a restart (without sharing
// the port with a second copy of the program, as SO_REUSEPORT would), and kept out of the programs we start.
void prepareListeningSocket(int fd);
// Lets connections that arrive faster than they are accepted wait in the system's largest backlog.
void widenBacklog(int fd);
