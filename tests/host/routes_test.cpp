// Invariants every route of the program shares, checked by walking the route table the program registers: a
// method a route does not serve is answered the same way everywhere (405, Allow, a sentence in the route's
// reply form) and reaches no handler; a request from a page elsewhere is refused in the route's declared form
// before its handler runs, and no handler at all is reached by a cross-site POST; every reply (refusals,
// reads, 404s, redirects) carries the cross-origin isolation headers. A new route is covered as soon as it is
// registered. Also: the host's folders depend on each other in one direction only.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "core/assets.h"
#include "core/server.h"
#include "host_fixture.h"
#include "routes.h"

namespace fs = std::filesystem;

namespace {

// Every file of the data folder with its size, except the session log (which the requests write to).
std::map<std::string, uintmax_t> snapshot(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (rel == "glimmerkin.log") continue;
    std::error_code ec;
    out[rel] = e.is_regular_file(ec) ? e.file_size(ec) : 0;
  }
  return out;
}

std::string refusalBody(Refusal form) {
  switch (form) {
    case Refusal::forbidden: return "forbidden\n";
    case Refusal::plain: return "Cross-site request refused\n";
    case Refusal::json: return "{\"error\":\"Cross-site request refused\",\"ok\":false}\n";
    case Refusal::bare: return "";
  }
  return "?";
}

// What a wrong method is told, by the methods the route serves: the Allow header and the sentence.
struct WrongMethod {
  const char* allow;
  const char* sentence;
};
WrongMethod wrongMethod(Methods m) {
  switch (m) {
    case Methods::get: return {"GET, HEAD", "GET only"};
    case Methods::post: return {"POST", "POST only"};
    case Methods::getPost: return {"GET, HEAD, POST", "GET or POST only"};
  }
  return {"?", "?"};
}

std::string inForm(ReplyForm form, const std::string& sentence) {
  switch (form) {
    case ReplyForm::json: return "{\"error\":\"" + sentence + "\",\"ok\":false}\n";
    case ReplyForm::text: return sentence + "\n";
    case ReplyForm::bare: return "";
  }
  return "?";
}

bool serves(Methods m, const std::string& method) {
  bool read = method == "GET" || method == "HEAD";
  return m == Methods::getPost ? read || method == "POST" : m == Methods::get ? read : method == "POST";
}

void expectIsolation(const std::string& reply, const std::string& what) {
  ASSERT_NE(statusOf(reply), 0) << what << ": no reply";
  EXPECT_EQ(headerOf(reply, "Cross-Origin-Opener-Policy"), "same-origin") << what;
  EXPECT_EQ(headerOf(reply, "Cross-Origin-Embedder-Policy"), "require-corp") << what;
  EXPECT_EQ(headerOf(reply, "Cross-Origin-Resource-Policy"), "same-origin") << what;
}

// Query values that would make each route do its work, were it to let the request through.
const std::string kQuery = "?name=probe.png&which=app&display=0&ch=out&type=probe&retain=1&keepawake=1&startup=1&id=depth";

// The header sets a page elsewhere sends, as browsers write them.
const char* const kCrossSite[] = {
    "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n",
    "Origin: null\r\n",
    "Sec-Fetch-Site: cross-site\r\n",
    "Sec-Fetch-Site: same-site\r\nOrigin: http://localhost.evil.example\r\n",
};

std::string ask(int port, const std::string& method, const std::string& target, const std::string& headers,
                bool whole) {
  RawClient rc(port);
  bool withBody = method != "GET" && method != "HEAD" && method != "OPTIONS";
  std::string body = withBody ? "{\"probe\":1}" : "";
  rc.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n" + headers + "\r\n" + body);
  // Besides refusals only the head is read: an event stream stays open, and a large asset need not cross the
  // wire. A reply to HEAD announces a length it does not send.
  return whole && method != "HEAD" ? rc.readReply(std::chrono::milliseconds(60000))
                                   : rc.readHead(std::chrono::milliseconds(60000));
}

std::string pathOf(const RouteInfo& route) {
  return route.pattern.back() == '/' ? route.pattern + "probe.png" : route.pattern;
}

// Asks every row of `routes` on the server at `port` with every method it does not serve and with every
// cross-site header set, and checks the answers. Nothing asked here may reach a handler.
void expectDeclaredAnswers(int port, const std::vector<RouteInfo>& routes) {
  for (const RouteInfo& route : routes) {
    const std::string path = pathOf(route);
    EXPECT_TRUE(route.guard || !serves(route.methods, "POST"))
        << path << " takes POST without the cross-site guard: a page elsewhere could reach its handler";
    for (const char* m : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
      const std::string method = m, what = method + " " + path;
      if (serves(route.methods, method)) continue;
      std::string reply = ask(port, method, path + kQuery, "", true);
      expectIsolation(reply, what);
      EXPECT_EQ(statusOf(reply), 405) << what << "\n" << reply;
      EXPECT_EQ(headerOf(reply, "Allow"), wrongMethod(route.methods).allow) << what;
      if (method != "HEAD") EXPECT_EQ(bodyOf(reply), inForm(route.form, wrongMethod(route.methods).sentence)) << what;
    }
    for (const char* headers : kCrossSite) {
      for (const char* m : {"POST", "PUT", "GET"}) {
        const std::string method = m, what = method + " " + path + " from a page elsewhere (" + headers + ")";
        bool openRead = method == "GET" && route.guarded == Guarded::writes && serves(route.methods, "GET");
        bool refused = route.guard && !openRead;
        if (!refused && serves(route.methods, method)) continue;
        std::string reply = ask(port, method, path + kQuery, headers, true);
        expectIsolation(reply, what);
        if (refused) {
          EXPECT_EQ(statusOf(reply), 403) << what << "\n" << reply;
          EXPECT_EQ(bodyOf(reply), refusalBody(*route.guard)) << what;
        } else {
          EXPECT_EQ(statusOf(reply), 405) << what << "\n" << reply;
        }
      }
    }
  }
}

std::vector<RouteInfo> programRoutes() {
  Router table;
  registerAllRoutes(table, FrontEnd{});
  return table.routes();
}

}  // namespace

// The program's own table served with a probe in place of every handler: whatever the table refuses must
// never reach the probe, and what it lets through must.
TEST(RouteTable, WrongMethodsAndPagesElsewhereReachNoHandler) {
  auto routes = programRoutes();
  ASSERT_GT(routes.size(), 10u);
  std::mutex mu;
  std::multiset<std::string> ran;
  Router probe;
  for (const RouteInfo& route : routes) {
    probe.add(route, [&mu, &ran, pattern = route.pattern](Req& req, Response& res) {
      std::lock_guard lock(mu);
      ran.insert(req.method() + " " + pattern);
      writeText(res, "ran");
    });
  }
  ServerPolicy policy = loopbackPolicy();
  policy.ports = {0};
  Server server(probe, policy);
  auto port = server.bind();
  ASSERT_TRUE(port.ok()) << port.error();
  std::thread serving([&] { server.run(); });

  expectDeclaredAnswers(*port, routes);
  {
    std::lock_guard lock(mu);
    std::string list;
    for (auto& r : ran) list += "\n  " + r;
    EXPECT_TRUE(ran.empty()) << "handlers reached by refused requests:" << list;
    ran.clear();
  }
  // The same rows do reach their handler from the program's own pages with a method they serve (and reads of
  // a route whose guard covers only changes, from anywhere).
  for (const RouteInfo& route : routes) {
    const std::string method = route.methods == Methods::post ? "POST" : "GET";
    std::string reply = ask(*port, method, pathOf(route), "Origin: http://127.0.0.1:" + std::to_string(*port) + "\r\n", true);
    EXPECT_EQ(bodyOf(reply), "ran") << method << " " << route.pattern << "\n" << reply;
    if (route.guard && route.guarded == Guarded::writes && serves(route.methods, "GET")) {
      reply = ask(*port, "GET", pathOf(route), kCrossSite[0], true);
      EXPECT_EQ(bodyOf(reply), "ran") << "GET " << route.pattern << " from a page elsewhere: its reads are open\n" << reply;
    }
  }
  server.stop();
  serving.join();
}

TEST(RouteTable, TheProgramAnswersAsItsTableDeclaresChangesNothingAndIsolatesEveryReply) {
  auto routes = programRoutes();
  ASSERT_GT(routes.size(), 10u);

  HostProcess host("", {"GLIMMERKIN_NO_EXIT=1"});
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  // The system report is written a few seconds after start; the snapshot must come after it, or the report
  // would count as a change made by a request.
  auto reportDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (host.log().find("SYSTEM: ") == std::string::npos && std::chrono::steady_clock::now() < reportDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(host.log().find("SYSTEM: "), std::string::npos) << "no system report within 90 s\n" << host.log();
  auto before = snapshot(host.dir());

  expectDeclaredAnswers(host.port(), routes);
  // Reads of routes that are not guarded answer a page elsewhere as they answer the program's own pages (a
  // refusal would not protect anything), and isolated.
  for (const RouteInfo& route : routes) {
    if (route.guard || !serves(route.methods, "GET")) continue;
    const std::string path = pathOf(route);
    expectIsolation(ask(host.port(), "GET", path + kQuery, kCrossSite[0], false), "GET " + path + " (cross-site)");
    expectIsolation(ask(host.port(), "GET", path + kQuery, "", false), "GET " + path + " (own page)");
  }
  for (const char* target : {"/no-such-file", "/media", "//api//ping", "/api/../index.html"})
    expectIsolation(ask(host.port(), "GET", target, "", false), target);

  EXPECT_TRUE(host.running()) << "a refused request ended the program";
  EXPECT_EQ(snapshot(host.dir()), before) << "a refused request changed the data folder";
  EXPECT_EQ(host.log().find("probe"), std::string::npos) << host.log();
}

// base <- platform <- core <- feature folders (desktop, phone, downloads, gemini, maintenance, ...) <- the
// program's own top (main.cpp, routes.cpp): a file includes nothing of ours from a folder to its right, and the
// feature folders are siblings: none includes another (what two features share lives in core).
TEST(Layers, HostFoldersIncludeOnlyDownwards) {
  const fs::path host = fs::path(GLIMMERKIN_SOURCE_DIR) / "host";
  auto rank = [](const std::string& folder) {
    if (folder == "base") return 0;
    if (folder == "platform") return 1;
    if (folder == "core") return 2;
    if (folder.empty()) return 4;  // files at the top of host/
    return 3;                      // a feature folder
  };
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> wrong;
  size_t checked = 0;
  for (auto& e : fs::recursive_directory_iterator(host)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::string rel = fs::relative(e.path(), host).string();
    std::string folder = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.find('/'));
    std::ifstream in(e.path());
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
      ++lineNo;
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::string target = m[1];
      std::string into = target.find('/') == std::string::npos ? "" : target.substr(0, target.find('/'));
      ++checked;
      // base uses nothing of ours outside base; a feature folder only the three lower layers and itself; the
      // others nothing from a folder above their own.
      bool ok = folder == "base"         ? into == "base"
                : rank(folder) == 3 ? rank(into) < 3 || into == folder
                                    : rank(into) <= rank(folder);
      if (!ok) wrong.push_back(rel + ":" + std::to_string(lineNo) + " includes \"" + target + "\"");
    }
  }
  EXPECT_GT(checked, 50u);
  std::string list;
  for (auto& w : wrong) list += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << "upward includes:" << list;
}
