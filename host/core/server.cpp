#include "core/server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include "core/app.h"
#include "core/log.h"
#include "core/text.h"

namespace {

// The listening socket being set up, so its backlog can be raised after the library's bind.
std::atomic<int> gSetupSocket{-1};

const httplib::Headers kIsolation = {
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Embedder-Policy", "require-corp"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

void setIsolation(Response& res) {
  for (auto& [k, v] : kIsolation) setHeader(res, k, v);
}

// A body nobody read would be taken for the next request on a kept-alive connection: small ones are read
// and dropped, large ones end the connection.
void settleBody(Req& req, Response& res) {
  if (!req.reader || req.bodyTaken) return;
  int64_t len = contentLength(req);
  const int64_t drainLimit = 16 << 20;
  if (len >= 0 && len <= drainLimit) {
    (void)streamBody(req, static_cast<uint64_t>(drainLimit), [](const char*, size_t) { return true; });
  } else {
    setHeader(res, "Connection", "close");
  }
}

std::string queryPart(const httplib::Request& http) {
  auto q = http.target.find('?');
  return q == std::string::npos ? "" : http.target.substr(q);
}

void dispatch(const Router& router, const httplib::Request& http, Response& res, const httplib::ContentReader* reader) {
  Req req{http, reader, false, {}};
  auto& libRanges = const_cast<httplib::Request&>(http).ranges;
  req.ranges.assign(libRanges.begin(), libRanges.end());
  libRanges.clear();
  setIsolation(res);

  // A page elsewhere can point its own name at 127.0.0.1 (DNS rebinding); only our own names are served.
  if (!localHost(http.get_header_value("Host"), serverPort())) {
    textError(res, 403, "forbidden");
    settleBody(req, res);
    return;
  }
  std::string clean = cleanPath(http.path);
  if (clean != http.path) {
    res.set_redirect(clean + queryPart(http), 301);
    settleBody(req, res);
    return;
  }
  if (router.hasSubtree(clean)) {
    res.set_redirect(clean + "/" + queryPart(http), 301);
    settleBody(req, res);
    return;
  }
  const Handler* handler = router.match(clean);
  if (!handler) {
    textError(res, 404, "404 page not found");
    settleBody(req, res);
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
    setIsolation(res);
    libRanges.clear();
    textError(res, 500, "internal error");
  }
  settleBody(req, res);
}

}  // namespace

std::unique_ptr<httplib::Server> makeServer(const Router& router) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new httplib::ThreadPool(kServerWorkers); };
  // The library's default adds SO_REUSEPORT, which lets a second copy of the program bind the same port and
  // share its connections; plain SO_REUSEADDR makes it move on to the next port instead. Close-on-exec keeps
  // the socket out of the browsers we start.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
    gSetupSocket = static_cast<int>(sock);
  });
  // A window opens several connections at once; the library's backlog of 5 dropped some, and a dropped
  // connection attempt is only retried a second later. Kept-alive connections serve many requests.
  server->set_keep_alive_max_count(1000);
  // A reply goes out in several small writes (head, body, each event of a stream): without this each write
  // after the first waits for the browser's delayed acknowledgement, up to 40 ms.
  server->set_tcp_nodelay(true);
  // Replies the library writes itself (a malformed request, a bad Range header) carry the headers too.
  server->set_default_headers(kIsolation);
  auto plain = [&router](const httplib::Request& req, Response& res) { dispatch(router, req, res, nullptr); };
  auto streamed = [&router](const httplib::Request& req, Response& res, const httplib::ContentReader& reader) {
    dispatch(router, req, res, &reader);
  };
  const std::string all = ".*";
  server->Get(all, plain);
  server->Options(all, plain);
  server->Post(all, streamed);
  server->Put(all, streamed);
  server->Patch(all, streamed);
  server->Delete(all, streamed);
  return server;
}

Result<int> listenLocal(httplib::Server& server, const std::vector<int>& ports) {
  std::string lastError = "no port was tried";
  for (int port : ports) {
    errno = 0;
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0) {
      // Listening again on a listening socket only changes its backlog.
      if (gSetupSocket >= 0) ::listen(gSetupSocket, SOMAXCONN);
      return bound;
    }
    lastError = errno ? std::strerror(errno) : strf("port %d could not be opened", port);
  }
  return makeError(lastError);
}
