// Implemented: a GTK theme of our own for the browser. Chromium on Linux gives a new X window the GTK theme's
// window colour as its background, and that is what the screen shows until the first frame is drawn (seconds
// with software graphics on a busy machine). The theme is the built-in dark Adwaita with black windows, handed
// to the browser alone through GTK_THEME and a themes folder put first in XDG_DATA_DIRS.
#include <cstdlib>

#include "base/files.h"
#include "platform/first_frame.h"

namespace {

constexpr const char* kThemeName = "GlimmerkinBlack";

// GTK 3's built-in dark Adwaita, so that what GTK still draws for the browser stays readable on black.
// Chromium uses GTK 3 unless told otherwise; a GTK 4 browser finds no such theme and keeps its own colours.
constexpr const char* kCss =
    "@import url(\"resource:///org/gtk/libgtk/theme/Adwaita/gtk-contained-dark.css\");\n"
    "window, .background { background-color: #000000; }\n";

}  // namespace

std::vector<std::string> blackFirstFrameEnv(const std::string& dir) {
  const std::string share = joinPath(dir, "share");
  const std::string theme = joinPath(joinPath(share, "themes"), kThemeName);
  const std::string gtk3 = joinPath(theme, "gtk-3.0");
  if (!makeDirs(gtk3) || !writeFileAtomic(joinPath(gtk3, "gtk.css"), kCss)) return {};
  // The system's folders stay behind ours: icons, fonts and the built-in themes are still found there.
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string rest = dataDirs && *dataDirs ? dataDirs : "/usr/local/share/:/usr/share/";
  return {std::string("GTK_THEME=") + kThemeName, "XDG_DATA_DIRS=" + share + ":" + rest};
}
