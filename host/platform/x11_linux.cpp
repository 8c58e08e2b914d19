// Implemented: X connections with non-fatal error handling for the other X11 platform files.
#include "platform/x11_linux.h"

#include <cstdlib>
#include <mutex>

#include "base/log.h"
#include "base/text.h"

namespace {

thread_local int tLastError = 0;

int recordError(XDisplay*, XErrorEvent* e) {
  // Windows come and go under us (a browser closing while it is being placed): a failed request is an
  // answer, never a reason to end the program, which is what Xlib's own handler does.
  tLastError = e->error_code;
  return 0;
}

int connectionLost(XDisplay*) {
  logLine("WARN the connection to the X display was lost");
  return 0;
}

void keepGoingAfterLostConnection(XDisplay*, void*) {
  // Returning here, instead of exiting as Xlib would, leaves the dead connection failing its calls; the
  // show goes on without window management.
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(connectionLost);
  });
}

}  // namespace

void XConnClose::operator()(XDisplay* d) const {
  if (d) XCloseDisplay(d);
}

Result<XConn> openX() {
  installHandlers();
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
      return makeError(
          "This is a Wayland session without X11 support (XWayland), so displays and windows cannot be managed.");
    return makeError("No X display is available (the DISPLAY variable is not set), so displays and windows cannot be managed.");
  }
  XDisplay* d = XOpenDisplay(name);
  if (!d) return makeError(strf("Could not connect to the X display \"%s\".", name));
  XSetIOErrorExitHandler(d, keepGoingAfterLostConnection, nullptr);
  return XConn(d);
}

int takeXError() {
  int e = tLastError;
  tLastError = 0;
  return e;
}

std::vector<unsigned long> cardinalProperty(XDisplay* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom prop = XInternAtom(d, name, False);
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, type, &actualType, &format, &count, &after, &data) == Success &&
      data && format == 32 && actualType == type) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}
