#include "phone/phone.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "core/bundle.h"
#include "core/hub.h"
#include "core/server.h"
#include "phone/cert.h"
#include "phone/commands.h"
#include "platform/network.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t frameLimit = 16777216;      // a phone photo at full quality stays far below this
constexpr size_t frameMinimum = 100;           // anything shorter is not a picture
constexpr uint64_t commandLimit = 64;
constexpr auto stateFresh = std::chrono::seconds(8);
constexpr auto stopLimit = std::chrono::seconds(2);
constexpr size_t tokenLength = 10;

// Wrong addresses under "/p/" from one device: after `slowAfter` each answer is delayed, and at `blockAt` the
// device is refused altogether for `blockFor` (its right address too, or the refusal would tell a guess that
// hit from one that missed). A right address clears the count, so a phone with a stale tab open is not locked
// out while the new address works.
constexpr int slowAfter = 10;
constexpr int blockAt = 20;
constexpr auto slowBy = std::chrono::milliseconds(200);
constexpr auto blockFor = std::chrono::seconds(60);
constexpr auto guessWindow = std::chrono::minutes(10);
constexpr size_t peersKept = 4096;

class Guesses {
 public:
  // nullopt: go on; otherwise the refusal.
  std::optional<Error> check(const std::string& path, const std::string& peer, const std::string& token) {
    auto now = Clock::now();
    {
      std::lock_guard lock(mu_);
      auto it = peers_.find(peer);
      if (it != peers_.end() && it->second.blockedUntil > now) return tooMany();
    }
    bool underLink = startsWith(path, "/p/");
    bool right = underLink && path.size() >= 3 + tokenLength &&
                 (path.size() == 3 + tokenLength || path[3 + tokenLength] == '/') &&
                 CRYPTO_memcmp(path.data() + 3, token.data(), tokenLength) == 0;
    if (right) {
      std::lock_guard lock(mu_);
      peers_.erase(peer);
      return std::nullopt;
    }
    // Other paths (a browser's own /favicon.ico) are not guesses.
    if (!underLink) return makeError(404, "404 page not found");
    bool slow = false;
    {
      std::lock_guard lock(mu_);
      if (peers_.size() >= peersKept) forgetQuiet(now);
      Peer& p = peers_[peer];
      if (p.wrong == 0 || now - p.first > guessWindow) {
        p.wrong = 0;
        p.first = now;
      }
      if (++p.wrong >= blockAt) {
        p.blockedUntil = now + blockFor;
        p.wrong = 0;
        logf("WARN Phone link: too many wrong addresses from %s, refused for %d seconds", peer.c_str(),
             static_cast<int>(blockFor.count()));
        return tooMany();
      }
      slow = p.wrong > slowAfter;
    }
    if (slow) std::this_thread::sleep_for(slowBy);
    return makeError(404, "404 page not found");
  }

 private:
  struct Peer {
    int wrong = 0;
    Clock::time_point first{};
    Clock::time_point blockedUntil{};
  };
  static Error tooMany() {
    return makeError(429,
                     "Too many wrong addresses from this device. Wait a minute, then open the address the PC shows.");
  }
  void forgetQuiet(Clock::time_point now) {
    for (auto it = peers_.begin(); it != peers_.end();) {
      it = it->second.blockedUntil > now ? std::next(it) : peers_.erase(it);
    }
  }
  std::mutex mu_;
  std::map<std::string, Peer> peers_;
};

// One running server with everything it needs kept alive for as long as it serves: its route table, its
// certificate and its key. The thread serving it holds it too, so a server that takes longer than the stop
// limit to finish is freed by that thread when it is done.
struct Link {
  Router router;
  PhoneCertificate cert;
  std::unique_ptr<Server> server;
  std::shared_future<void> ended;
  ~Link() { server.reset(); }
};

struct PhoneState {
  std::mutex mu;  // the phone lock
  std::shared_ptr<Link> link;
  uint64_t generation = 0;  // which start the running server belongs to
  std::string token;
  int port = 0;
  std::optional<std::vector<std::string>> urls;
  std::shared_ptr<const std::string> frame;
  uint64_t seq = 0;
  bool photo = false;
  std::optional<Clock::time_point> frameTime;
  std::optional<std::string> remoteState;
  Clock::time_point remoteStateTime{};
};

// Never destroyed: a server thread may still answer a phone while the program exits.
PhoneState& state() {
  static PhoneState* s = new PhoneState();
  return *s;
}

Result<std::string> makeToken() {
  unsigned char bytes[tokenLength / 2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return makeError("The system's random source did not answer, so no phone link address could be made.");
  }
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t;
}

// The urls for the log: the token cut to its first four characters, since the log goes into diagnostics
// archives and the whole address is the only lock on the link.
std::string shortenedUrls(const std::vector<std::string>& urls, const std::string& token) {
  std::string out = "[";
  for (auto& u : urls) {
    if (out.size() > 1) out += " ";
    auto at = u.rfind(token);
    out += at == std::string::npos ? u : u.substr(0, at) + token.substr(0, 4) + "...";
  }
  return out + "]";
}

// True while the server of start `generation` is the running one; a late request on a server being stopped
// must not put a frame or a command back into the state.
bool current(const PhoneState& s, uint64_t generation) { return s.link && s.generation == generation; }

// What the link tells the control window goes out on its hub channel: the newest frame's number (retained,
// so a window opened later fetches the newest picture at once) and each command (never retained: a window
// opened later must not replay old commands).
constexpr const char* kControlChannel = "ctl";

void publishFrame(const Json& frame) {
  processHub().pub(kControlChannel, "phoneFrame",
                   std::make_shared<const std::string>(hubEnvelope("phoneFrame", frame.dump())), true);
}

void publishCommand(const std::string& word) {
  processHub().pub(kControlChannel, "phoneCommand",
                   std::make_shared<const std::string>(hubEnvelope("phoneCommand", Json{{"cmd", word}}.dump())), false);
}

// The remote page's placeholder for the command table, replaced as the page is served.
constexpr std::string_view kCommandsMark = "\"@COMMANDS@\"";

void pageRoute(Response& res, const char* name) {
  auto page = bundleFile(std::string("phone/") + name);
  if (!page) return textError(res, 500, "This build has no phone page " + std::string(name) + ".");
  std::string html(*page);
  if (auto at = html.find(kCommandsMark); at != std::string::npos) {
    // Inside a script: "<" escaped, so no text of the table could ever end the script element.
    std::string table;
    for (char ch : remoteCommandsJson().dump()) table += ch == '<' ? std::string("\\u003c") : std::string(1, ch);
    html.replace(at, kCommandsMark.size(), table);
  }
  res.set_content(html, "text/html; charset=utf-8");
  setHeader(res, "Cache-Control", "no-store");
}

void frameRoute(Req& req, Response& res, uint64_t generation) {
  Body body = readBody(req, frameLimit);
  if (body.state != BodyState::complete) req.closeAfter = true;
  if (body.state != BodyState::complete || body.data.size() < frameMinimum || body.data.size() >= frameLimit) {
    return textError(res, 400, "bad frame");
  }
  if (static_cast<unsigned char>(body.data[0]) != 0xFF || static_cast<unsigned char>(body.data[1]) != 0xD8) {
    return textError(res, 400, "JPEG only");
  }
  auto frame = std::make_shared<const std::string>(std::move(body.data));
  bool photo = req.flag("photo");
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!current(s, generation)) return textError(res, 503, "The phone link was stopped on the PC.");
    s.frame = std::move(frame);
    s.seq++;
    s.photo = photo;
    s.frameTime = Clock::now();
    // Under the phone lock, so the hub keeps the newest number even when two frames arrive at once.
    publishFrame(Json{{"seq", s.seq}, {"photo", photo}});
  }
  writeText(res, "ok");
}

void commandRoute(Req& req, Response& res, uint64_t generation) {
  Body body = readBody(req, commandLimit);
  if (body.state != BodyState::complete) req.closeAfter = true;
  std::string word = trimSpace(body.data);
  if (!isRemoteCommand(word)) return textError(res, 400, "unknown command");
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!current(s, generation)) return textError(res, 503, "The phone link was stopped on the PC.");
    publishCommand(word);
  }
  logf("Phone remote: %s", word.c_str());
  writeText(res, "ok");
}

void stateRoute(Response& res) {
  std::optional<std::string> text;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (s.remoteState && Clock::now() - s.remoteStateTime <= stateFresh) text = s.remoteState;
  }
  res.set_content(text ? *text : std::string("{\"offline\":true}"), "application/json");
  setHeader(res, "Cache-Control", "no-store");
}

void registerLinkRoutes(Router& r, const std::string& token, uint64_t generation) {
  const std::string base = "/p/" + token;
  r.get(base, ReplyForm::text, [](Req&, Response& res) { pageRoute(res, "camera.html"); });
  r.get(base + "/remote", ReplyForm::text, [](Req&, Response& res) { pageRoute(res, "remote.html"); });
  // The phone's pages are served from this server's own origin, which is not the local server's: the token in
  // the address is the lock, so its POST routes have no origin guard.
  r.add({base + "/frame", Methods::post, ReplyForm::text, std::nullopt, Guarded::writes}, [generation](Req& req, Response& res) { frameRoute(req, res, generation); });
  r.add({base + "/cmd", Methods::post, ReplyForm::text, std::nullopt, Guarded::writes}, [generation](Req& req, Response& res) { commandRoute(req, res, generation); });
  r.get(base + "/state", ReplyForm::json, [](Req&, Response& res) { stateRoute(res); });
}

ServerPolicy linkPolicy(const std::string& token, X509* cert, EVP_PKEY* key, const std::string& address) {
  ServerPolicy p;
  p.address = address;
  p.ports = {8443, 8444, 8445, 0};
  auto guesses = std::make_shared<Guesses>();
  p.admit = [guesses, token](const Req& req, int) -> Status {
    if (auto refused = guesses->check(req.path(), req.http.remote_addr, token)) return *refused;
    return {};
  };
  p.panicBackstop = true;
  p.drainLimit = 1u << 20;
  p.name = "Phone link";
  // A phone opens a few connections at once (page, frames, state polls); several phones may be in use.
  p.workers = 24;
  // Anyone on the Wi-Fi can connect without the token. A phone sends its request head at once; a connection
  // that trickles in its handshake or head would hold a worker for as long as it likes (the library's time-out
  // applies to each read, not to the whole head). Counted from the connection's opening, so the TLS handshake
  // is inside it; longer than the keep-alive wait, which closes idle kept-alive connections first.
  p.headDeadline = std::chrono::seconds(10);
  // One device waiting for its head on more connections than a phone's browser opens has its oldest cut, so it
  // cannot take every worker.
  p.headWaitersPerPeer = 8;
  // Past this, connections are closed as they arrive instead of waiting for a worker, each holding a
  // descriptor: a flood of them would otherwise leave the program unable to open a file.
  p.maxConnections = 64;
  p.cert = cert;
  p.key = key;
  return p;
}

}  // namespace

Status phoneStart() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (s.link) return {};

  std::vector<std::string> addresses;
  std::string bindAddress = "0.0.0.0";
  if (const char* ip = std::getenv("GLIMMERKIN_PHONE_IP"); ip && *ip) {
    addresses.push_back(ip);
    // A link advertised on a loopback address can only be reached from this machine: listening on every
    // interface would open it to the network for nothing (test set-ups use 127.0.0.1).
    if (startsWith(ip, "127.")) bindAddress = ip;
  } else {
    addresses = lanIPs();
  }
  if (addresses.empty()) {
    return makeError("no local network address found - connect this PC to Wi-Fi/Ethernet first");
  }
  auto cert = makePhoneCertificate(addresses);
  if (!cert) return cert.failure();
  auto token = makeToken();
  if (!token) return token.failure();

  auto link = std::make_shared<Link>();
  link->cert = std::move(*cert);
  uint64_t generation = s.generation + 1;
  registerLinkRoutes(link->router, *token, generation);
  link->server = std::make_unique<Server>(
      link->router, linkPolicy(*token, link->cert.cert.get(), link->cert.key.get(), bindAddress));
  auto& http = link->server->http();
  // No single read (of the handshake, the head or a frame) waits longer than this: 10 seconds is plenty for a
  // phone on Wi-Fi. The whole head has its own deadline in the policy.
  http.set_read_timeout(10, 0);
  // An idle kept-alive connection holds its worker until this runs out, and a stop waits for every worker: a
  // short one keeps the stop within its 2 seconds. The camera page posts far more often than this.
  http.set_keep_alive_timeout(1);
  if (auto* tls = dynamic_cast<httplib::SSLServer*>(&http)) {
    SSL_CTX_set_min_proto_version(tls->ssl_context(), TLS1_2_VERSION);
  }
  auto port = link->server->bind();
  if (!port) return port.failure();

  std::vector<std::string> urls;
  for (auto& a : addresses) urls.push_back("https://" + a + ":" + std::to_string(*port) + "/p/" + *token);

  std::promise<void> ended;
  link->ended = ended.get_future().share();
  std::thread([link, ended = std::move(ended)]() mutable {
    link->server->run();
    ended.set_value();
  }).detach();
  // A stop before the server loop has begun would be missed by the library, leaving the loop running.
  for (int i = 0; i < 2000 && !http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  s.link = std::move(link);
  s.generation = generation;
  s.token = *token;
  s.port = *port;
  s.urls = urls;
  s.frame.reset();
  s.seq = 0;
  publishFrame(nullptr);
  logf("Phone link started: %s", shortenedUrls(urls, *token).c_str());
  return {};
}

void phoneStop() {
  std::shared_ptr<Link> old;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!s.link) return;
    old = std::move(s.link);
    s.frame.reset();
    publishFrame(nullptr);
  }
  // Outside the lock: frames and commands in flight on this server are answered (the link is no longer
  // current, so they change nothing) instead of waiting for a lock held through the shutdown.
  old->server->stop();
  if (old->ended.wait_for(stopLimit) != std::future_status::ready) {
    logLine("WARN Phone link: a phone connection was still busy after 2 seconds; it ends on its own");
  }
  logLine("Phone link stopped");
}

Json phoneStatus() {
  auto& s = state();
  bool running;
  int port;
  Json urls, seq, photo, age;
  {
    std::lock_guard lock(s.mu);
    running = s.link != nullptr;
    port = s.port;
    urls = s.urls ? Json(*s.urls) : Json(nullptr);
    seq = s.seq;
    photo = s.photo;
    age = s.frameTime ? std::chrono::duration<double>(Clock::now() - *s.frameTime).count() : -1.0;
  }
  // Read outside the lock: it looks at files.
  std::string firewall = port > 0 ? firewallAdvice(port) : "";
  return Json{{"running", running}, {"urls", urls}, {"seq", seq}, {"photo", photo},
              {"age", age}, {"port", port}, {"firewall", firewall}};
}

std::shared_ptr<const std::string> phoneFrame() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.frame;
}

std::vector<std::string> phoneUrls() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.urls ? *s.urls : std::vector<std::string>{};
}

void setRemoteState(std::string text) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.remoteState = std::move(text);
  s.remoteStateTime = Clock::now();
}
