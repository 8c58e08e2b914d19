// Implemented: program path (/proc/self/exe), home and XDG data folders, OS/arch names, error boxes through
// zenity, kdialog or xmessage when a display is there (standard error otherwise), broken-pipe signals ignored.
// Not needed here: DPI awareness (X11 and Wayland handle scaling per toolkit).
#include <pwd.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "platform/process.h"
#include "platform/system.h"

std::string exePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string documentsDir() { return homeDir() + "/Documents"; }

std::string localDataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
  return homeDir() + "/.local/share";
}

std::string osName() { return "linux"; }

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string archName() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64") return "arm64";
  if (m == "i686" || m == "i386") return "386";
  return m;
}

void platformInit() {}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void messageBox(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s\n\n%s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) return;
  // Someone at the screen can close it; nobody there must not keep a dead program around for ever.
  const auto patience = std::chrono::minutes(30);
  if (!findProgram("zenity").empty()) {
    (void)runProcess({"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text}, patience);
  } else if (!findProgram("kdialog").empty()) {
    (void)runProcess({"kdialog", "--title", caption, "--error", text}, patience);
  } else if (!findProgram("xmessage").empty() && display && *display) {
    (void)runProcess({"xmessage", "-center", "-title", caption, text}, patience);
  }
}
