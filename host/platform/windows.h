#pragma once
// Finding and placing the browser's app windows. One implementation per system: windows_linux.cpp (X11 with
// an EWMH window manager), windows_unsupported.cpp.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

using WindowHandle = uint64_t;

struct WindowRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const WindowRect&) const = default;
};

// The first visible top-level window whose title contains `title` (case-sensitive) and that belongs to the
// process `ownerPid`: the window's process is that one, one of its descendants or a member of its process
// group. A window of any other program is never returned, whatever its title.
std::optional<WindowHandle> findOwnedWindow(const std::string& title, int ownerPid);

// Takes the window's frame away, keeps it above the others and makes it cover exactly `r` (full screen on
// the monitor with that rectangle), showing it when it was hidden or minimised.
Status placeBorderless(WindowHandle w, const WindowRect& r);
// Shows the window maximised on its monitor.
Status showMaximized(WindowHandle w);
// The window's outer rectangle (frame included) on the virtual screen.
Result<WindowRect> outerRect(WindowHandle w);
// Raises the window and gives it the keyboard focus.
Status bringToFront(WindowHandle w);
// Presses and releases F11, delivered to the window that has the keyboard focus.
Status pressF11Key();

// Chromium refuses to start inside its sandbox when it runs as the superuser.
bool runningAsRoot();
