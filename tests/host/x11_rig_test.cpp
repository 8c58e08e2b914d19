// The real thing on a two-monitor X server: Xorg with the dummy video driver, openbox as the window manager,
// the real program and real Chromium. The program opens its control window at start, lists both monitors,
// puts a borderless projector window exactly over the second one, closes it, and closes everything at quit,
// while two windows of another program with look-alike titles stay exactly where they were.
//
// GLIMMERKIN_RIG_SHOT=/path/shot.png saves a picture of the whole screen with the projector window placed.
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/http.h"
#include "host_process.h"
#include "platform/process.h"
#include "platform/windows.h"

// Xlib last: its macros (Status, None, Bool...) would otherwise rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

const char* kXorgConf = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2160
  EndSubSection
EndSection
)";

// Small stand-ins for the two pages, so that the test measures windows, not page loading on a busy machine.
const char* kControlPage =
    "<!doctype html><title>Glimmerkin</title><body style=\"margin:0;background:#1d3557;color:#fff;font:48px "
    "sans-serif\">control window</body>";
const char* kOutputPage =
    "<!doctype html><title>Projection Output</title><body style=\"margin:0;height:100vh;box-sizing:border-box;"
    "border:24px solid #fff;background:#c1121f;color:#fff;font:64px sans-serif\">projector window</body>";

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) { return os << r.w << "x" << r.h << "+" << r.x << "+" << r.y; }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = 200ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Processes whose command line mentions `text` (our temporary folder): the browsers this test caused.
std::vector<pid_t> processesMentioning(const std::string& text) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = slurp(entry.path() / "cmdline");
    if (cmd.find(text) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The X side of the test: a connection of its own, window queries and the look-alike windows.
class XView {
 public:
  explicit XView(const std::string& name) {
    // Windows vanish between listing and asking about them; Xlib's own handler would end the test process
    // and leave the X server behind.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    d_ = XOpenDisplay(name.c_str());
  }
  ~XView() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  ::Display* get() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }
  Atom atom(const char* n) const { return XInternAtom(d_, n, False); }

  std::vector<unsigned long> longs(Window w, const char* prop, Atom type) const {
    std::vector<unsigned long> out;
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, atom(prop), 0, 64, False, type, &actual, &format, &n, &after, &data) == Success &&
        data && format == 32)
      out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return out;
  }
  std::string title(Window w) const {
    std::string out;
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &actual, &format, &n, &after,
                           &data) == Success &&
        data)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }
  std::vector<Window> clients() const {
    std::vector<Window> out;
    for (auto w : longs(root(), "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(w);
    return out;
  }
  // The managed window with exactly this title; `browser` picks one of a process other than ours.
  std::optional<Window> find(const std::string& t, bool browser) const {
    for (Window w : clients()) {
      if (title(w) != t) continue;
      auto pid = longs(w, "_NET_WM_PID", XA_CARDINAL);
      bool ours = !pid.empty() && static_cast<pid_t>(pid[0]) == ::getpid();
      if (browser != ours) return w;
    }
    return std::nullopt;
  }
  bool hasState(Window w, const char* state) const {
    for (auto a : longs(w, "_NET_WM_STATE", XA_ATOM))
      if (a == atom(state)) return true;
    return false;
  }
  // The frame (or the window itself when it has none) on the root window.
  Rect outer(Window w) const {
    Window cur = w;
    for (;;) {
      Window r, parent, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d_, cur, &r, &parent, &kids, &n)) return {};
      if (kids) XFree(kids);
      if (parent == r) break;
      cur = parent;
    }
    XWindowAttributes a{};
    XGetWindowAttributes(d_, cur, &a);
    return {a.x, a.y, a.width, a.height};
  }
  std::vector<unsigned long> frameExtents(Window w) const { return longs(w, "_NET_FRAME_EXTENTS", XA_CARDINAL); }

  // The colour (0xRRGGBB) at the middle of a window as the screen shows it; nullopt while it cannot be seen.
  std::optional<uint32_t> middlePixel(Window w) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable || a.width < 2 || a.height < 2) return std::nullopt;
    XImage* img = XGetImage(d_, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xffffff;
    XDestroyImage(img);
    return p;
  }

  // A window of this process with the given title, as a file manager showing a folder of that name would be.
  Window lookAlike(const std::string& t, int x, int y) {
    Window w = XCreateSimpleWindow(d_, root(), x, y, 320, 200, 0, 0, 0xffffff);
    XStoreName(d_, w, t.c_str());
    XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    long pid = ::getpid();
    XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(d_, w);
    XFlush(d_);
    return w;
  }

  // The whole screen as a PNG file (8-bit RGB, rows unfiltered, one zlib stream).
  bool screenshot(const std::string& path) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, root(), &a);
    XImage* img = XGetImage(d_, root(), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    std::string raw;
    raw.reserve(static_cast<size_t>(a.height) * (a.width * 3 + 1));
    for (int y = 0; y < a.height; ++y) {
      raw += '\0';
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        raw += static_cast<char>((p >> 16) & 0xff);
        raw += static_cast<char>((p >> 8) & 0xff);
        raw += static_cast<char>(p & 0xff);
      }
    }
    XDestroyImage(img);
    uLongf zlen = compressBound(raw.size());
    std::string z(zlen, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    z.resize(zlen);
    auto be32 = [](uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto chunk = [&](const char* type, const std::string& body) {
      std::string td = std::string(type) + body;
      return be32(static_cast<uint32_t>(body.size())) + td +
             be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), td.size())));
    };
    std::string ihdr = be32(a.width) + be32(a.height) + std::string("\x08\x02\x00\x00\x00", 5);
    std::ofstream out(path, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr) << chunk("IDAT", z) << chunk("IEND", "");
    return bool(out);
  }

 private:
  ::Display* d_ = nullptr;
};

// Xorg with two monitors and openbox, in a folder of the test's own; everything it started ends with it.
class Rig {
 public:
  ~Rig() {
    // Browsers left by a failed run (their profiles live in the program's folder); Xorg ends cleanly below so
    // that it removes its lock file.
    for (pid_t pid : processesMentioning(dir_ + "/app/")) ::kill(pid, SIGKILL);
    if (wm_) wm_->end(1000ms);
    if (xorg_) xorg_->end(3000ms);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  const std::string& display() const { return display_; }

  bool start(std::string* why) {
    std::ofstream(dir_ + "/dummy.conf") << kXorgConf;
    // A free display number: other test runs may hold some. Start from a spread-out number and skip taken ones.
    for (int n = 57 + ::getpid() % 40, tries = 0; tries < 40; ++tries, ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      std::string name = ":" + std::to_string(n);
      std::string log = dir_ + "/xorg-" + std::to_string(n) + ".log";
      auto x = spawnProcess({"Xorg", name, "-config", dir_ + "/dummy.conf", "-noreset", "-nolisten", "tcp", "-novtswitch",
                             "-sharevts", "-logfile", log});
      if (!x) {
        *why = x.error();
        return false;
      }
      bool up = waitFor([&] {
        if (!(*x)->running()) return true;
        XView v(name);
        return v.ok();
      }, 30s, 100ms);
      if (up && (*x)->running()) {
        xorg_ = *x;
        display_ = name;
        break;
      }
      (*x)->end(1000ms);
      std::string text = slurp(log);
      if (text.find("already active") == std::string::npos && text.find("Cannot establish any listening") == std::string::npos) {
        *why = "Xorg did not start on " + name + ":\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
        return false;
      }
    }
    if (!xorg_) {
      *why = "no free X display number";
      return false;
    }
    for (auto args : std::vector<std::vector<std::string>>{
             {"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary"},
             {"--addmode", "DUMMY1", "1280x1024"},
             {"--output", "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0"}}) {
      args.insert(args.begin(), {"xrandr", "-display", display_});
      auto r = runProcess(args, 15s);
      if (!r || r->exitCode != 0) {
        *why = "xrandr failed: " + (r ? r->err : r.error());
        return false;
      }
    }
    auto wm = spawnProcess({"openbox", "--sm-disable"}, SpawnOptions{dir_, {"DISPLAY=" + display_}, nullptr});
    if (!wm) {
      *why = "openbox: " + wm.error();
      return false;
    }
    wm_ = *wm;
    XView v(display_);
    if (!waitFor([&] { return !v.longs(v.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }, 20s)) {
      *why = "openbox did not take over the screen";
      return false;
    }
    return true;
  }

 private:
  std::string dir_ = makeTempDir("glimmerkin-x11-rig-");
  std::string display_;
  std::shared_ptr<ChildProcess> xorg_;
  std::shared_ptr<ChildProcess> wm_;
};

bool logHas(const HostProcess& host, const std::string& pattern) { return std::regex_search(host.log(), std::regex(pattern)); }

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The environment of the program under test on the rig's screen.
std::vector<std::string> rigEnv(const Rig& rig) {
  return {"DISPLAY=" + rig.display(), "HOME=" + rig.dir() + "/home", "XDG_CONFIG_HOME=" + rig.dir() + "/config",
          // Read by Debian's chromium launcher: nothing on this closed network to talk to.
          "CHROMIUM_FLAGS=--disable-background-networking --disable-component-update --disable-sync",
          // No D-Bus services: keep awake rests on the X server alone.
          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + rig.dir() + "/no-system-bus",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + rig.dir() + "/no-session-bus"};
}

// The main process of the browser started on `profile` (the one without a --type= switch), or 0.
pid_t browserOn(const std::string& profile) {
  for (pid_t pid : processesMentioning("--user-data-dir=" + profile)) {
    std::string cmd = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmd.find("--type=") == std::string::npos) return pid;
  }
  return 0;
}

bool skipWithoutRig() {
  return findProgram("Xorg").empty() || !fs::exists(kDummyDriver) || findProgram("openbox").empty() ||
         findProgram("xrandr").empty() || findProgram("chromium").empty();
}

}  // namespace

TEST(X11Rig, WindowsOnTwoMonitorsWithOpenboxAndChromium) {
  if (findProgram("Xorg").empty() || !fs::exists(kDummyDriver))
    GTEST_SKIP() << "Xorg with the dummy video driver is not installed (scripts/install-deps.sh installs "
                    "xserver-xorg-core and xserver-xorg-video-dummy): the real two-monitor window test is skipped";
  ASSERT_FALSE(findProgram("openbox").empty()) << "openbox is missing: run scripts/install-deps.sh";
  ASSERT_FALSE(findProgram("xrandr").empty()) << "xrandr is missing: run scripts/install-deps.sh";

  Rig rig;
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  XView x(rig.display());
  ASSERT_TRUE(x.ok());

  // Two windows of another program whose titles contain the ones the program looks for.
  Window folder = x.lookAlike("Glimmerkin", 60, 80);
  Window fakeOutput = x.lookAlike("Projection Output", 2000, 120);
  // A window mapped while the manager was still starting up stays unmanaged: map it again now and then.
  int round = 0;
  ASSERT_TRUE(waitFor([&] {
    if (x.find("Glimmerkin", false) && x.find("Projection Output", false)) return true;
    if (++round % 15 == 0) {
      for (Window w : {folder, fakeOutput}) {
        XUnmapWindow(x.get(), w);
        XMapWindow(x.get(), w);
      }
      XFlush(x.get());
    }
    return false;
  }, 45s)) << "openbox did not manage the look-alike windows";
  std::this_thread::sleep_for(500ms);
  const Rect folderAt = x.outer(folder), fakeOutputAt = x.outer(fakeOutput);

  std::string data = rig.dir() + "/app";
  fs::create_directories(data + "/web");
  std::ofstream(data + "/web/index.html") << kControlPage;
  std::ofstream(data + "/web/output.html") << kOutputPage;
  HostProcess host(data, rigEnv(rig), /*noBrowser=*/false);
  ASSERT_TRUE(host.start(&why)) << why;
  auto c = host.client();

  // The control window opens at start and is maximised.
  ASSERT_TRUE(waitFor([&] { return logHas(host, "Control window maximized|WARN: control window"); }, 60s)) << host.log();
  ASSERT_TRUE(logHas(host, "Control window maximized")) << host.log();
  auto control = x.find("Glimmerkin", true);
  ASSERT_TRUE(control);
  EXPECT_TRUE(waitFor([&] { return x.hasState(*control, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                                   x.hasState(*control, "_NET_WM_STATE_MAXIMIZED_HORZ"); },
                      5s));

  auto displays = c->Get("/api/displays");
  ASSERT_TRUE(displays);
  EXPECT_EQ(Json::parse(displays->body), Json::parse(R"([
      {"index":0,"name":"DUMMY0","x":0,"y":0,"w":1920,"h":1080,"primary":true},
      {"index":1,"name":"DUMMY1","x":1920,"y":0,"w":1280,"h":1024,"primary":false}])"));

  // Keep awake with only an X server to hold off: its screen saver is reset, and the reply says so.
  auto awake = c->Post("/api/system?keepawake=1");
  ASSERT_TRUE(awake);
  EXPECT_EQ(Json::parse(awake->body)["keepAwake"], true) << host.log();
  EXPECT_TRUE(logHas(host, "Keeping the computer awake with X screen saver resets")) << host.log();

  // The projector window: borderless, above, full screen exactly over the second monitor.
  auto opened = c->Post("/api/output/open?display=1");
  ASSERT_TRUE(opened);
  ASSERT_EQ(Json::parse(opened->body), Json::parse(R"({"ok":true,"kept":false})"));
  ASSERT_TRUE(waitFor([&] { return logHas(host, "match=true|WARN: projector window"); }, 60s)) << host.log();
  ASSERT_TRUE(logHas(host, "Projector window placed borderless on DUMMY1")) << host.log();
  EXPECT_TRUE(logHas(host, "Projector window rect check \\d: window 1280x1024 at 1920,0, monitor 1280x1024 at 1920,0, match=true"))
      << host.log();
  auto output = x.find("Projection Output", true);
  ASSERT_TRUE(output);
  EXPECT_EQ(x.outer(*output), (Rect{1920, 0, 1280, 1024}));
  EXPECT_TRUE(x.hasState(*output, "_NET_WM_STATE_FULLSCREEN"));
  EXPECT_TRUE(x.hasState(*output, "_NET_WM_STATE_ABOVE"));
  auto motif = x.longs(*output, "_MOTIF_WM_HINTS", x.atom("_MOTIF_WM_HINTS"));
  ASSERT_GE(motif.size(), 3u);
  EXPECT_EQ(motif[2], 0u) << "no decorations";

  if (const char* shot = std::getenv("GLIMMERKIN_RIG_SHOT"); shot && *shot) {
    EXPECT_TRUE(x.screenshot(shot));
  }

  // F11 reaches the projector window. Chromium's app window treats its first F11 after a start with
  // --start-fullscreen as "enter full screen" (no visible change), so up to two presses take it out of it.
  bool leftFullscreen = false;
  for (int press = 0; press < 2 && !leftFullscreen; ++press) {
    auto f11 = c->Post("/api/output/fullscreen");
    ASSERT_TRUE(f11);
    EXPECT_EQ(f11->body, "{\"ok\":true}\n");
    leftFullscreen = waitFor([&] { return !x.hasState(*output, "_NET_WM_STATE_FULLSCREEN"); }, 3s);
  }
  EXPECT_TRUE(leftFullscreen) << "F11 did not reach the projector window";
  EXPECT_FALSE(x.hasState(*control, "_NET_WM_STATE_FULLSCREEN")) << "F11 went to the control window";

  auto closed = c->Post("/api/output/close");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->body, "{\"ok\":true}\n");
  EXPECT_TRUE(waitFor([&] { return !x.find("Projection Output", true); }, 10s));
  EXPECT_TRUE(waitFor([&] { return logHas(host, "Projector browser process ended \\(.*\\) at \\d\\d:\\d\\d:\\d\\d"); }, 10s));
  EXPECT_TRUE(logHas(host, "Projector window closed"));

  // Open again, then quit: both windows go, and so does every browser process.
  opened = c->Post("/api/output/open?display=1");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(waitFor([&] { return bool(x.find("Projection Output", true)); }, 60s)) << host.log();
  auto quit = c->Post("/api/quit");
  ASSERT_TRUE(quit);
  EXPECT_EQ(host.waitExit(30s), std::optional<int>(0));
  EXPECT_TRUE(waitFor([&] { return !x.find("Projection Output", true) && !x.find("Glimmerkin", true); }, 10s));
  EXPECT_TRUE(waitFor([&] { return processesMentioning(data).empty(); }, 10s)) << "browser processes left behind";

  // The look-alike windows were never touched.
  EXPECT_EQ(x.outer(folder), folderAt);
  EXPECT_EQ(x.outer(fakeOutput), fakeOutputAt);
  for (Window w : {folder, fakeOutput}) {
    EXPECT_FALSE(x.hasState(w, "_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(x.hasState(w, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_FALSE(x.hasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_TRUE(x.longs(w, "_MOTIF_WM_HINTS", x.atom("_MOTIF_WM_HINTS")).empty());
  }
}

// The window search looks only at windows that can be seen: a window manager lists minimised and withdrawn
// windows among its clients too, and one of those with the right title must not be taken for the projector.
TEST(WindowSearch, SkipsWindowsThatAreNotViewable) {
  if (findProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
  std::shared_ptr<ChildProcess> xvfb;
  std::string name;
  for (int n = 140 + ::getpid() % 40, tries = 0; tries < 40 && !xvfb; ++tries, ++n) {
    if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
    // -noreset: otherwise the server resets when the probe below disconnects, and refuses the next connection.
    auto x = spawnProcess({"Xvfb", ":" + std::to_string(n), "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    ASSERT_TRUE(x) << x.error();
    if (waitFor([&] { return !(*x)->running() || XView(":" + std::to_string(n)).ok(); }, 20s, 50ms) && (*x)->running()) {
      xvfb = *x;
      name = ":" + std::to_string(n);
    } else {
      (*x)->end(1000ms);
    }
  }
  ASSERT_TRUE(xvfb) << "no X display could be started";
  struct End {
    std::shared_ptr<ChildProcess> x;
    std::string savedDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ~End() {
      x->end(2000ms);
      if (savedDisplay.empty()) {
        ::unsetenv("DISPLAY");
      } else {
        ::setenv("DISPLAY", savedDisplay.c_str(), 1);
      }
    }
  } end{xvfb};
  ::setenv("DISPLAY", name.c_str(), 1);

  XView v(name);
  ASSERT_TRUE(v.ok());
  // Windows of this process, as a browser's would be; the client list is the window manager's (set by hand).
  auto setClients = [&](const std::vector<Window>& ws) {
    std::vector<long> ids(ws.begin(), ws.end());
    XChangeProperty(v.get(), v.root(), v.atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(ids.data()), static_cast<int>(ids.size()));
    XSync(v.get(), False);
  };
  Window hidden = v.lookAlike("Projection Output", 0, 0);
  XUnmapWindow(v.get(), hidden);
  XSync(v.get(), False);
  setClients({hidden});
  EXPECT_EQ(findOwnedWindow("Projection Output", ::getpid()), std::nullopt);

  Window shown = v.lookAlike("Projection Output", 40, 40);
  XSync(v.get(), False);
  setClients({hidden, shown});
  auto found = findOwnedWindow("Projection Output", ::getpid());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, static_cast<WindowHandle>(shown));
}

// A machine with no usable graphics card (this rig has none): both windows still get WebGL2 from Chromium's
// software renderer, with safe mode's software graphics too. Then a request from outside to end the program
// ends it as Quit does: both browsers closed, a log line, and the next start sees a clean end.
TEST(X11Rig, WindowsDrawWithoutAGraphicsCardAndEndOnARequestFromOutside) {
  if (skipWithoutRig())
    GTEST_SKIP() << "Xorg with the dummy driver, openbox, xrandr or chromium is missing (scripts/install-deps.sh "
                    "installs them): the software graphics test is skipped";
  Rig rig;
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  XView x(rig.display());
  ASSERT_TRUE(x.ok());

  // Pages that say whether they got WebGL2, through the log route.
  auto page = [](const char* title, const char* who) {
    return std::string("<!doctype html><title>") + title + "</title><body style=\"background:#1d3557\"><script>"
           "const gl = document.createElement('canvas').getContext('webgl2');"
           "fetch('/api/log', {method: 'POST', body: 'webgl2 " + who + " ' + !!gl});</script>";
  };
  struct Case {
    const char* what;
    const char* safemode;  // safemode.json, or nullptr
    int sig;
    const char* sigName;
  } cases[] = {
      {"graphics card missing", nullptr, SIGTERM, "SIGTERM"},
      {"safe mode with software graphics", R"({"on":true,"software":true})", SIGINT, "SIGINT"},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string data = rig.dir() + "/app" + std::to_string(++n);
    fs::create_directories(data + "/web");
    std::ofstream(data + "/web/index.html") << page("Glimmerkin", "control");
    std::ofstream(data + "/web/output.html") << page("Projection Output", "projector");
    if (k.safemode) std::ofstream(data + "/safemode.json") << k.safemode;
    {
      HostProcess host(data, rigEnv(rig), /*noBrowser=*/false);
      ASSERT_TRUE(host.start(&why)) << why;
      ASSERT_TRUE(waitFor([&] { return logHas(host, "webgl2 control (true|false)"); }, 90s)) << host.log();
      EXPECT_TRUE(logHas(host, "\\[ui\\] webgl2 control true")) << host.log();
      auto opened = host.client()->Post("/api/output/open?display=1");
      ASSERT_TRUE(opened);
      ASSERT_EQ(Json::parse(opened->body)["ok"], true) << opened->body;
      ASSERT_TRUE(waitFor([&] { return logHas(host, "webgl2 projector (true|false)"); }, 90s)) << host.log();
      EXPECT_TRUE(logHas(host, "\\[ui\\] webgl2 projector true")) << host.log();
      if (k.safemode) {
        EXPECT_EQ(countOf(host.log(), "Safe mode: starting this window with software graphics (no graphics card use)"), 2u);
      }
      ASSERT_TRUE(x.find("Projection Output", true) && x.find("Glimmerkin", true));
      ASSERT_FALSE(processesMentioning(data + "/browser-profile/").empty());

      ASSERT_TRUE(host.signal(k.sig));
      EXPECT_EQ(host.waitExit(30s), std::optional<int>(0)) << host.log();
      EXPECT_TRUE(logHas(host, std::string("Asked to end by ") + k.sigName + " - shutting down\\.")) << host.log();
      EXPECT_TRUE(logHas(host, "Projector window closed")) << host.log();
      EXPECT_TRUE(waitFor([&] { return processesMentioning(data + "/browser-profile/").empty(); }, 15s))
          << "browser processes left behind";
      EXPECT_TRUE(waitFor([&] { return !x.find("Projection Output", true) && !x.find("Glimmerkin", true); }, 15s));
      EXPECT_FALSE(fs::exists(data + "/session.running"));
    }
    HostProcess next(data);
    ASSERT_TRUE(next.start(&why)) << why;
    EXPECT_FALSE(logHas(next, "PREVIOUS SESSION ENDED WITHOUT A CLEAN QUIT")) << next.log();
    auto quit = next.client()->Post("/api/quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(next.waitExit(30s), std::optional<int>(0));
  }
}

// Start show, automatic start and every reload of the control window ask for the projector window. While one
// is live on that display it stays: same window, same browser, no relaunch. A window that does start is black
// from the moment it appears until its page paints, never the desktop's light colour or a white page.
TEST(X11Rig, LiveProjectorWindowIsKeptAndANewOneStartsBlack) {
  if (skipWithoutRig())
    GTEST_SKIP() << "Xorg with the dummy driver, openbox, xrandr or chromium is missing (scripts/install-deps.sh "
                    "installs them): the projector window test is skipped";
  Rig rig;
  std::string why;
  ASSERT_TRUE(rig.start(&why)) << why;
  XView x(rig.display());
  ASSERT_TRUE(x.ok());

  std::string data = rig.dir() + "/app";
  fs::create_directories(data + "/web");
  std::ofstream(data + "/web/index.html") << kControlPage;
  // A projector page that takes its time before it paints red (as a real one does on a busy machine with
  // software graphics), then sends heartbeats on the hub as the real page does.
  std::ofstream(data + "/web/output.html")
      << "<!doctype html><html><head><title>Projection Output</title><script>"
         "const until = Date.now() + 2500; while (Date.now() < until) {}</script></head>"
         "<body style=\"margin:0;background:#ff0000\"><script>"
         "let f = 0, told = false;"
         "async function beat() {"
         "  const r = await fetch('/api/pub?ch=ctl&type=beat&retain=1', {method: 'POST',"
         "    body: JSON.stringify({f: ++f, lost: false, held: false, t: Date.now()})});"
         "  if (r.ok && !told) { told = true; fetch('/api/log', {method: 'POST', body: 'projector beating'}); }"
         "}"
         "beat(); setInterval(beat, 1000);</script></body></html>";
  HostProcess host(data, rigEnv(rig), /*noBrowser=*/false);
  ASSERT_TRUE(host.start(&why)) << why;
  auto c = host.client();
  ASSERT_TRUE(waitFor([&] { return bool(x.find("Glimmerkin", true)); }, 90s)) << host.log();

  // Every sighting of a new window until its page has painted.
  std::vector<Window> before = x.clients();
  auto opened = c->Post("/api/output/open?display=1");
  ASSERT_TRUE(opened);
  ASSERT_EQ(Json::parse(opened->body), Json::parse(R"({"ok":true,"kept":false})"));
  // Start show pressed at once, while the page is still loading: the starting window is not started again.
  auto starting = c->Post("/api/output/open?display=1");
  ASSERT_TRUE(starting);
  EXPECT_EQ(Json::parse(starting->body), Json::parse(R"({"ok":true,"kept":true})")) << host.log();
  std::vector<uint32_t> seen;
  bool painted = waitFor([&] {
    for (Window w : x.clients()) {
      if (std::find(before.begin(), before.end(), w) != before.end()) continue;
      auto pid = x.longs(w, "_NET_WM_PID", XA_CARDINAL);
      if (!pid.empty() && static_cast<pid_t>(pid[0]) == ::getpid()) continue;
      if (auto p = x.middlePixel(w)) {
        if (*p == 0xff0000) return true;
        seen.push_back(*p);
      }
    }
    return false;
  }, 90s, 10ms);
  ASSERT_TRUE(painted) << host.log();
  ASSERT_FALSE(seen.empty()) << "the window was never seen before its page painted";
  std::set<uint32_t> light;
  for (uint32_t p : seen)
    if (((p >> 16) & 0xff) >= 0x20 || ((p >> 8) & 0xff) >= 0x20 || (p & 0xff) >= 0x20) light.insert(p);
  std::ostringstream shown;
  for (uint32_t p : light) shown << " #" << std::hex << std::setw(6) << std::setfill('0') << p;
  EXPECT_TRUE(light.empty()) << "the new projector window showed" << shown.str() << " before its page painted";

  ASSERT_TRUE(waitFor([&] { return logHas(host, "Projector window placed borderless on DUMMY1|WARN: projector window"); }, 60s));
  ASSERT_TRUE(waitFor([&] { return logHas(host, "\\[ui\\] projector beating"); }, 60s)) << host.log();
  auto window = x.find("Projection Output", true);
  ASSERT_TRUE(window);
  const std::string profile = data + "/browser-profile/output";
  const pid_t browser = browserOn(profile);
  ASSERT_GT(browser, 0);

  // Asked again while it is live there: kept, and the reply says so, so the page sends it the show again.
  for (int again = 0; again < 2; ++again) {
    auto kept = c->Post("/api/output/open?display=1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(Json::parse(kept->body), Json::parse(R"({"ok":true,"kept":true})")) << host.log();
  }
  EXPECT_EQ(countOf(host.log(), "Projector window already open on display 1 (DUMMY1); kept it"), 3u) << host.log();
  EXPECT_EQ(countOf(host.log(), "Projector window launched"), 1u);
  EXPECT_EQ(x.find("Projection Output", true), window);
  EXPECT_EQ(x.middlePixel(*window), std::optional<uint32_t>(0xff0000));
  EXPECT_EQ(browserOn(profile), browser);
  EXPECT_FALSE(logHas(host, "Projector browser process ended"));

  // The control page's own watchdog may ask for a fresh window all the same: then it is replaced.
  auto restarted = c->Post("/api/output/open?display=1&restart=1");
  ASSERT_TRUE(restarted);
  EXPECT_EQ(Json::parse(restarted->body), Json::parse(R"({"ok":true,"kept":false})"));
  EXPECT_TRUE(waitFor([&] { return logHas(host, "Projector browser process ended"); }, 20s)) << host.log();
  EXPECT_TRUE(waitFor([&] {
    pid_t now = browserOn(profile);
    return now != 0 && now != browser;
  }, 30s));
  EXPECT_EQ(countOf(host.log(), "Projector window launched"), 2u);

  auto quit = c->Post("/api/quit");
  ASSERT_TRUE(quit);
  EXPECT_EQ(host.waitExit(30s), std::optional<int>(0));
  EXPECT_TRUE(waitFor([&] { return processesMentioning(data + "/browser-profile/").empty(); }, 15s));
}
