/*
 * Helpers for tests that talk to a running server over plain loopback TCP sockets rather than
 * through an HTTP library. RawClient connects in its constructor and reports the result through
 * ok(). Its read methods wait on poll with a quiet time, so each returns whatever arrived before
 * the server closed or fell silent. statusOf, bodyOf and headerOf pick apart a reply string.
 * EventReader sends its GET on construction; fill() splits off the reply head once and decodes the
 * chunked framing into body_, which next() cuts into events. HostTest starts a HostProcess for
 * each test and builds request heads that name its port.
 */
#include "host_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using Clock = std::chrono::steady_clock;

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool RawClient::send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // Loops because send may take fewer bytes than asked; MSG_NOSIGNAL turns a peer that has
    // closed into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Setting -1 makes the destructor's later close() do nothing.
  fd_ = -1;
}

std::string RawClient::readReply(std::chrono::milliseconds quiet) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto head = out.find("\r\n\r\n");
    if (head != std::string::npos) {
      auto cl = out.find("Content-Length: ");
      // "Content-Length: " is 16 characters, and the header only counts when it lies inside the
      // head. Example: a head ending at offset 40 with length 5 stops once 49 bytes are in. With
      // no such header, reading stops at the end of the head.
      size_t want = cl != std::string::npos && cl < head ? std::stoul(out.substr(cl + 16)) : 0;
      if (out.size() >= head + 4 + want) break;
    }
    pollfd p{fd_, POLLIN, 0};
    // A poll time-out or error ends the read and returns what came so far.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string RawClient::readHead(std::chrono::milliseconds quiet) {
  std::string out;
  char buf[65536];
  // Stops at the first blank line; a single recv may already carry body bytes, and these are kept.
  while (out.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string RawClient::readAll(std::chrono::milliseconds quiet) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool RawClient::closedByServer(std::chrono::milliseconds within) {
  auto until = Clock::now() + within;
  char buf[65536];
  while (Clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // At least 1 ms, because the remaining time truncates to 0 near the deadline; a time-out just
    // loops back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative result is an error; both count as closed, and any data
    // read is dropped.
    if (n <= 0) return true;
  }
  return false;
}

int statusOf(const std::string& reply) {
  // "HTTP/1.1 " is 9 characters, so the code is characters 9 to 11; "HTTP/1.1 404 Not Found" gives
  // 404. Any other prefix gives 0.
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

std::string bodyOf(const std::string& reply) {
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string headerOf(const std::string& reply, const std::string& name) {
  auto end = reply.find("\r\n\r\n");
  // The leading CRLF anchors the match to the start of a header line and skips the status line.
  // The search is case-sensitive, and a match found in the body is rejected.
  auto at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos || (end != std::string::npos && at > end)) return "";
  // Skips the CRLF and ": ", 4 characters; for "Host" found at 20, the value starts at 28.
  at += name.size() + 4;
  // With no CRLF after the value, npos minus at takes the rest of the string.
  return reply.substr(at, reply.find("\r\n", at) - at);
}

EventReader::EventReader(int port, const std::string& channel, const std::string& extraHeaders) : conn_(port) {
  if (!conn_.ok()) return;
  // extraHeaders must end each line with CRLF; the final CRLF is the blank line that closes the
  // head.
  conn_.send("GET /api/sub?ch=" + channel + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nAccept: text/event-stream\r\n" + extraHeaders + "\r\n");
}

const std::string& EventReader::head(std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  // fill returns false at the deadline or when the connection ends, so head_ may come back empty.
  while (head_.empty() && fill(until)) {}
  return head_;
}

std::optional<std::string> EventReader::next(std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  while (true) {
    if (!head_.empty()) {
      // Events are separated by "\n\n"; the separator is removed from body_ and left off the
      // returned event.
      auto end = body_.find("\n\n");
      if (end != std::string::npos) {
        std::string event = body_.substr(0, end);
        body_.erase(0, end + 2);
        return event;
      }
    }
    if (!fill(until)) return std::nullopt;
  }
}

// Reads what arrived and decodes it; false at the deadline or when the connection ended.
bool EventReader::fill(Clock::time_point until) {
  // After close() the descriptor is -1, so nothing more is read.
  if (conn_.fd() < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{conn_.fd(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(conn_.fd(), buf, sizeof buf, 0);
  if (n <= 0) return false;
  raw_.append(buf, static_cast<size_t>(n));
  if (head_.empty()) {
    auto end = raw_.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    // head_ keeps the CRLF of the last header line but not the blank line; from here on raw_ holds
    // only chunked body bytes.
    head_ = raw_.substr(0, end + 2);
    raw_.erase(0, end + 4);
  }
  while (true) {
    auto eol = raw_.find("\r\n");
    if (eol == std::string::npos) break;
    // Each chunk is a hex size line, the data, then CRLF. For "5\r\nhello\r\n", eol is 1 and 10
    // bytes are needed; an incomplete chunk waits for the next fill.
    size_t size = std::stoul(raw_.substr(0, eol), nullptr, 16);
    if (raw_.size() < eol + 2 + size + 2) break;
    body_.append(raw_, eol + 2, size);
    raw_.erase(0, eol + 2 + size + 2);
  }
  return true;
}

void HostTest::startHost(std::vector<std::string> env) {
  // The new HostProcess is built before the old one is released; the old one's destructor kills
  // its program and removes its folder.
  host = std::make_unique<HostProcess>("", std::move(env));
  std::string why;
  // On failure the assertion returns from startHost before c is set.
  ASSERT_TRUE(host->start(&why)) << why;
  c = host->client();
}

std::string HostTest::request(const std::string& method, const std::string& target, const std::string& headers) const {
  // Each line in headers must end with CRLF; the trailing CRLF closes the head.
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) + "\r\n" + headers + "\r\n";
}

std::string HostTest::raw(const std::string& bytes) const {
  // Opens a new connection for each call, closed when rc leaves scope.
  RawClient rc(host->port());
  EXPECT_TRUE(rc.ok());
  rc.send(bytes);
  return rc.readReply();
}

bool HostTest::waitForLog(const std::string& text, std::chrono::milliseconds within) const {
  auto until = Clock::now() + within;
  while (Clock::now() < until) {
    // Checks every 20 ms; the last check after the deadline still counts text written during the
    // final sleep.
    if (host->log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return host->log().find(text) != std::string::npos;
}
