/*
 * Registers every route group on the router: the front end's assets first, then each feature's
 * handlers, in one fixed order.
 */
#include "routes.h"

#include "core/hub.h"
#include "core/session.h"
#include "core/store.h"
#include "desktop/toggles.h"
#include "desktop/windows.h"
#include "downloads/models.h"
#include "gemini/gemini.h"
#include "maintenance/maintenance.h"
#include "phone/phone.h"

void registerAllRoutes(Router& r, const FrontEnd& frontEnd) {
  registerAssets(r, frontEnd);
  registerSession(r);
  registerHub(r);
  registerStore(r);
  registerDesktop(r);
  registerSystem(r);
  registerDownloads(r);
  registerGemini(r);
  registerMaintenance(r);
  registerPhone(r);
}
