#include "desktop/browser.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/http.h"
#include "core/safecfg.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/windows.h"


namespace {

struct Brand {
  const char* word;                  // as written in browser.txt
  std::vector<const char*> names;    // looked up on PATH
  std::vector<const char*> folders;  // where their packages install them
};

const std::vector<Brand>& brands() {
  static const std::vector<Brand> list = {
      {"chrome", {"google-chrome-stable", "google-chrome"}, {"/opt/google/chrome/google-chrome", "/opt/google/chrome/chrome"}},
      {"edge",
       {"microsoft-edge-stable", "microsoft-edge"},
       {"/opt/microsoft/msedge/microsoft-edge", "/opt/microsoft/msedge/msedge"}},
      {"chromium",
       {"chromium", "chromium-browser"},
       {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser", "/snap/bin/chromium"}},
  };
  return list;
}

std::string findBrand(const Brand& b, const std::string& pathValue, const std::string& root) {
  for (const char* name : b.names)
    if (auto p = findProgramIn(name, pathValue); !p.empty()) return p;
  for (const char* folder : b.folders)
    if (isExecutableFile(root + folder)) return root + folder;
  return "";
}

}  // namespace

std::string findBrowserIn(const std::string& dataDir, const std::string& pathValue, const std::string& root) {
  if (auto text = readFile(joinPath(dataDir, "browser.txt"))) {
    std::string choice = trimSpace(*text);
    std::string word = toLower(choice);
    for (const Brand& b : brands())
      if (word == b.word)
        if (auto p = findBrand(b, pathValue, root); !p.empty()) return p;
    // The counterpart of naming a program file: an absolute path to an executable, used as written.
    if (startsWith(choice, "/") && isExecutableFile(choice)) return choice;
  }
  for (const Brand& b : brands())
    if (auto p = findBrand(b, pathValue, root); !p.empty()) return p;
  return "";
}

std::string findBrowser() {
  const char* path = std::getenv("PATH");
  return findBrowserIn(appPaths().dataDir, path ? path : "/usr/local/bin:/usr/bin:/bin", "");
}

std::vector<std::string> baseArgs(const std::string& profile) {
  return {"--user-data-dir=" + joinPath(appPaths().profileDir, profile),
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
          // Without a usable graphics card (none at all, a blocklisted driver, or --disable-gpu below) Chromium
          // offers no WebGL2 at all and the studio cannot draw; this lets it fall back to its software
          // renderer. It changes nothing where the card works. Chromium calls it unsafe for pages from the
          // web; these windows show only our own pages from the loopback server.
          "--enable-unsafe-swiftshader"};
}

std::vector<std::string> softGPUArgs() {
  SafeCfg cfg = loadSafe();
  if (!cfg.on || !cfg.software) return {};
  logLine("Safe mode: starting this window with software graphics (no graphics card use)");
  // Rendering then rests on the software fallback that baseArgs allows; without it these two switches
  // leave no WebGL2 at all.
  return {"--disable-gpu", "--disable-gpu-compositing"};
}

void endBrowserHolding(const std::string& profileDir) {
  // Chromium's profile lock is a symbolic link whose target names the machine and the process: "HOST-PID".
  std::error_code ec;
  const std::string lock = joinPath(profileDir, "SingletonLock");
  std::string owner = std::filesystem::read_symlink(lock, ec).string();
  auto dash = owner.rfind('-');
  if (ec || dash == std::string::npos || dash + 1 >= owner.size()) return;
  std::string host = owner.substr(0, dash), pidText = owner.substr(dash + 1);
  if (!std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }) || pidText.size() > 9) return;
  std::string here = hostName();
  if (!here.empty() && host != here) return;  // a profile shared with another machine: not ours to end
  int pid = std::stoi(pidText);
  // The lock may be stale and its process number reused: only a browser started on this very profile counts.
  const std::string ours = "--user-data-dir=" + profileDir;
  auto args = commandLineOf(pid);
  if (std::find(args.begin(), args.end(), ours) == args.end()) return;
  bool gone = endForeignProcess(pid, std::chrono::milliseconds(1500));
  // An ended process may linger a moment as a zombie, which a new browser would still take for the lock's
  // live owner: the lock of an ended browser goes with it.
  if (gone && std::filesystem::read_symlink(lock, ec).string() == owner) std::filesystem::remove(lock, ec);
  logf("Ended a browser left running by an earlier session (process %d on %s)%s", pid, profileDir.c_str(),
       gone ? "" : ", but it did not go away");
}

std::vector<std::string> rootArgs() {
  if (!runningAsRoot()) return {};
  logLine("Running as root: starting the browser with --no-sandbox (Chromium refuses its sandbox for root)");
  return {"--no-sandbox", "--test-type"};
}
