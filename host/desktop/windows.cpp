#include "desktop/windows.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "core/app.h"
#include "core/files.h"
#include "core/log.h"
#include "platform/process.h"

namespace {
std::mutex gWinMutex;
std::shared_ptr<ChildProcess> gControl;
std::shared_ptr<ChildProcess> gOutput;

std::string findChromium() {
  for (const char* name : {"google-chrome-stable", "google-chrome", "microsoft-edge-stable", "microsoft-edge", "chromium",
                           "chromium-browser"}) {
    auto p = findProgram(name);
    if (!p.empty()) return p;
  }
  return "";
}
}  // namespace

Status openControl() {
  std::string browser = findChromium();
  if (browser.empty()) return makeError("No Chromium-based browser was found.");
  std::string profile = joinPath(appPaths().profileDir, "control");
  (void)makeDirs(profile);
  std::vector<std::string> args = {browser, "--app=" + serverBase() + "/", "--user-data-dir=" + profile, "--no-first-run",
                                   "--no-default-browser-check", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync"};
  if (::geteuid() == 0) {
    // The browser refuses to run as root inside its sandbox.
    args.push_back("--no-sandbox");
    args.push_back("--test-type");
    logLine("Running as root: the browser windows are started without their sandbox");
  }
  auto child = spawnProcess(args);
  if (!child) return Error{child.error()};
  std::lock_guard lock(gWinMutex);
  gControl = *child;
  return {};
}

void closeControl() {
  std::shared_ptr<ChildProcess> c;
  {
    std::lock_guard lock(gWinMutex);
    c.swap(gControl);
  }
  if (c) c->end();
}

void closeOutput() {
  std::shared_ptr<ChildProcess> c;
  {
    std::lock_guard lock(gWinMutex);
    c.swap(gOutput);
  }
  if (c) {
    c->end();
    logLine("Projector window closed");
  }
}
