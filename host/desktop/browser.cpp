#include "desktop/browser.h"

#include <cstdlib>
#include <filesystem>

#include "core/app.h"
#include "core/files.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "maintenance/safemode.h"
#include "platform/windows.h"

namespace fs = std::filesystem;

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

bool executableFile(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  using fs::perms;
  return (st.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

std::string onPath(const std::string& name, const std::string& pathValue) {
  size_t start = 0;
  while (start <= pathValue.size()) {
    size_t end = pathValue.find(':', start);
    if (end == std::string::npos) end = pathValue.size();
    std::string dir = pathValue.substr(start, end - start);
    if (!dir.empty() && executableFile(joinPath(dir, name))) return joinPath(dir, name);
    start = end + 1;
  }
  return "";
}

std::string findBrand(const Brand& b, const std::string& pathValue, const std::string& root) {
  for (const char* name : b.names)
    if (auto p = onPath(name, pathValue); !p.empty()) return p;
  for (const char* folder : b.folders)
    if (executableFile(root + folder)) return root + folder;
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
    if (startsWith(choice, "/") && executableFile(choice)) return choice;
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
          "--hide-crash-restore-bubble"};
}

std::vector<std::string> softGPUArgs() {
  SafeCfg cfg = loadSafe();
  if (!cfg.on || !cfg.software) return {};
  logLine("Safe mode: starting this window with software graphics (no graphics card use)");
  return {"--disable-gpu", "--disable-gpu-compositing"};
}

std::vector<std::string> rootArgs() {
  if (!runningAsRoot()) return {};
  logLine("Running as root: starting the browser with --no-sandbox (Chromium refuses its sandbox for root)");
  return {"--no-sandbox", "--test-type"};
}
