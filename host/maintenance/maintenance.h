#pragma once
// Keeping the program in order: GPU telemetry, safe mode, the system report, backups and diagnostics.
#include "core/http.h"

// "/api/gpu", "/api/safemode", "/api/sysreport", "/api/backup/create", "/api/backup/list",
// "/api/backup/restore", "/api/diagnostics", the update routes and the install routes.
void registerMaintenance(Router& r);
// Start-up: finishes or drops an interrupted restore and sweeps unfinished backups (before the server starts),
// then starts the GPU recorder, the system report six seconds later, and the stray-items note.
void startMaintenance();
