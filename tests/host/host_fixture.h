#pragma once
// What the tests against the real program share: a fixture that starts it in a fresh folder, a raw loopback
// connection for requests an HTTP client library would not send (undecoded paths, bodies shorter than
// announced, slow or stalled clients), and an event-stream reader that sees every byte on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_process.h"

class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return ok_; }
  bool send(const std::string& bytes);
  void close();
  // Reads one reply: its head and as many body bytes as it announces, or up to the server closing or going
  // quiet for `quiet`.
  std::string readReply(std::chrono::milliseconds quiet = std::chrono::milliseconds(10000));
  // The reply's head and whatever body bytes came with it.
  std::string readHead(std::chrono::milliseconds quiet = std::chrono::milliseconds(10000));
  // Whatever arrives until the server closes the connection or goes quiet for `quiet`.
  std::string readAll(std::chrono::milliseconds quiet = std::chrono::milliseconds(10000));
  // True when the server has closed the connection (reads end) within `within`; data still arriving is dropped.
  bool closedByServer(std::chrono::milliseconds within);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The status code of a raw reply (0 when it is not one), its body, and one of its headers.
int statusOf(const std::string& reply);
std::string bodyOf(const std::string& reply);
std::string headerOf(const std::string& reply, const std::string& name);

// A minimal event-stream client: one connection, the reply's head, then the chunked body cut into events (the
// text between blank lines).
class EventReader {
 public:
  EventReader(int port, const std::string& channel, const std::string& extraHeaders = "");
  // The reply's status line and headers; empty when none came in time.
  const std::string& head(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // The next event, or nullopt when none came in time.
  std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  void close() { conn_.close(); }

 private:
  bool fill(std::chrono::steady_clock::time_point until);
  RawClient conn_;
  std::string raw_, head_, body_;
};

// A test against the real program, started afresh in a temporary folder for every test.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { startHost(); }
  // (Re)starts the program in a new folder with `env` added to its environment.
  void startHost(std::vector<std::string> env = {});
  // A request head naming this host, ended by the blank line.
  std::string request(const std::string& method, const std::string& target, const std::string& headers = "") const;
  // Sends `bytes` on a new connection and reads one reply.
  std::string raw(const std::string& bytes) const;
  // Waits until the session log holds `text`.
  bool waitForLog(const std::string& text, std::chrono::milliseconds within = std::chrono::milliseconds(5000)) const;

  std::unique_ptr<HostProcess> host;
  std::unique_ptr<httplib::Client> c;
};
