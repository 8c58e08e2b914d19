#include "core/server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "platform/sockets.h"

namespace {

// Set on the thread that runs a connection refused by the connection cap: the TLS handshake's first step ends
// it before a byte of it is read.
thread_local bool tRefusing = false;

void refuseAtHandshake(const SSL* ssl, int where, int) {
  if (tRefusing && (where & SSL_CB_HANDSHAKE_START)) abandonConnection(SSL_get_fd(ssl));
}

// The worker pool with a cap on the connections it holds (served, or queued for a worker). One past the cap
// is run on the accepting thread with the refusal set, which ends it at the first step of its handshake: it
// never waits in the queue holding a descriptor, and the accepting thread is held for microseconds.
class CappedPool : public httplib::TaskQueue {
 public:
  CappedPool(size_t workers, int cap, std::function<void()> refused)
      : pool_(workers), cap_(cap), refused_(std::move(refused)) {}
  void enqueue(std::function<void()> fn) override {
    if (held_.load() >= cap_) {
      tRefusing = true;
      fn();
      tRefusing = false;
      refused_();
      return;
    }
    ++held_;
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      --held_;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  const int cap_;
  std::atomic<int> held_{0};
  std::function<void()> refused_;
};

void setAll(Response& res, const httplib::Headers& headers) {
  for (auto& [k, v] : headers) setHeader(res, k, v);
}

// Whether the request announced a body (a Content-Length above zero, or a chunked one).
bool announcesBody(const Req& req) { return contentLength(req) > 0 || req.http.has_header("Transfer-Encoding"); }

// A body nobody read would be taken for the next request on a kept-alive connection. After a refusal made
// before any handler ran, or when the connection must end anyway, it is never read: the connection closes
// and the unread bytes are dropped with it (a client may announce and send any amount, and reading it only to
// throw it away is the work it wanted to cause). Otherwise a small one is read and dropped, a large one ends
// the connection.
void settleBody(Req& req, Response& res, uint64_t drainLimit, bool refused) {
  bool unread = req.reader && !req.bodyTaken && announcesBody(req);
  if (refused && unread) req.closeAfter = true;
  if (req.closeAfter) {
    setHeader(res, "Connection", "close");
    return;
  }
  if (!unread) return;
  int64_t len = contentLength(req);
  if (len >= 0 && static_cast<uint64_t>(len) <= drainLimit) {
    (void)streamBody(req, drainLimit, [](const char*, size_t) { return true; });
  } else {
    setHeader(res, "Connection", "close");
  }
}

std::string queryPart(const httplib::Request& http) {
  auto q = http.target.find('?');
  return q == std::string::npos ? "" : http.target.substr(q);
}

}  // namespace

const httplib::Headers& isolationHeaders() {
  static const httplib::Headers headers = {
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Embedder-Policy", "require-corp"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

ServerPolicy loopbackPolicy() {
  ServerPolicy p;
  p.address = "127.0.0.1";
  p.ports = {8137, 8138, 8139, 0};
  // A page elsewhere can point its own name at 127.0.0.1 (DNS rebinding); only our own names are served.
  p.admit = [](const Req& req, int port) -> Status {
    if (!localHost(req.header("Host"), port)) return makeError(403, "forbidden");
    return {};
  };
  p.headers = isolationHeaders();
  p.panicBackstop = true;
  p.drainLimit = 16u << 20;
  // Every open event stream and keep-alive connection holds a worker, so there are plenty.
  p.workers = 160;
  // Browsers send a request head at once; one that trickles in holds a worker. Longer than the library's
  // keep-alive wait (5 s), which closes idle kept-alive connections first.
  p.headDeadline = std::chrono::seconds(8);
  // A window opens about six connections; streams and requests being served do not count.
  p.headWaitersPerPeer = 64;
  return p;
}

void Server::dispatch(const httplib::Request& http, Response& res, const httplib::ContentReader* reader) {
  Req req{http, reader, false, {}, false};
  auto& libRanges = const_cast<httplib::Request&>(http).ranges;
  req.ranges.assign(libRanges.begin(), libRanges.end());
  libRanges.clear();
  setAll(res, policy_.headers);
  // However the request ends below, a body nobody read is settled, and a connection that cannot carry
  // another request is closed once the reply is out.
  struct Settle {
    Server& server;
    Req& req;
    Response& res;
    bool refused = false;  // answered before any handler ran
    ~Settle() {
      settleBody(req, res, server.policy_.drainLimit, refused);
      if (res.get_header_value("Connection") == "close") server.closeAfterReply(req.http);
    }
  } settle{*this, req, res};

  // No address of ours holds a backslash or a control character, and one written back into a Location header
  // leads elsewhere: browsers read "/\evil.example/" as the address of another site.
  if (std::any_of(http.path.begin(), http.path.end(),
                  [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    settle.refused = true;
    textError(res, 400, "The address contains a backslash or a control character.");
    return;
  }
  std::string clean = cleanPath(http.path);
  // Browsers replay a 301 to a POST as a GET, which would turn a save into a read: 308 keeps the method.
  const int moved = http.method == "GET" || http.method == "HEAD" ? 301 : 308;
  if (clean != http.path) {
    res.set_redirect(clean + queryPart(http), moved);
    return;
  }
  if (router_.hasSubtree(clean)) {
    res.set_redirect(clean + "/" + queryPart(http), moved);
    return;
  }
  const Router::Route* route = router_.find(clean);
  if (!route) {
    settle.refused = true;
    textError(res, 404, "404 page not found");
    return;
  }
  // What the row declares is applied here, so no handler runs for a page elsewhere or a method the route
  // does not serve. The guard comes first: a page elsewhere learns nothing about the route from its answer.
  if (guardCovers(route->info, http.method) && crossSite(req)) {
    settle.refused = true;
    writeRefusal(res, *route->info.guard);
    return;
  }
  if (!allowsMethod(route->info.methods, http.method)) {
    settle.refused = true;
    writeWrongMethod(res, route->info);
    return;
  }
  const Handler* handler = &route->handler;
  if (!policy_.panicBackstop) {
    (*handler)(req, res);
    return;
  }
  std::string failure;
  try {
    (*handler)(req, res);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!failure.empty()) {
    logf("ERROR handler panic on %s: %s", http.path.c_str(), failure.c_str());
    res = Response{};
    setAll(res, policy_.headers);
    libRanges.clear();
    textError(res, 500, "internal error");
  }
}

bool Server::refuseEarly(const httplib::Request& http, Response& res) {
  headArrived(http);
  Req req{http, nullptr, false, {}, false};
  // Nothing of a body has been read yet; after one of these refusals none will be: the connection closes.
  auto refuse = [&](const Error& error) {
    setAll(res, policy_.headers);
    writeError(res, error, ReplyForm::text);
    setHeader(res, "Connection", "close");
    closeAfterReply(http);
    return true;
  };
  if (policy_.admit) {
    if (auto admitted = policy_.admit(req, port_.load()); !admitted) return refuse(admitted.failure());
  }
  const std::string& m = http.method;
  bool hasBody = contentLength(req) > 0 || http.has_header("Transfer-Encoding");
  if (hasBody && (m == "GET" || m == "HEAD" || m == "OPTIONS"))
    return refuse(makeError(400, strf("The %s method takes no request body.", m.c_str())));
  return false;
}

void Server::headArrived(const httplib::Request& http) {
  if (!watching()) return;
  std::lock_guard lock(watchMutex_);
  Conn& c = conns_[{http.remote_addr, http.remote_port}];
  c.waitingForHead = false;
}

void Server::closeAfterReply(const httplib::Request& http) {
  std::lock_guard lock(watchMutex_);
  conns_[{http.remote_addr, http.remote_port}].closeAfterReply = true;
}

void Server::replyWritten(const httplib::Request& http, const Response&) {
  bool close = false;
  {
    std::lock_guard lock(watchMutex_);
    auto key = std::make_pair(http.remote_addr, http.remote_port);
    Conn& c = conns_[key];
    close = c.closeAfterReply;
    c.closeAfterReply = false;
    c.waitingForHead = true;
    c.waitingSince = std::chrono::steady_clock::now();
    // Without the watcher nobody forgets entries of closed connections: keep none.
    if (!watching()) conns_.erase(key);
  }
  // The library keeps a connection open whatever the reply says, and would read what follows (the rest of a
  // refused body) as the next request: the connection is ended here, after the reply, with nothing more read.
  if (close) {
    int fd = acceptedSocket(port_.load(), http.remote_addr, http.remote_port);
    if (fd >= 0) abandonConnection(fd);
  }
}

void Server::watchConnections() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(watchMutex_);
  while (!watchStop_) {
    watchWake_.wait_for(lock, std::chrono::milliseconds(200));
    if (watchStop_) break;
    lock.unlock();
    auto open = acceptedConnections(port_.load());
    lock.lock();
    auto now = Clock::now();
    std::map<std::pair<std::string, int>, Conn> seen;
    // Connections waiting for their head, by peer, oldest first.
    std::map<std::string, std::vector<std::pair<Clock::time_point, int>>> waiting;
    std::vector<int> cut;
    for (const auto& oc : open) {
      auto key = std::make_pair(oc.peer, oc.peerPort);
      auto it = conns_.find(key);
      Conn c = it != conns_.end() ? it->second : Conn{now, true, false};
      seen[key] = c;
      if (!c.waitingForHead) continue;
      if (policy_.headDeadline.count() > 0 && now - c.waitingSince > policy_.headDeadline) {
        cut.push_back(oc.fd);
      } else {
        waiting[oc.peer].emplace_back(c.waitingSince, oc.fd);
      }
    }
    // Entries of connections that have gone are forgotten; a peer port reused later starts afresh.
    conns_ = std::move(seen);
    if (policy_.headWaitersPerPeer > 0) {
      for (auto& [peer, list] : waiting) {
        if (list.size() <= static_cast<size_t>(policy_.headWaitersPerPeer)) continue;
        std::sort(list.begin(), list.end());
        for (size_t i = 0; i < list.size() - static_cast<size_t>(policy_.headWaitersPerPeer); ++i) cut.push_back(list[i].second);
      }
    }
    for (int fd : cut) cutConnection(fd);
  }
}

Server::Server(const Router& router, ServerPolicy policy) : router_(router), policy_(std::move(policy)) {
  if (policy_.cert && policy_.key) {
    http_ = std::make_unique<httplib::SSLServer>(policy_.cert, policy_.key);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  int workers = policy_.workers > 0 ? policy_.workers : 1;
  auto* tls = dynamic_cast<httplib::SSLServer*>(http_.get());
  if (tls && policy_.maxConnections > 0) {
    SSL_CTX_set_info_callback(tls->ssl_context(), refuseAtHandshake);
    int cap = policy_.maxConnections;
    std::string name = policy_.name;
    // One line per minute at most: a flood would otherwise write one per connection.
    auto lastLine = std::make_shared<std::atomic<int64_t>>(0);
    auto refused = [cap, name, lastLine] {
      int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
      int64_t last = lastLine->load();
      if ((last == 0 || now - last >= 60) && lastLine->compare_exchange_strong(last, now))
        logf("WARN %s: more than %d connections at once; new ones are closed until some end", name.c_str(), cap);
    };
    http_->new_task_queue = [workers, cap, refused] { return new CappedPool(static_cast<size_t>(workers), cap, refused); };
  } else {
    http_->new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  }
  // The library's default adds SO_REUSEPORT, which lets a second copy of the program bind the same port and
  // share its connections; plain SO_REUSEADDR makes it move on to the next port instead. Close-on-exec keeps
  // the socket out of the browsers we start.
  http_->set_socket_options([this](socket_t sock) {
    prepareListeningSocket(static_cast<int>(sock));
    setupSocket_ = static_cast<int>(sock);
  });
  // A window opens several connections at once; the library's backlog of 5 dropped some, and a dropped
  // connection attempt is only retried a second later. Kept-alive connections serve many requests.
  http_->set_keep_alive_max_count(1000);
  // A reply goes out in several small writes (head, body, each event of a stream): without this each write
  // after the first waits for the browser's delayed acknowledgement, up to 40 ms.
  http_->set_tcp_nodelay(true);
  // Replies the library writes itself (a malformed request, a bad Range header) carry the headers too.
  http_->set_default_headers(policy_.headers);
  // Runs as soon as a request head is read, before the library reads any body.
  http_->set_pre_routing_handler([this](const httplib::Request& req, Response& res) {
    return refuseEarly(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  // Runs after each reply has been written (for an event stream: after it ended).
  http_->set_logger([this](const httplib::Request& req, const Response& res) { replyWritten(req, res); });
  auto plain = [this](const httplib::Request& req, Response& res) { dispatch(req, res, nullptr); };
  auto streamed = [this](const httplib::Request& req, Response& res, const httplib::ContentReader& reader) {
    dispatch(req, res, &reader);
  };
  const std::string all = ".*";
  http_->Get(all, plain);
  http_->Options(all, plain);
  http_->Post(all, streamed);
  http_->Put(all, streamed);
  http_->Patch(all, streamed);
  http_->Delete(all, streamed);
}

Server::~Server() {
  stop();
  if (watcher_.joinable()) watcher_.join();
}

Result<int> Server::bind() {
  std::string lastError = "no port was tried";
  for (int port : policy_.ports) {
    errno = 0;
    int bound = port == 0 ? http_->bind_to_any_port(policy_.address)
                          : (http_->bind_to_port(policy_.address, port) ? port : -1);
    if (bound > 0) {
      if (setupSocket_ >= 0) widenBacklog(setupSocket_);
      port_ = bound;
      if (watching() && !watcher_.joinable())
        watcher_ = std::thread([this] { watchConnections(); });
      return bound;
    }
    lastError = errno ? std::strerror(errno) : strf("port %d could not be opened", port);
  }
  return makeError(lastError);
}

void Server::run() { http_->listen_after_bind(); }

void Server::stop() {
  http_->stop();
  cutWaiting();
  {
    std::lock_guard lock(watchMutex_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
}

void Server::cutWaiting() {
  int port = port_.load();
  // Without the watcher nobody knows which connections wait and which are being served.
  if (port <= 0 || !watching()) return;
  // A worker ends when its connection does; one idle between requests (or sending its head slowly) would
  // otherwise hold the stop until its time-out.
  auto open = acceptedConnections(port);
  std::lock_guard lock(watchMutex_);
  for (const auto& oc : open) {
    auto it = conns_.find({oc.peer, oc.peerPort});
    if (it == conns_.end() || it->second.waitingForHead) cutConnection(oc.fd);
  }
}
