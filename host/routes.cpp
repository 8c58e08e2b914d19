#include "routes.h"

#include "core/session.h"

void registerAllRoutes(Router& r, const FrontEnd& frontEnd) {
  registerAssets(r, frontEnd);
  registerSession(r);
}
