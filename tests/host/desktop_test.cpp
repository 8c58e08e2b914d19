// Browser discovery, the display list and the window routes with an injected monitor list, the projector and
// control windows started with a stand-in browser, the login entry, and keep-awake against private D-Bus
// buses with stand-in inhibitor services.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "core/app.h"
#include "desktop/browser.h"
#include "desktop/windows.h"
#include "host_process.h"
#include "platform/autostart.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  std::string path = makeTempDir("glimmerkin-desktop-");
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void writeFile(const std::string& path, const std::string& text, bool executable = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Calls a registered route in this process, as the server would.
struct RouteCall {
  Router router;
  RouteCall() { registerDesktop(router); }
  Response call(const std::string& path, std::vector<std::pair<std::string, std::string>> query = {},
                const std::string& method = "POST", const std::string& origin = "") {
    httplib::Request http;
    http.method = method;
    http.path = path;
    for (auto& [k, v] : query) http.params.emplace(k, v);
    if (!origin.empty()) http.headers.emplace("Origin", origin);
    Req req{http, nullptr, false, {}};
    Response res;
    const Handler* h = router.match(path);
    EXPECT_NE(h, nullptr) << path;
    if (h) (*h)(req, res);
    return res;
  }
};

}  // namespace

// ---- Browser discovery ----

TEST(BrowserDiscovery, FileChoiceThenChromeEdgeChromium) {
  struct Case {
    const char* what;
    std::vector<std::string> installed;  // executables, relative to the fake root
    const char* browserTxt;              // nullptr: no file; "{root}" stands for the fake root
    const char* expect;                  // relative to the fake root; "" for none
  } cases[] = {
      {"all three: Chrome first", {"bin/chromium", "bin/microsoft-edge", "bin/google-chrome"}, nullptr, "bin/google-chrome"},
      {"the stable name before the plain one", {"bin/google-chrome", "bin/google-chrome-stable"}, nullptr,
       "bin/google-chrome-stable"},
      {"Chrome from its install folder beats Chromium on PATH", {"bin/chromium", "opt/google/chrome/chrome"}, nullptr,
       "opt/google/chrome/chrome"},
      {"Edge before Chromium", {"bin/chromium", "opt/microsoft/msedge/msedge"}, nullptr, "opt/microsoft/msedge/msedge"},
      {"Chromium from its library folder", {"usr/lib/chromium/chromium"}, nullptr, "usr/lib/chromium/chromium"},
      {"the word Edge in any case, with blanks", {"bin/google-chrome", "bin/microsoft-edge"}, "  Edge \r\n",
       "bin/microsoft-edge"},
      {"the word chromium", {"bin/google-chrome", "bin/chromium"}, "CHROMIUM", "bin/chromium"},
      {"a word whose browser is missing falls back", {"bin/google-chrome"}, "edge", "bin/google-chrome"},
      {"a program path is used as written", {"bin/google-chrome", "apps/My Browser.BIN"}, "{root}/apps/My Browser.BIN\n",
       "apps/My Browser.BIN"},
      {"a missing path falls back", {"bin/google-chrome"}, "{root}/apps/none", "bin/google-chrome"},
      {"a relative path is not a program path", {"bin/google-chrome", "apps/b"}, "apps/b", "bin/google-chrome"},
      {"an unknown word falls back", {"bin/chromium"}, "firefox", "bin/chromium"},
      {"nothing installed", {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    TempDir root, data;
    for (const auto& rel : c.installed) writeFile(root / rel, "#!/bin/sh\n", true);
    if (c.browserTxt) writeFile(data / "browser.txt", std::regex_replace(c.browserTxt, std::regex("\\{root\\}"), root.path));
    std::string path = root / "bin" + ":" + root / "usr/bin";
    std::string expect = *c.expect ? root / c.expect : "";
    EXPECT_EQ(findBrowserIn(data.path, path, root.path), expect) << c.what;
  }
}

TEST(BrowserDiscovery, SkipsWhatCannotRun) {
  TempDir root, data;
  writeFile(root / "bin/google-chrome", "not a program");  // no execute permission
  fs::create_directories(root / "bin/microsoft-edge");      // a folder
  writeFile(root / "bin/chromium", "#!/bin/sh\n", true);
  writeFile(root / "apps/plain", "x");
  std::string path = root / "bin";
  EXPECT_EQ(findBrowserIn(data.path, path, root.path), root / "bin/chromium");
  for (const char* choice : {"apps/plain", "apps", "bin/microsoft-edge"}) {
    writeFile(data / "browser.txt", root / choice);
    EXPECT_EQ(findBrowserIn(data.path, path, root.path), root / "bin/chromium") << choice;
  }
}

// ---- Displays and the window routes, with an injected monitor list ----

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    AppPaths p;
    p.dataDir = data.path;
    p.profileDir = data / "browser-profile";
    p.logFile = data / "glimmerkin.log";
    setAppPaths(p);
    setServerPort(8137);
    logOpen(p.logFile);
    // No window of this machine's desktop may be touched by these tests.
    savedDisplay_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    setDisplaySource([] {
      return Result<std::vector<Display>>(std::vector<Display>{{0, "DP-1", 0, 0, 1920, 1080, true},
                                                               {1, "HDMI-1", -1280, 0, 1280, 1024, false}});
    });
    // A stand-in browser: writes its switches and its process id next to itself, then waits to be ended. Like
    // Chromium it locks its profile with a link naming "HOST-PID", and when a live process holds the lock it
    // only hands over (noted in handed-off.txt) and exits. It keeps its command line while it runs.
    writeFile(data / "fake-browser",
              "#!/bin/sh\nd=$(dirname \"$0\")\n"
              "for a in \"$@\"; do case \"$a\" in --user-data-dir=*) p=\"${a#--user-data-dir=}\";; esac; done\n"
              "if [ -n \"$p\" ]; then\n"
              "  old=$(readlink \"$p/SingletonLock\" 2>/dev/null)\n"
              "  if [ -n \"$old\" ] && kill -0 \"${old##*-}\" 2>/dev/null; then echo $$ >> \"$d/handed-off.txt\"; exit 0; fi\n"
              "  mkdir -p \"$p\" && ln -sfn \"$(cat /proc/sys/kernel/hostname)-$$\" \"$p/SingletonLock\"\n"
              "fi\n"
              "printf '%s\\n' \"$GTK_THEME\" \"$XDG_DATA_DIRS\" > \"$d/env-$$.txt\"\n"
              "printf '%s\\n' \"$@\" > \"$d/args-$$.txt\"\necho $$ >> \"$d/pids.txt\"\n"
              "sleep 60 & wait\n",
              true);
    writeFile(data / "browser.txt", data / "fake-browser");
  }
  void TearDown() override {
    closeOutput();
    closeControl();
    setDisplaySource(nullptr);
    if (!savedDisplay_.empty()) ::setenv("DISPLAY", savedDisplay_.c_str(), 1);
  }
  std::string log() const { return slurp(data / "glimmerkin.log"); }
  // The switches of the n-th start of the stand-in browser (from 1), once it has written them.
  std::pair<pid_t, std::vector<std::string>> launch(size_t n) {
    std::vector<std::string> pids;
    waitUntil([&] {
      pids = lines(slurp(data / "pids.txt"));
      return pids.size() >= n && fs::exists(data / ("args-" + pids[n - 1] + ".txt"));
    });
    if (pids.size() < n) return {0, {}};
    waitUntil([&] { return !slurp(data / ("args-" + pids[n - 1] + ".txt")).empty(); });
    return {std::stoi(pids[n - 1]), lines(slurp(data / ("args-" + pids[n - 1] + ".txt")))};
  }
  static std::vector<std::string> common(const std::string& profileDir, const std::string& profile) {
    return {"--user-data-dir=" + profileDir + "/" + profile,
            "--no-first-run",
            "--no-default-browser-check",
            "--autoplay-policy=no-user-gesture-required",
            "--disable-features=Translate,msEdgeSidebar,msEdgeShopping,CalculateNativeWinOcclusion",
            "--disable-accelerated-video-decode",
            "--disable-backgrounding-occluded-windows",
            "--disable-renderer-backgrounding",
            "--disable-background-timer-throttling",
            "--disable-session-crashed-bubble",
            "--hide-crash-restore-bubble",
            "--enable-unsafe-swiftshader"};
  }
  static std::vector<std::string> asRoot() {
    return ::geteuid() == 0 ? std::vector<std::string>{"--no-sandbox", "--test-type"} : std::vector<std::string>{};
  }

  TempDir data;
  std::string savedDisplay_;
};

TEST_F(Desktop, DisplaysRouteListsRecordsOrNullOrAnError) {
  RouteCall r;
  Response res = r.call("/api/displays", {}, "GET");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(Json::parse(res.body), Json::parse(R"([
      {"index":0,"name":"DP-1","x":0,"y":0,"w":1920,"h":1080,"primary":true},
      {"index":1,"name":"HDMI-1","x":-1280,"y":0,"w":1280,"h":1024,"primary":false}])"));

  setDisplaySource([] { return Result<std::vector<Display>>(std::vector<Display>{}); });
  res = r.call("/api/displays", {}, "GET");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "null\n");

  // The system's own list, with no display server to ask: an honest sentence, not an empty list.
  setDisplaySource(nullptr);
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string savedWayland = wayland ? wayland : "";
  ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  res = r.call("/api/displays", {}, "GET");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Json::parse(res.body)["ok"], false);
  EXPECT_NE(Json::parse(res.body)["error"].get<std::string>().find("Wayland session without X11"), std::string::npos)
      << res.body;
  ::unsetenv("WAYLAND_DISPLAY");
  auto none = listDisplays();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("DISPLAY variable is not set"), std::string::npos) << none.error();
  if (!savedWayland.empty()) ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
}

TEST_F(Desktop, OpenRouteReadsTheIndexAndRefusesOnesOutOfRange) {
  RouteCall r;
  Response res = r.call("/api/output/open", {{"display", "7"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Json::parse(res.body), Json::parse(R"J({"ok":false,"error":"display 7 not found (the system reports 2 displays)"})J"));
  EXPECT_NE(log().find("ERROR opening output window: display 7 not found (the system reports 2 displays)"),
            std::string::npos);

  // With no monitor at all every index is out of range, and the error names the index as read.
  setDisplaySource([] { return Result<std::vector<Display>>(std::vector<Display>{}); });
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    int index;
  } cases[] = {
      {{}, 0},          {{{"display", ""}}, 0},  {{{"display", "abc"}}, 0},          {{{"display", "1x"}}, 0},
      {{{"display", " 1"}}, 0}, {{{"display", "+2"}}, 2}, {{{"display", "-1"}}, -1}, {{{"display", "99999999999"}}, 0},
      {{{"display", "3"}}, 3},
  };
  for (const auto& c : cases) {
    res = r.call("/api/output/open", c.query);
    std::string want = "display " + std::to_string(c.index) + " not found (the system reports 0 displays)";
    EXPECT_EQ(Json::parse(res.body)["error"], want) << (c.query.empty() ? "(none)" : c.query[0].second);
  }

  // The guards, as the rows declare them (the server applies them before any handler; the route table's
  // walk proves that for every row): a foreign page is refused in plain text, and the fullscreen route in its
  // "forbidden" form.
  std::map<std::string, std::optional<Refusal>> guards;
  for (const RouteInfo& row : r.router.routes()) guards[row.pattern] = row.guard;
  EXPECT_EQ(guards["/api/output/open"], Refusal::plain);
  EXPECT_EQ(guards["/api/output/fullscreen"], Refusal::forbidden);
  EXPECT_EQ(guards["/api/output/close"], Refusal::plain);
  EXPECT_TRUE(lines(slurp(data / "pids.txt")).empty()) << "no browser was started by a refused request";
}

TEST_F(Desktop, ProjectorWindowSwitchesReplacementAndFailedStart) {
  RouteCall r;
  Response res = r.call("/api/output/open", {{"display", "1"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Json::parse(res.body), Json::parse(R"({"ok":true,"kept":false})"));
  auto [first, args] = launch(1);
  ASSERT_GT(first, 0);
  // Black before the first frame: its own window theme, found first among the data folders.
  auto env = lines(slurp(data / ("env-" + std::to_string(first) + ".txt")));
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0], "GlimmerkinBlack");
  EXPECT_EQ(env[1].rfind(data / "browser-profile/projector-look/window/share:", 0), 0u) << env[1];
  EXPECT_TRUE(fs::exists(data / "browser-profile/projector-look/window/share/themes/GlimmerkinBlack/gtk-3.0/gtk.css"));
  EXPECT_TRUE(fs::exists(data / "browser-profile/projector-look/browser-theme/manifest.json"));
  auto want = common(data / "browser-profile", "output");
  for (auto& a : asRoot()) want.push_back(a);
  want.push_back("--load-extension=" + (data / "browser-profile/projector-look/browser-theme"));
  for (auto a : {"--force-device-scale-factor=1", "--start-fullscreen", "--app=http://127.0.0.1:8137/output.html",
                 "--window-position=-1280,0", "--window-size=1280,1024"})
    want.push_back(a);
  EXPECT_EQ(args, want);
  EXPECT_NE(log().find("Projector window launched for display 1 (HDMI-1) 1280x1024 at -1280,0"), std::string::npos);

  // Safe mode with software graphics: the two switches follow the common ones. The earlier window is ended
  // first, and its end is logged by the process watcher.
  writeFile(data / "safemode.json", R"({"on":true,"software":true})");
  ASSERT_TRUE(openOutput(0));
  auto [second, args2] = launch(2);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(processGone(first));
  ASSERT_GE(args2.size(), 14u);
  EXPECT_EQ(args2[12], "--disable-gpu");
  EXPECT_EQ(args2[13], "--disable-gpu-compositing");
  EXPECT_EQ(args2.back(), "--window-size=1920,1080");
  EXPECT_TRUE(waitUntil([&] { return log().find("Projector browser process ended (") != std::string::npos; }));
  EXPECT_TRUE(std::regex_search(log(), std::regex(R"(Projector browser process ended \((exit status \d+|ended by a signal)\) at \d\d:\d\d:\d\d)")))
      << log();
  EXPECT_NE(log().find("Safe mode: starting this window with software graphics (no graphics card use)"), std::string::npos);
  EXPECT_EQ(count(log(), "Projector window closed"), 1u);

  // Asked again for the same display while it is still starting (its page has not answered): it is kept,
  // and the reply says so.
  res = r.call("/api/output/open", {{"display", "0"}});
  EXPECT_EQ(Json::parse(res.body), Json::parse(R"({"ok":true,"kept":true})"));
  EXPECT_NE(log().find("Projector window already open on display 0 (DP-1); kept it"), std::string::npos);
  EXPECT_EQ(lines(slurp(data / "pids.txt")).size(), 2u) << "no browser may start for a kept window";
  EXPECT_EQ(count(log(), "Projector window closed"), 1u);

  // A fresh window asked for, and a browser that cannot start: the earlier window is closed all the same and
  // none is left open.
  writeFile(data / "broken-browser", std::string("\x7f" "ELF garbage", 12), true);
  writeFile(data / "browser.txt", data / "broken-browser");
  auto failed = openOutput(0, /*restart=*/true);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(processGone(second));
  EXPECT_EQ(count(log(), "Projector window closed"), 2u);
  closeOutput();
  EXPECT_EQ(count(log(), "Projector window closed"), 2u) << "nothing was open any more";

  res = r.call("/api/output/fullscreen");
  EXPECT_EQ(res.body, "{\"ok\":false}\n");
  EXPECT_NE(log().find("Projector window: not fullscreen, sent F11 (false)"), std::string::npos);
  res = r.call("/api/output/close");
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
}

// An open request keeps the projector window it finds only when that window is plainly showing the show on
// the display asked for; anything less gets a new window.
TEST(ProjectorKeep, OnlyALiveOrStartingWindowOnThatDisplayIsKept) {
  const Display second{1, "HDMI-1", -1280, 0, 1280, 1024, false};
  const WindowRect over{-1280, 0, 1280, 1024}, first{0, 0, 1920, 1080};
  // Running for a minute on the second display, answering 1.5 s ago.
  auto live = [&](std::function<void(ProjectorSeen&)> change = nullptr) {
    ProjectorSeen s{true, over, 60.0, over, 1.5};
    if (change) change(s);
    return s;
  };
  struct Case {
    const char* what;
    ProjectorSeen seen;
    bool restart;
    bool kept;
  } cases[] = {
      {"live, full screen on it", live(), false, true},
      {"live, out of full screen but still on it", live([](auto& s) { s.window = WindowRect{-1000, 100, 800, 600}; }), false, true},
      {"heartbeat just inside 8 s", live([](auto& s) { s.secondsSinceAnswer = 8.0; }), false, true},
      {"asked to start afresh", live(), true, false},
      {"browser ended", live([](auto& s) { s.running = false; }), false, false},
      {"no window to be found", live([](auto& s) { s.window.reset(); }), false, false},
      {"page silent for 9 s", live([](auto& s) { s.secondsSinceAnswer = 9.0; }), false, false},
      {"moved to the other display", live([&](auto& s) { s.window = first; }), false, false},
      {"centre just past its right edge", live([](auto& s) { s.window = WindowRect{-600, 0, 1200, 1024}; }), false, false},
      {"starting there, no window yet", live([](auto& s) { s.secondsSinceLaunch = 2; s.window.reset(); s.secondsSinceAnswer.reset(); }), false, true},
      {"starting there for 29 s", live([](auto& s) { s.secondsSinceLaunch = 29; s.secondsSinceAnswer.reset(); }), false, true},
      {"starting there, asked to start afresh", live([](auto& s) { s.secondsSinceLaunch = 2; s.secondsSinceAnswer.reset(); }), true, false},
      {"never answered in 31 s", live([](auto& s) { s.secondsSinceLaunch = 31; s.secondsSinceAnswer.reset(); }), false, false},
      {"starting on the other display", live([&](auto& s) { s.launchedFor = first; s.secondsSinceLaunch = 2; s.window.reset(); s.secondsSinceAnswer.reset(); }), false, false},
      {"starting, browser ended", live([](auto& s) { s.running = false; s.secondsSinceLaunch = 2; s.secondsSinceAnswer.reset(); }), false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(keepsProjector(c.seen, second, c.restart), c.kept) << c.what;
}

// The program was killed with its windows open: their browsers live on in their own process groups and hold
// the profiles. A new window must not be handed to them (it would never be placed, and closing it would
// signal a process that is gone).
TEST_F(Desktop, BrowsersLeftByAnEarlierRunAreEndedFirst) {
  struct Case {
    const char* profile;
    std::function<Status()> open;
  } cases[] = {
      {"output", []() -> Status {
         if (auto opened = openOutput(0); !opened) return opened.failure();
         return {};
       }},
      {"control", [] { return openControl(); }},
  };
  size_t launches = 0;
  for (auto& k : cases) {
    std::string profile = data / ("browser-profile/" + std::string(k.profile));
    auto orphan = spawnProcess({data / "fake-browser", "--user-data-dir=" + profile, "--app=earlier-run"});
    ASSERT_TRUE(orphan) << orphan.error();
    auto [oldPid, oldArgs] = launch(++launches);
    ASSERT_EQ(oldPid, (*orphan)->pid()) << k.profile;
    ASSERT_TRUE(fs::is_symlink(profile + "/SingletonLock")) << k.profile;

    ASSERT_TRUE(k.open()) << k.profile;
    auto [newPid, args] = launch(++launches);
    EXPECT_GT(newPid, 0) << k.profile << ": the new browser handed over to the old one";
    // Ended by the program; reaped by this test process, its parent here.
    EXPECT_TRUE((*orphan)->waitFor(10s)) << k.profile;
    EXPECT_FALSE(fs::exists(data / "handed-off.txt")) << k.profile;
    EXPECT_NE(log().find("Ended a browser left running by an earlier session (process " + std::to_string(oldPid) + " on " +
                         profile + ")"),
              std::string::npos)
        << log();
  }
  closeControl();
  closeOutput();

  // A lock naming a live process that is not a browser on this profile (a reused process number) is left
  // alone, whatever it is.
  auto bystander = spawnProcess({"sleep", "30"});
  ASSERT_TRUE(bystander);
  std::string profile = data / "browser-profile/output";
  fs::remove(profile + "/SingletonLock");
  fs::create_symlink(slurp("/proc/sys/kernel/hostname").substr(0, slurp("/proc/sys/kernel/hostname").find('\n')) + "-" +
                         std::to_string((*bystander)->pid()),
                     profile + "/SingletonLock");
  (void)openOutput(0);
  EXPECT_TRUE(waitUntil([&] { return fs::exists(data / "handed-off.txt"); }));
  EXPECT_TRUE((*bystander)->running());
  (*bystander)->end(std::chrono::milliseconds(0));
}

TEST_F(Desktop, ControlWindowSwitches) {
  ASSERT_TRUE(openControl());
  auto [pid, args] = launch(1);
  ASSERT_GT(pid, 0);
  auto want = common(data / "browser-profile", "control");
  for (auto& a : asRoot()) want.push_back(a);
  for (auto a : {"--force_high_performance_gpu", "--app=http://127.0.0.1:8137/", "--window-size=1500,950", "--start-maximized"})
    want.push_back(a);
  EXPECT_EQ(args, want);
  EXPECT_NE(log().find("Control window launched with fake-browser"), std::string::npos);
  closeControl();
  EXPECT_TRUE(processGone(pid));
}

// ---- Run at login ----

TEST(RunAtLogin, ExecValueQuotedAndEscaped) {
  // What a reader of the file gets back: first the string escapes, then the quoting of the Exec key.
  struct Case {
    const char* path;
    const char* value;  // as written in the file
  } cases[] = {
      {"/opt/Glimmerkin/glimmerkin", R"("/opt/Glimmerkin/glimmerkin")"},
      {"/home/ann/My Shows/glimmerkin", R"("/home/ann/My Shows/glimmerkin")"},
      {"/home/ann/say \"boo\"/glimmerkin", R"("/home/ann/say \\"boo\\"/glimmerkin")"},
      {"/home/ann/back\\slash/glimmerkin", R"("/home/ann/back\\\\slash/glimmerkin")"},
      {"/home/ann/$HOME/`x`/glimmerkin", R"("/home/ann/\\$HOME/\\`x\\`/glimmerkin")"},
      {"/home/ann/100%/glimmerkin", R"("/home/ann/100%%/glimmerkin")"},
      {"/home/ann/two\nlines/glimmerkin", R"("/home/ann/two\nlines/glimmerkin")"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktopExecValue(c.path), c.value) << c.path;
}

namespace {

// The real program with its login entry and buses pointed at folders of the test.
struct SystemHost {
  TempDir home;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<httplib::Client> c;
  explicit SystemHost(std::vector<std::string> env = {}) {
    env.push_back("HOME=" + home.path);
    env.push_back("XDG_CONFIG_HOME=" + home / "config");
    env.push_back("DISPLAY=");
    env.push_back("WAYLAND_DISPLAY=");
    host = std::make_unique<HostProcess>("", env);
  }
  bool start(std::string* why) {
    if (!host->start(why)) return false;
    c = host->client();
    return true;
  }
  Json post(const std::string& query, const httplib::Headers& headers = {}) {
    auto r = c->Post("/api/system?" + query, headers, "", "text/plain");
    if (!r) return Json{{"transport", false}};
    Json j = Json::parse(r->body, nullptr, false);
    if (!j.is_object()) j = Json{{"body", r->body}};
    j["status"] = r->status;
    return j;
  }
  std::string entry() const { return home / "config/autostart/glimmerkin.desktop"; }
};

}  // namespace

TEST(SystemRoute, RunAtLoginEntryAndOnlyOneMeansOn) {
  SystemHost s({"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session"});
  std::string why;
  ASSERT_TRUE(s.start(&why)) << why;
  auto get = s.c->Get("/api/system?keepawake=1&startup=1");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "{\"keepAwake\":false,\"ok\":true,\"startup\":false}\n");

  Json j = s.post("startup=1");
  EXPECT_EQ(j["startup"], true) << j;
  std::string text = slurp(s.entry());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"" + s.host->path("glimmerkin") + "\"\n"), std::string::npos) << text;
  EXPECT_NE(s.host->log().find("Run at login: true"), std::string::npos);

  // "yes" is not "1": the entry goes; removing it twice is no error.
  for (int i = 0; i < 2; ++i) {
    j = s.post("startup=yes");
    EXPECT_EQ(j["status"], 200);
    EXPECT_EQ(j["startup"], false);
    EXPECT_FALSE(fs::exists(s.entry()));
  }

  // No inhibitor anywhere: keep awake stays off and the log says why.
  j = s.post("keepawake=1");
  EXPECT_EQ(j["keepAwake"], false);
  std::string log = s.host->log();
  EXPECT_NE(log.find("WARN: Keeping the computer awake is not available: the login manager could not be reached"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Keep computer awake: false"), std::string::npos);

  // A foreign page is refused before anything changes.
  j = s.post("startup=1", {{"Origin", "http://example.com"}});
  EXPECT_EQ(j["status"], 403);
  EXPECT_FALSE(fs::exists(s.entry()));

  // The entry cannot be written (a file stands where its folder should be): 500 with the reason.
  fs::remove_all(s.home / "config/autostart");
  writeFile(s.home / "config/autostart", "in the way");
  j = s.post("startup=1");
  EXPECT_EQ(j["status"], 500);
  EXPECT_EQ(j["ok"], false);
  EXPECT_NE(s.host->log().find("ERROR run at login: "), std::string::npos);
}

// ---- Keep awake against stand-in inhibitor services on private buses ----

namespace {

struct BusDaemon {
  std::shared_ptr<ChildProcess> proc;
  std::string address;
  bool start(const std::string& socket) {
    address = "unix:path=" + socket;
    auto p = spawnProcess({"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--address=" + address, "--nofork"});
    if (!p) return false;
    proc = *p;
    return waitUntil([&] { return fs::exists(socket); });
  }
  ~BusDaemon() {
    if (proc) proc->end(std::chrono::milliseconds(500));
  }
};

// org.freedesktop.login1 on one bus and org.freedesktop.ScreenSaver on the other, recording their calls.
class FakeInhibitors {
 public:
  ~FakeInhibitors() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (login_) sd_bus_flush_close_unref(login_);
    if (session_) sd_bus_flush_close_unref(session_);
    if (loginRead_ >= 0) ::close(loginRead_);
  }
  bool start(const std::string& systemAddress, const std::string& sessionAddress) {
    if (!connect(&login_, systemAddress) || !connect(&session_, sessionAddress)) return false;
    if (sd_bus_add_object_vtable(login_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 kLoginTable, this) < 0 ||
        sd_bus_request_name(login_, "org.freedesktop.login1", 0) < 0)
      return false;
    if (sd_bus_add_object_vtable(session_, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                 kScreenSaverTable, this) < 0 ||
        sd_bus_request_name(session_, "org.freedesktop.ScreenSaver", 0) < 0)
      return false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // True once every copy of the handed-out login inhibitor descriptor is closed.
  bool loginReleased() {
    std::lock_guard lock(mu_);
    if (loginRead_ < 0) return false;
    pollfd p{loginRead_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }

 private:
  static bool connect(sd_bus** bus, const std::string& address) {
    return sd_bus_new(bus) >= 0 && sd_bus_set_address(*bus, address.c_str()) >= 0 && sd_bus_set_bus_client(*bus, 1) >= 0 &&
           sd_bus_negotiate_fds(*bus, 1) >= 0 && sd_bus_start(*bus) >= 0;
  }
  void loop() {
    while (!stop_) {
      while (sd_bus_process(login_, nullptr) > 0) {
      }
      while (sd_bus_process(session_, nullptr) > 0) {
      }
      pollfd fds[2] = {{sd_bus_get_fd(login_), POLLIN, 0}, {sd_bus_get_fd(session_), POLLIN, 0}};
      ::poll(fds, 2, 20);
    }
  }
  static int loginInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<FakeInhibitors*>(self);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard lock(f->mu_);
      f->calls_.push_back(std::string("login1 Inhibit ") + what + " " + who + " " + mode);
      if (f->loginRead_ >= 0) ::close(f->loginRead_);
      f->loginRead_ = p[0];
    }
    int r = sd_bus_reply_method_return(m, "h", p[1]);  // the message keeps a copy of its own
    ::close(p[1]);
    return r;
  }
  static int screenSaverInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<FakeInhibitors*>(self);
    const char *app = nullptr, *why = nullptr;
    sd_bus_message_read(m, "ss", &app, &why);
    std::lock_guard lock(f->mu_);
    f->calls_.push_back(std::string("ScreenSaver Inhibit ") + app);
    return sd_bus_reply_method_return(m, "u", 4242u);
  }
  static int screenSaverUnInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<FakeInhibitors*>(self);
    uint32_t cookie = 0;
    sd_bus_message_read(m, "u", &cookie);
    std::lock_guard lock(f->mu_);
    f->calls_.push_back("ScreenSaver UnInhibit " + std::to_string(cookie));
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kLoginTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", loginInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kScreenSaverTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ss", "u", screenSaverInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("UnInhibit", "u", "", screenSaverUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* login_ = nullptr;
  sd_bus* session_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> calls_;
  int loginRead_ = -1;
};

}  // namespace

TEST(KeepAwake, HoldsOneInhibitorOfEachServiceAndReleasesThem) {
  if (findProgram("dbus-daemon").empty() || !fs::exists("/usr/share/dbus-1/session.conf"))
    GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it): keep-awake over D-Bus not tested";
  TempDir buses;
  BusDaemon system, session;
  ASSERT_TRUE(system.start(buses / "system")) << "private system bus did not start";
  ASSERT_TRUE(session.start(buses / "session")) << "private session bus did not start";
  FakeInhibitors fake;
  ASSERT_TRUE(fake.start(system.address, session.address));

  SystemHost s({"DBUS_SYSTEM_BUS_ADDRESS=" + system.address, "DBUS_SESSION_BUS_ADDRESS=" + session.address});
  std::string why;
  ASSERT_TRUE(s.start(&why)) << why;

  EXPECT_EQ(s.post("keepawake=1")["keepAwake"], true);
  EXPECT_EQ(s.post("keepawake=1")["keepAwake"], true);
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"login1 Inhibit idle:sleep Glimmerkin block", "ScreenSaver Inhibit Glimmerkin"}))
      << "a second switch-on starts no second worker";
  EXPECT_FALSE(fake.loginReleased());
  EXPECT_NE(s.host->log().find("Keeping the computer awake with the login manager's idle and sleep inhibitor, the "
                               "screen saver service's inhibitor"),
            std::string::npos)
      << s.host->log();

  Json j = s.post("keepawake=0");
  EXPECT_EQ(j["keepAwake"], false);
  EXPECT_TRUE(waitUntil([&] { return fake.loginReleased(); }, 5s));
  EXPECT_TRUE(waitUntil([&] { return fake.calls().size() == 3; }, 5s));
  EXPECT_EQ(fake.calls().back(), "ScreenSaver UnInhibit 4242");

  // On again, then the program quits: the system lets go of what the process held.
  EXPECT_EQ(s.post("keepawake=1")["keepAwake"], true);
  EXPECT_FALSE(fake.loginReleased());
  auto q = s.c->Post("/api/quit");
  ASSERT_TRUE(q);
  EXPECT_TRUE(s.host->waitExit(10s).has_value());
  EXPECT_TRUE(waitUntil([&] { return fake.loginReleased(); }, 5s));
}
