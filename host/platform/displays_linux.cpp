// Implemented: monitors through XRandR 1.5 (XRRGetMonitors, active monitors only), which also covers XWayland.
// Not available: pure Wayland sessions (answered with a sentence saying so).
#include "platform/displays.h"

#include "platform/x11_linux.h"

Result<std::vector<Display>> systemDisplays() {
  auto conn = openX();
  if (!conn) return conn.failure();
  XDisplay* d = conn->get();
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &eventBase, &errorBase) || !XRRQueryVersion(d, &major, &minor) ||
      (major == 1 && minor < 5))
    return makeError("The X display does not offer RandR 1.5, so its monitors cannot be listed.");
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  std::vector<Display> out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    Display disp;
    disp.index = static_cast<int>(out.size());
    if (char* name = m.name != None ? XGetAtomName(d, m.name) : nullptr) {
      disp.name = name;
      XFree(name);
    }
    disp.x = m.x;
    disp.y = m.y;
    disp.w = m.width;
    disp.h = m.height;
    disp.primary = m.primary;
    out.push_back(std::move(disp));
  }
  if (monitors) XRRFreeMonitors(monitors);
  return out;
}
