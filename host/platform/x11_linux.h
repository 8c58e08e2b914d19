#pragma once
// Shared by the X11 platform files only (displays_linux.cpp, windows_linux.cpp, power_linux.cpp): one
// connection per operation, and error handlers that report instead of ending the process.
//
// Xlib names its connection type `Display`, which is also the name of our monitor record: the X headers are
// included with their type renamed to XDisplay.
#define Display XDisplay
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Display
// Xlib also spells its int result type as a macro named like our result type.
#undef Status

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

struct XConnClose {
  void operator()(XDisplay* d) const;
};
using XConn = std::unique_ptr<XDisplay, XConnClose>;

// Connects to the X display named by DISPLAY, or answers why there is none (no DISPLAY, a Wayland session
// without XWayland, a server that refused).
Result<XConn> openX();

// The error code of the last failed request on this thread since the last call, 0 when none failed.
// Call XSync first so that the replies have arrived.
int takeXError();

// A window property of 32-bit items (Xlib hands them over as longs), empty when absent.
std::vector<unsigned long> cardinalProperty(XDisplay* d, Window w, const char* name, Atom type);
