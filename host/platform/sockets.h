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
// Ends the sending side after what is already queued: the peer reads the reply, then the end of the
// connection, and our next read of it ends too. The descriptor stays open for its owner to close.
void finishSending(int fd);
// Ends both directions at once (a stalled connection); the owner's next read or write fails.
void cutConnection(int fd);
