// Not available: a desktop menu entry.
#include "platform/desktopentry.h"

std::string menuEntryText(const std::string&) { return ""; }
