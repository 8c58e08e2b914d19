#include "routes.h"

#include "core/session.h"
#include "desktop/toggles.h"
#include "desktop/windows.h"

void registerAllRoutes(Router& r, const FrontEnd& frontEnd) {
  registerAssets(r, frontEnd);
  registerSession(r);
  registerDesktop(r);
  registerSystem(r);
}
