#include "desktop/black_start.h"

#include "base/files.h"
#include "platform/first_frame.h"

namespace {

// Until a page paints, Chromium fills the page area with the browser theme's new-tab background, white by
// default. A theme of our own, loaded unpacked, makes it black. (--default-background-color looks like the
// switch for this but only headless Chromium reads it.) A browser that does not load the theme (Google Chrome
// no longer loads unpacked extensions named on its command line) shows the dark grey that the dark window
// theme of blackFirstFrameEnv makes it choose, still far from white.
constexpr const char* kThemeManifest = R"({
  "manifest_version": 3,
  "name": "Glimmerkin projector black",
  "version": "1.0",
  "theme": {"colors": {"ntp_background": [0, 0, 0], "frame": [0, 0, 0], "frame_inactive": [0, 0, 0], "toolbar": [0, 0, 0]}}
}
)";

}  // namespace

StartLook blackStart(const std::string& dir) {
  StartLook look;
  look.env = blackFirstFrameEnv(joinPath(dir, "window"));
  const std::string theme = joinPath(dir, "browser-theme");
  if (makeDirs(theme) && writeFileAtomic(joinPath(theme, "manifest.json"), kThemeManifest))
    look.args.push_back("--load-extension=" + theme);
  return look;
}
