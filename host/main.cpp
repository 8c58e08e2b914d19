// Glimmerkin host: start-up, then the watchdog for the rest of the process's life.
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/version.h"
#include "core/app.h"
#include "core/assets.h"
#include "core/server.h"
#include "core/session.h"
#include "desktop/windows.h"
#include "maintenance/install.h"
#include "maintenance/maintenance.h"
#include "maintenance/update.h"
#include "platform/limits.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "routes.h"

namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

[[noreturn]] void run() {
  setupDirs();
  logf("Glimmerkin %s starting (%s/%s). Folder: %s", kVersion, osName().c_str(), archName().c_str(),
       appPaths().dataDir.c_str());
  // A logout, a service stop or Ctrl+C ends the program as Quit does: windows closed, marker removed, so the
  // next start does not take it for a crash.
  if (auto watched = watchEndRequests([](const std::string& name) {
        logf("Asked to end by %s - shutting down.", name.c_str());
        shutdown();
      });
      !watched)
    logf("WARN %s", watched.error().c_str());
  platformInit();
  if (auto files = raiseOpenFileLimit(); !files) logf("WARN %s", files.error().c_str());
  startMaintenance();

  static Router router;
  registerAllRoutes(router, chooseFrontEnd(appPaths().dataDir));
  static Server server(router, loopbackPolicy());
  auto port = server.bind();
  if (!port) fatal("Could not open a local network port: " + port.error());
  setServerPort(*port);
  logf("Local server on http://127.0.0.1:%d", *port);
  std::thread([] { server.run(); }).detach();
  noteUpdateAtStart();

  addShutdownStep(closeOutput);
  addShutdownStep(closeControl);
  if (!envSet("GLIMMERKIN_NO_BROWSER")) {
    if (auto opened = openControl(); !opened) {
      logf("ERROR launching control window: %s", opened.error().c_str());
      fatal("Could not find Google Chrome, Microsoft Edge or Chromium.\n\nInstall one of them, or open this address in any "
            "Chromium browser:\nhttp://127.0.0.1:" + std::to_string(*port) + "/");
    }
  }
  runWatchdog();
}

}  // namespace

int main(int argc, char** argv) {
  // The switches first: an administrator's step, --version or --uninstall ends the process here.
  if (auto code = handleSwitches(std::vector<std::string>(argv + 1, argv + argc))) return *code;
  // Before any thread starts, so that every thread inherits it and an end request waits for the orderly path.
  holdEndRequests();
  ignoreBrokenPipes();
  if (envSet("GLIMMERKIN_RESTART_WAIT")) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // A failure that escapes any thread ends in the fatal report, which leaves the session marker behind.
  std::set_terminate([] {
    std::string why = "unknown failure";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        why = ex.what();
      } catch (...) {
      }
    }
    fatal("Unexpected crash: " + why);
  });
  try {
    run();
  } catch (const std::exception& e) {
    fatal(std::string("Unexpected crash: ") + e.what());
  }
}
