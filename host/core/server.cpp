#include "core/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/log.h"
#include "base/text.h"
#include "core/app.h"

namespace {

void setAll(Response& res, const httplib::Headers& headers) {
  for (auto& [k, v] : headers) setHeader(res, k, v);
}

// A body nobody read would be taken for the next request on a kept-alive connection: small ones are read
// and dropped, large ones end the connection.
void settleBody(Req& req, Response& res, uint64_t drainLimit) {
  if (req.closeAfter) setHeader(res, "Connection", "close");
  if (!req.reader || req.bodyTaken) return;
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
  return p;
}

void Server::dispatch(const httplib::Request& http, Response& res, const httplib::ContentReader* reader) {
  Req req{http, reader, false, {}, false};
  auto& libRanges = const_cast<httplib::Request&>(http).ranges;
  req.ranges.assign(libRanges.begin(), libRanges.end());
  libRanges.clear();
  setAll(res, policy_.headers);

  if (policy_.admit) {
    if (auto admitted = policy_.admit(req, port_.load()); !admitted) {
      writeError(res, admitted.failure(), ReplyForm::text);
      settleBody(req, res, policy_.drainLimit);
      return;
    }
  }
  std::string clean = cleanPath(http.path);
  if (clean != http.path) {
    res.set_redirect(clean + queryPart(http), 301);
    settleBody(req, res, policy_.drainLimit);
    return;
  }
  if (router_.hasSubtree(clean)) {
    res.set_redirect(clean + "/" + queryPart(http), 301);
    settleBody(req, res, policy_.drainLimit);
    return;
  }
  const Handler* handler = router_.match(clean);
  if (!handler) {
    textError(res, 404, "404 page not found");
    settleBody(req, res, policy_.drainLimit);
    return;
  }
  if (!policy_.panicBackstop) {
    (*handler)(req, res);
    settleBody(req, res, policy_.drainLimit);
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
  settleBody(req, res, policy_.drainLimit);
}

Server::Server(const Router& router, ServerPolicy policy) : router_(router), policy_(std::move(policy)) {
  if (policy_.cert && policy_.key) {
    http_ = std::make_unique<httplib::SSLServer>(policy_.cert, policy_.key);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  int workers = policy_.workers > 0 ? policy_.workers : 1;
  http_->new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<size_t>(workers)); };
  // The library's default adds SO_REUSEPORT, which lets a second copy of the program bind the same port and
  // share its connections; plain SO_REUSEADDR makes it move on to the next port instead. Close-on-exec keeps
  // the socket out of the browsers we start.
  http_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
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

Server::~Server() { stop(); }

Result<int> Server::bind() {
  std::string lastError = "no port was tried";
  for (int port : policy_.ports) {
    errno = 0;
    int bound = port == 0 ? http_->bind_to_any_port(policy_.address)
                          : (http_->bind_to_port(policy_.address, port) ? port : -1);
    if (bound > 0) {
      // Listening again on a listening socket only changes its backlog.
      if (setupSocket_ >= 0) ::listen(setupSocket_, SOMAXCONN);
      port_ = bound;
      return bound;
    }
    lastError = errno ? std::strerror(errno) : strf("port %d could not be opened", port);
  }
  return makeError(lastError);
}

void Server::run() { http_->listen_after_bind(); }

void Server::stop() { http_->stop(); }
