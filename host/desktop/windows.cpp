#include "desktop/windows.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/hub.h"
#include "core/store.h"
#include "core/tasks.h"
#include "desktop/black_start.h"
#include "desktop/browser.h"
#include "platform/process.h"

using namespace std::chrono_literals;

namespace {

// The windows lock: held only while recording, ending or forgetting a browser process.
std::mutex gWinMutex;
std::shared_ptr<ChildProcess> gControl;
std::shared_ptr<ChildProcess> gOutput;
std::chrono::steady_clock::time_point gOutputStarted;
WindowRect gOutputDisplay;

std::mutex gSourceMutex;
std::function<Result<std::vector<Display>>()> gDisplaySource;

constexpr auto kLookEvery = 400ms;
constexpr auto kGiveUpAfter = 20s;
// Chromium shuts down cleanly on SIGTERM within a fraction of a second; a browser that hangs is killed.
constexpr auto kEndGrace = 1500ms;

const char* kControlTitle = "Glimmerkin";
const char* kOutputTitle = "Projection Output";
// The projector page sends a heartbeat every 2 seconds; the control page treats one older than 8 seconds as
// a window that no longer answers, and so does the host.
constexpr double kAnswerWithin = 8.0;
// A new window whose page has not answered yet is still starting (seconds with software graphics on a busy
// machine); the control page itself waits 35 seconds for it before it asks for a fresh one.
constexpr double kStartingFor = 30.0;

std::string clockTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return strf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string exitText(int code) { return code >= 0 ? strf("exit status %d", code) : "ended by a signal"; }

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Looks every 400 ms (waiting first) for a window of the browser `child` with `title`, for up to 20 seconds;
// stops early when the browser has ended.
std::optional<WindowHandle> waitForWindow(const char* title, const std::shared_ptr<ChildProcess>& child) {
  auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLookEvery);
    if (auto w = findWindowByTitle(title, child->pid())) return w;
    if (!child->running()) break;
  }
  return std::nullopt;
}

void maximiseControl(const std::shared_ptr<ChildProcess>& child) {
  auto w = waitForWindow(kControlTitle, child);
  if (!w) {
    logLine("WARN: control window not found to maximize");
    return;
  }
  if (auto shown = showMaximized(*w); !shown) {
    logf("WARN: control window could not be maximized: %s", shown.error().c_str());
    return;
  }
  logLine("Control window maximized");
}

void placeProjector(const Display& d, const std::shared_ptr<ChildProcess>& child) {
  auto w = waitForWindow(kOutputTitle, child);
  if (!w) {
    logLine("WARN: projector window was not found to reposition; use the F key in it for fullscreen");
    return;
  }
  const WindowRect target{d.x, d.y, d.w, d.h};
  if (auto placed = placeBorderless(*w, target); !placed) {
    logf("WARN: projector window could not be placed: %s", placed.error().c_str());
    return;
  }
  logf("Projector window placed borderless on %s", d.name.c_str());
  // Browsers and window managers settle a new window in several steps; each check places it again and
  // reads where it really is.
  std::this_thread::sleep_for(1500ms);
  for (int check = 1; check <= 5; ++check) {
    (void)placeBorderless(*w, target);
    std::this_thread::sleep_for(500ms);
    auto r = outerRect(*w);
    if (!r) {
      logLine("WARN: projector window went away during its placement checks");
      return;
    }
    bool match = *r == target;
    logf("Projector window rect check %d: window %dx%d at %d,%d, monitor %dx%d at %d,%d, match=%s", check, r->w, r->h,
         r->x, r->y, d.w, d.h, d.x, d.y, match ? "true" : "false");
    if (match) return;
  }
}

// Under the windows lock. Only heartbeats sent since this window was started count: one from the window it
// replaced says nothing about it.
ProjectorSeen seeOutputLocked() {
  ProjectorSeen seen;
  if (!gOutput || !gOutput->running()) return seen;
  seen.running = true;
  seen.launchedFor = gOutputDisplay;
  seen.secondsSinceLaunch = std::chrono::duration<double>(std::chrono::steady_clock::now() - gOutputStarted).count();
  if (auto w = findWindowByTitle(kOutputTitle, gOutput->pid()))
    if (auto r = outerRect(*w)) seen.window = *r;
  // The channel and type of the projector page's heartbeat, as the pages' message table names them.
  auto beat = processHub().lastPublished("ctl", "beat");
  if (beat && *beat >= gOutputStarted)
    seen.secondsSinceAnswer = std::chrono::duration<double>(std::chrono::steady_clock::now() - *beat).count();
  return seen;
}

// Under the windows lock.
void endOutputLocked() {
  if (!gOutput) return;
  gOutput->end(kEndGrace);
  logLine("Projector window closed");
  gOutput.reset();
}

}  // namespace

Result<std::vector<Display>> listDisplays() {
  std::function<Result<std::vector<Display>>()> source;
  {
    std::lock_guard lock(gSourceMutex);
    source = gDisplaySource;
  }
  return source ? source() : systemDisplays();
}

void setDisplaySource(std::function<Result<std::vector<Display>>()> source) {
  std::lock_guard lock(gSourceMutex);
  gDisplaySource = std::move(source);
}

std::optional<WindowHandle> findWindowByTitle(const std::string& text, int ownerPid) {
  return findOwnedWindow(text, ownerPid);
}

Status openControl() {
  std::string browser = findBrowser();
  if (browser.empty()) return makeError("no browser");
  (void)makeDirs(joinPath(appPaths().profileDir, "control"));
  endBrowserHolding(joinPath(appPaths().profileDir, "control"));
  auto args = concat(concat(concat({browser}, baseArgs("control")), softGPUArgs()), rootArgs());
  args = concat(args, {"--force_high_performance_gpu", strf("--app=http://127.0.0.1:%d/", serverPort()),
                       "--window-size=1500,950", "--start-maximized"});
  auto child = spawnProcess(args);
  if (!child) return child.failure();
  {
    std::lock_guard lock(gWinMutex);
    gControl = *child;
  }
  logf("Control window launched with %s", std::filesystem::path(browser).filename().c_str());
  startTask("maximize control window", [c = *child] { maximiseControl(c); });
  return {};
}

void closeControl() {
  std::lock_guard lock(gWinMutex);
  if (gControl) gControl->end(kEndGrace);
}

bool keepsProjector(const ProjectorSeen& seen, const Display& d, bool restart) {
  if (restart || !seen.running) return false;
  // Starting it again would only begin the wait anew, with another flash on the wall.
  if (!seen.secondsSinceAnswer) return seen.launchedFor == WindowRect{d.x, d.y, d.w, d.h} && seen.secondsSinceLaunch < kStartingFor;
  if (*seen.secondsSinceAnswer > kAnswerWithin || !seen.window) return false;
  // Its centre, not its exact rectangle: a window the user took out of full screen still shows there.
  const WindowRect& w = *seen.window;
  long cx = static_cast<long>(w.x) + w.w / 2, cy = static_cast<long>(w.y) + w.h / 2;
  return cx >= d.x && cx < static_cast<long>(d.x) + d.w && cy >= d.y && cy < static_cast<long>(d.y) + d.h;
}

Result<OutputOpened> openOutput(int index, bool restart) {
  auto displays = listDisplays();
  if (!displays) return displays.failure();
  int count = static_cast<int>(displays->size());
  if (index < 0 || index >= count)
    return makeError(strf("display %d not found (the system reports %d displays)", index, count));
  const Display d = (*displays)[static_cast<size_t>(index)];
  {
    // Start show, automatic start and every reload of the control window ask for the window: one that
    // already shows there stays, and the page sends it the show again.
    std::lock_guard lock(gWinMutex);
    if (keepsProjector(seeOutputLocked(), d, restart)) {
      logf("Projector window already open on display %d (%s); kept it", index, d.name.c_str());
      return OutputOpened::kept;
    }
  }
  std::string browser = findBrowser();
  if (browser.empty()) return makeError("no Edge/Chrome/Chromium found");
  (void)makeDirs(joinPath(appPaths().profileDir, "output"));
  StartLook look = blackStart(joinPath(appPaths().profileDir, "projector-look"));
  auto args = concat(concat(concat(concat({browser}, baseArgs("output")), softGPUArgs()), rootArgs()), look.args);
  args = concat(args, {"--force-device-scale-factor=1", "--start-fullscreen",
                       strf("--app=http://127.0.0.1:%d/output.html", serverPort()),
                       strf("--window-position=%d,%d", d.x, d.y), strf("--window-size=%d,%d", d.w, d.h)});
  SpawnOptions opts;
  opts.extraEnv = look.env;
  opts.onExit = [](int code) {
    logf("Projector browser process ended (%s) at %s", exitText(code).c_str(), clockTime().c_str());
  };
  std::shared_ptr<ChildProcess> started;
  {
    // The earlier window ends before the new one starts: a second browser on the same profile would only
    // hand its switches to the running one. Both steps under one hold of the lock, so that two quick calls
    // cannot leave an unrecorded window behind.
    std::lock_guard lock(gWinMutex);
    endOutputLocked();
    endBrowserHolding(joinPath(appPaths().profileDir, "output"));
    auto child = spawnProcess(args, opts);
    if (!child) return child.failure();
    gOutput = started = *child;
    gOutputStarted = std::chrono::steady_clock::now();
    gOutputDisplay = WindowRect{d.x, d.y, d.w, d.h};
  }
  logf("Projector window launched for display %d (%s) %dx%d at %d,%d", index, d.name.c_str(), d.w, d.h, d.x, d.y);
  startTask("place projector window", [d, started] { placeProjector(d, started); });
  return OutputOpened::launched;
}

void closeOutput() {
  std::lock_guard lock(gWinMutex);
  endOutputLocked();
}

bool pressF11() {
  std::shared_ptr<ChildProcess> output;
  {
    std::lock_guard lock(gWinMutex);
    output = gOutput;
  }
  if (!output || !output->running()) return false;
  auto w = findWindowByTitle(kOutputTitle, output->pid());
  if (!w) return false;
  (void)bringToFront(*w);
  std::this_thread::sleep_for(250ms);
  if (auto pressed = pressF11Key(); !pressed) {
    logf("WARN: F11 could not be pressed in the projector window: %s", pressed.error().c_str());
    return false;
  }
  return true;
}

int parseDisplayIndex(const std::string& text) {
  std::string_view s = text;
  // A leading plus sign is part of a decimal integer; from_chars alone would refuse it.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

Json displayJson(const Display& d) {
  return Json{{"index", d.index}, {"name", d.name}, {"x", d.x}, {"y", d.y},
              {"w", d.w},         {"h", d.h},       {"primary", d.primary}};
}

void registerDesktop(Router& r) {
  addInfoField("browser", [] { return Json(findBrowser()); });
  r.get("/api/displays", ReplyForm::json, [](Req&, Response& res) {
    auto list = listDisplays();
    if (!list) return writeError(res, list.failure(), ReplyForm::json, "WARN: displays could not be listed");
    if (list->empty()) {
      writeJSON(res, nullptr);
      return;
    }
    Json out = Json::array();
    for (const Display& d : *list) out.push_back(displayJson(d));
    writeJSON(res, out);
  });
  r.post("/api/output/open", ReplyForm::json, Refusal::plain, [](Req& req, Response& res) {
    auto opened = openOutput(parseDisplayIndex(req.query("display")), req.flag("restart"));
    if (!opened) return writeError(res, opened.failure(), ReplyForm::json, "ERROR opening output window");
    // "kept": the window was already showing there and its page has the show already; the control page
    // sends it the current state again at once instead of waiting for a new window to start.
    writeJSON(res, Json{{"ok", true}, {"kept", *opened == OutputOpened::kept}});
  });
  // Answers 200 {"ok":false} when the key press could not be sent: the projector page only logs it and goes on.
  r.post("/api/output/fullscreen", ReplyForm::json, Refusal::forbidden, [](Req&, Response& res) {
    bool pressed = pressF11();
    logf("Projector window: not fullscreen, sent F11 (%s)", pressed ? "true" : "false");
    writeJSON(res, Json{{"ok", pressed}});
  });
  r.post("/api/output/close", ReplyForm::json, Refusal::plain, [](Req&, Response& res) {
    closeOutput();
    writeOk(res);
  });
}
