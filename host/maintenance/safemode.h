#pragma once
// Safe mode's route: the pages read and set the switch stored by core/safecfg.h.
#include "core/http.h"

// "/api/safemode"
void registerSafeMode(Router& r);
