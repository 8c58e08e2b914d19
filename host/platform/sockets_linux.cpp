// Implemented: accepted connections found among this process's descriptors (/proc/self/fd) by their local
// port, their peers read with getpeername, ending them with shutdown (and dup3 over an abandoned one), and the
// options of listening sockets. Not available: nothing left out.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "platform/sockets.h"

namespace {

// The local port and the peer of a connected TCP socket; false for anything else (files, listening sockets,
// sockets of other kinds).
bool describe(int fd, int& localPort, std::string& peer, int& peerPort) {
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
  len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening) return false;
  sockaddr_storage local{}, remote{};
  socklen_t ll = sizeof local, rl = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET && remote.ss_family == AF_INET) {
    auto* l = reinterpret_cast<sockaddr_in*>(&local);
    auto* r = reinterpret_cast<sockaddr_in*>(&remote);
    localPort = ntohs(l->sin_port);
    peerPort = ntohs(r->sin_port);
    ::inet_ntop(AF_INET, &r->sin_addr, text, sizeof text);
  } else if (local.ss_family == AF_INET6 && remote.ss_family == AF_INET6) {
    auto* l = reinterpret_cast<sockaddr_in6*>(&local);
    auto* r = reinterpret_cast<sockaddr_in6*>(&remote);
    localPort = ntohs(l->sin6_port);
    peerPort = ntohs(r->sin6_port);
    ::inet_ntop(AF_INET6, &r->sin6_addr, text, sizeof text);
  } else {
    return false;
  }
  peer = text;
  return true;
}

}  // namespace

std::vector<PeerConnection> acceptedConnections(int localPort) {
  std::vector<PeerConnection> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || end == e->d_name || fd == ::dirfd(dir)) continue;
    PeerConnection c;
    int port = 0;
    if (describe(static_cast<int>(fd), port, c.peer, c.peerPort) && port == localPort) {
      c.fd = static_cast<int>(fd);
      out.push_back(std::move(c));
    }
  }
  ::closedir(dir);
  return out;
}

int acceptedSocket(int localPort, const std::string& peer, int peerPort) {
  for (const auto& c : acceptedConnections(localPort))
    if (c.peerPort == peerPort && c.peer == peer) return c.fd;
  return -1;
}

void abandonConnection(int fd) {
  ::shutdown(fd, SHUT_WR);
  // Putting /dev/null in the connection's place closes the socket (with unread bytes, at once) while the number
  // stays taken until its owner closes it; the owner's next read of it fails.
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  ::dup3(null, fd, O_CLOEXEC);
  ::close(null);
}

void cutConnection(int fd) { ::shutdown(fd, SHUT_RDWR); }

void prepareListeningSocket(int fd) {
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Listening again on a listening socket only changes its backlog.
void widenBacklog(int fd) { ::listen(fd, SOMAXCONN); }
