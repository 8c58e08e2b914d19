#include "desktop/browser.h"

#include <cstdlib>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/http.h"
#include "platform/process.h"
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
          "--hide-crash-restore-bubble"};
}

std::vector<std::string> softGPUArgs() {
  // safemode.json: {"on":bool,"software":bool}; a missing or unreadable file means both false.
  auto text = readFile(joinPath(appPaths().dataDir, "safemode.json"));
  if (!text) return {};
  Json cfg = Json::parse(*text, nullptr, false);
  auto flag = [&](const char* key) { return cfg.is_object() && cfg.contains(key) && cfg[key].is_boolean() && cfg[key].get<bool>(); };
  if (!flag("on") || !flag("software")) return {};
  logLine("Safe mode: starting this window with software graphics (no graphics card use)");
  return {"--disable-gpu", "--disable-gpu-compositing"};
}

std::vector<std::string> rootArgs() {
  if (!runningAsRoot()) return {};
  logLine("Running as root: starting the browser with --no-sandbox (Chromium refuses its sandbox for root)");
  return {"--no-sandbox", "--test-type"};
}
