#pragma once
// A web server: one route table served under one policy. The policy is a plain record of everything that
// differs between the servers of this program (where it listens, who may ask, what every reply carries, how
// much it takes); the routing, the redirects to clean paths, the panic backstop and the body settling are the
// same for all of them.
//
// The local server of the two app windows is `Server(router, loopbackPolicy())`. A feature that needs a
// server of its own (the phone link's LAN server, for example) builds its own Router with its routes, copies
// loopbackPolicy() or starts from a default ServerPolicy, and changes what differs:
//
//   ServerPolicy p;
//   p.address = "0.0.0.0";
//   p.ports = {8443, 8444, 8445, 0};
//   p.admit = [](const Req& req, int) { return tokenMatches(req) ? Status() : Status(makeError(404, "not found")); };
//   p.cert = cert; p.key = key;          // TLS with an in-memory certificate
//   p.workers = 16;
//   auto server = std::make_unique<Server>(phoneRouter, p);
//   auto port = server->bind();          // then run() on a thread of its own; stop() ends it
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/http.h"

struct ServerPolicy {
  // The address bound and the ports tried in order (0: any free port the system chooses).
  std::string address = "127.0.0.1";
  std::vector<int> ports = {0};
  // Decides, before routing and before any body is read, whether a request is served at all; a refusal is
  // answered in plain text with its status and sentence, and the connection is closed after it (the body,
  // if one was sent, is never read). `port` is the port the server is bound to. Empty: every request is served.
  // A body on GET, HEAD or OPTIONS is refused the same way (400).
  std::function<Status(const Req& req, int port)> admit;
  // Set on every reply, including the library's own error replies; handlers may replace them.
  httplib::Headers headers;
  // Catch what a handler throws: log "ERROR handler panic on PATH: WHY" and answer 500 "internal error".
  bool panicBackstop = true;
  // A body no handler read is read and dropped up to this size so the connection can carry the next request;
  // a larger one ends the connection instead.
  uint64_t drainLimit = 16u << 20;
  // Worker threads: every open event stream and every kept-alive connection holds one.
  int workers = 16;
  // A connection must deliver each request head (the request line and headers) within this time, measured
  // from its opening or from the end of its previous reply; a slower one is cut so it cannot hold a worker.
  // Zero: no limit.
  std::chrono::milliseconds headDeadline{0};
  // At most this many connections of one peer may wait for their request head at once; past it the oldest
  // are cut, so a peer that opens connections and sends nothing cannot take every worker. Zero: no limit.
  int headWaitersPerPeer = 0;
  // At most this many connections are held at once (being served, or waiting for a worker); one past it is
  // closed at once as it arrives, before a byte of it is read, instead of waiting in the queue with its
  // descriptor. TLS servers only (the refusal is made as the handshake starts). Zero: no limit.
  int maxConnections = 0;
  // Names the server in the log ("Phone link: ...").
  std::string name = "Local server";
  // Both set: the server speaks TLS with this certificate and key (owned by the caller, kept alive as long as
  // the server).
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

// The local server of the app windows: 127.0.0.1 on 8137, 8138, 8139 or any free port; only requests that
// name this server in their Host header (DNS rebinding); cross-origin isolation headers and no caching on
// every reply; 160 workers; a request head within 8 seconds, at most 64 connections of one peer waiting for
// theirs.
ServerPolicy loopbackPolicy();
// The isolation headers every reply of the local server carries.
const httplib::Headers& isolationHeaders();

class Server {
 public:
  Server(const Router& router, ServerPolicy policy);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the policy's address on the first of its ports that works; the port bound, or the last error.
  Result<int> bind();
  // Serves until stop(); call from a thread of its own after bind().
  void run();
  // Stops taking connections and ends those waiting for a request (idle between requests, or still sending
  // a head) at once; requests being served are finished by run() before it returns.
  void stop();
  int port() const { return port_; }
  const ServerPolicy& policy() const { return policy_; }
  // The library's server, for settings a test needs (keep-alive time-outs).
  httplib::Server& http() { return *http_; }

 private:
  void dispatch(const httplib::Request& http, Response& res, const httplib::ContentReader* reader);
  // Refusals made as soon as the head is read, before any body; true when the request was answered.
  bool refuseEarly(const httplib::Request& http, Response& res);
  // The connection watch: which connections wait for a request head since when, which must close after
  // their reply, and the thread that enforces the head deadline and the per-peer limit.
  void headArrived(const httplib::Request& http);
  void replyWritten(const httplib::Request& http, const Response& res);
  void closeAfterReply(const httplib::Request& http);
  void watchConnections();
  void cutWaiting();
  bool watching() const { return policy_.headDeadline.count() > 0 || policy_.headWaitersPerPeer > 0; }
  struct Conn {
    std::chrono::steady_clock::time_point waitingSince;
    bool waitingForHead = true;
    bool closeAfterReply = false;
  };

  const Router& router_;
  ServerPolicy policy_;
  std::unique_ptr<httplib::Server> http_;
  std::atomic<int> setupSocket_{-1};
  std::atomic<int> port_{0};
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;
  std::map<std::pair<std::string, int>, Conn> conns_;  // by peer address and port
  std::thread watcher_;
};
