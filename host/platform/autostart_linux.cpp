// Implemented: run at login through the XDG Autostart Specification: a Desktop Entry file named
// glimmerkin.desktop in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), which every XDG desktop and
// most session starters read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/text.h"
#include "platform/autostart.h"
#include "platform/system.h"

std::string autostartEntryPath() {
  // The base directory rule: a relative value is invalid and is ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = (config && *config == '/') ? config : joinPath(homeDir(), ".config");
  return joinPath(joinPath(base, "autostart"), "glimmerkin.desktop");
}

bool runAtLoginEnabled() { return fileExists(autostartEntryPath()); }

std::string desktopExecValue(const std::string& programPath, const std::vector<std::string>& args) {
  // Two layers, applied in this order when the file is read: first the string escapes of every value (\\ \n
  // \t \r), then the Exec quoting rule, under which a quoted argument needs \ before " ` $ and \. A literal
  // backslash therefore becomes four. A % starts a field code and is written %%.
  auto quote = [](const std::string& word) {
    std::string q = "\"";
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
      q += c;
    }
    q += '"';
    return q;
  };
  std::string quoted = quote(programPath);
  for (const auto& a : args) {
    quoted += ' ';
    quoted += quote(a);
  }
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

bool runAtLoginRuns(const std::string& programPath) {
  auto text = readFile(autostartEntryPath());
  return text && text->find("\nExec=" + desktopExecValue(programPath) + "\n") != std::string::npos;
}

Status enableRunAtLogin(const std::string& programPath) {
  std::string path = autostartEntryPath();
  std::string dir = path.substr(0, path.rfind('/'));
  if (auto made = makeDirs(dir); !made) return made;
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Glimmerkin\n"
      "Comment=Projection-mapping studio\n"
      "Exec=" + desktopExecValue(programPath) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return writeFileAtomic(path, entry);
}

Status disableRunAtLogin() {
  std::string path = autostartEntryPath();
  if (std::remove(path.c_str()) != 0 && errno != ENOENT)
    return makeError(strf("The login entry %s could not be removed: %s.", path.c_str(), std::strerror(errno)));
  return {};
}
