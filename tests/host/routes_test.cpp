// Invariants every route of the program shares, checked by walking the route table the program registers:
// a route that changes anything refuses a request from a page elsewhere in its declared form, and every reply
// (refusals, reads, 404s, redirects) carries the cross-origin isolation headers. A new route is covered as
// soon as it is registered. Also: the host's folders depend on each other in one direction only.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "core/assets.h"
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

void expectIsolation(const std::string& reply, const std::string& what) {
  ASSERT_NE(statusOf(reply), 0) << what << ": no reply";
  EXPECT_EQ(headerOf(reply, "Cross-Origin-Opener-Policy"), "same-origin") << what;
  EXPECT_EQ(headerOf(reply, "Cross-Origin-Embedder-Policy"), "require-corp") << what;
  EXPECT_EQ(headerOf(reply, "Cross-Origin-Resource-Policy"), "same-origin") << what;
}

}  // namespace

TEST(RouteTable, EveryChangingRouteRefusesPagesElsewhereAndEveryReplyIsIsolated) {
  Router table;
  registerAllRoutes(table, FrontEnd{});
  auto routes = table.routes();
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
  // Query values that would make each route do its work, were it to let the request through.
  const std::string query = "?name=probe.png&which=app&display=0&ch=out&type=probe&retain=1&keepawake=1&startup=1";
  const std::string crossSite = "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n";
  auto ask = [&](const std::string& method, const std::string& target, const std::string& headers, bool whole = false) {
    RawClient rc(host.port());
    std::string body = method == "POST" ? "{\"probe\":1}" : "";
    rc.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
            "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + headers + "\r\n" + body);
    // Besides a refusal's body only the head is checked: an event stream stays open, and a large asset
    // need not cross the wire.
    return whole ? rc.readReply(std::chrono::milliseconds(60000)) : rc.readHead(std::chrono::milliseconds(60000));
  };

  for (const RouteInfo& route : routes) {
    std::string path = route.pattern.back() == '/' ? route.pattern + "probe.png" : route.pattern;
    for (const char* method : {"POST", "GET"}) {
      std::string what = std::string(method) + " " + path;
      bool refused = route.guard && std::string(method) == "POST";
      std::string reply = ask(method, path + query, crossSite, refused);
      expectIsolation(reply, what + " (cross-site)");
      if (refused) {
        EXPECT_EQ(statusOf(reply), 403) << what << "\n" << reply;
        EXPECT_EQ(bodyOf(reply), refusalBody(*route.guard)) << what;
      }
      if (!route.guard) expectIsolation(ask(method, path + query, ""), what + " (own page)");
    }
  }
  for (const char* target : {"/no-such-file", "/media", "//api//ping", "/api/../index.html"})
    expectIsolation(ask("GET", target, ""), target);

  EXPECT_TRUE(host.running()) << "a request from a page elsewhere ended the program";
  EXPECT_EQ(snapshot(host.dir()), before) << "a request from a page elsewhere changed the data folder";
  EXPECT_EQ(host.log().find("probe"), std::string::npos) << host.log();
}

// base <- platform <- core <- feature folders (desktop, phone, downloads, gemini, maintenance, ...) <- the
// program's own top (main.cpp, routes.cpp): a file includes nothing of ours from a folder to its right.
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
      // base uses nothing of ours outside base; the others nothing from a folder above their own.
      bool ok = folder == "base" ? into == "base" : rank(into) <= rank(folder);
      if (!ok) wrong.push_back(rel + ":" + std::to_string(lineNo) + " includes \"" + target + "\"");
    }
  }
  EXPECT_GT(checked, 50u);
  std::string list;
  for (auto& w : wrong) list += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << "upward includes:" << list;
}
