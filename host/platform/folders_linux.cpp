// Implemented: opening a folder through the desktop's own choice of file manager, with xdg-open (freedesktop)
// or else GIO's "gio open", started from an argument vector and left running on its own.
#include <filesystem>

#include "base/text.h"
#include "platform/folders.h"
#include "platform/process.h"

Status openFolder(const std::string& path) {
  // An absolute path can never be taken for an option or a URL by the opener.
  std::error_code ec;
  std::string target = std::filesystem::absolute(path, ec).string();
  if (ec) target = path;
  std::vector<std::string> argv;
  if (std::string opener = findProgram("xdg-open"); !opener.empty()) {
    argv = {opener, target};
  } else if (std::string gio = findProgram("gio"); !gio.empty()) {
    argv = {gio, "open", target};
  } else {
    return makeError("No program to open folders was found (xdg-open or gio).");
  }
  // The child is reaped by its watcher thread; nothing here waits for the file manager.
  auto child = spawnProcess(argv);
  if (!child) return child.failure();
  return {};
}
