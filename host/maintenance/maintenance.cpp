/*
 * Wires the maintenance features into the server: registerMaintenance adds each feature's routes
 * to the router, and startMaintenance runs their start-up work, putting the delayed system report
 * and the stray-items note on tasks of their own.
 */
#include "maintenance/maintenance.h"

#include <thread>

#include "core/tasks.h"
#include "maintenance/backup.h"
#include "maintenance/install.h"
#include "maintenance/safemode.h"
#include "maintenance/sysreport.h"
#include "maintenance/telemetry.h"
#include "maintenance/update.h"

void registerMaintenance(Router& r) {
  registerTelemetry(r);
  registerSafeMode(r);
  registerSysReport(r);
  registerBackup(r);
  registerUpdate(r);
  registerInstall(r);
}

void startMaintenance() {
  prepareBackups();
  sweepUpdateLeftovers();
  startGPUTelemetry();
  startTask("system report", [] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    collectSystemReport();
  });
  startTask("stray items", logStrayItems);
}
