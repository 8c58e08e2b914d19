// Implemented: a Desktop Entry (freedesktop.org Desktop Entry Specification 1.4, the newest desktop-file-validate knows) for the applications menu,
// with the icon named through the hicolor theme and an additional "Uninstall" action. Exec lines come only
// from desktopExecValue, which quotes and escapes the path.
#include "platform/autostart.h"
#include "platform/desktopentry.h"

std::string menuEntryText(const std::string& programPath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=Glimmerkin\n"
         "GenericName=Projection Mapping Studio\n"
         "Comment=Map light shows onto a house front or a room\n"
         "Icon=glimmerkin\n"
         "Exec=" + desktopExecValue(programPath) + "\n"
         "Terminal=false\n"
         "Categories=Graphics;2DGraphics;\n"
         "StartupNotify=true\n"
         "Actions=Uninstall;\n"
         "\n"
         "[Desktop Action Uninstall]\n"
         "Name=Uninstall\n"
         "Exec=" + desktopExecValue(programPath, {"--uninstall"}) + "\n";
}
