// Fallback: window placement is not available on this system.
#include "platform/windows.h"

namespace {
// Every placing call answers with this one error, so a caller shows the same sentence on any
// system without its own implementation.
Error unavailable() { return makeError("Placing windows is not available on this system."); }
}  // namespace

std::optional<WindowHandle> findOwnedWindow(const std::string&, int) { return std::nullopt; }
Status placeBorderless(WindowHandle, const WindowRect&) { return unavailable(); }
Status showMaximized(WindowHandle) { return unavailable(); }
Result<WindowRect> outerRect(WindowHandle) { return unavailable(); }
Status bringToFront(WindowHandle) { return unavailable(); }
Status pressF11Key() { return unavailable(); }
// Always false here, whatever user runs the program.
bool runningAsRoot() { return false; }
