/*
 * Keeps each registered function in one struct under a mutex. diagnosticsSources returns a copy,
 * so the archive calls the functions after the lock is released.
 */
#include "core/diagsources.h"

#include <mutex>

namespace {

std::mutex gMutex;
DiagnosticsSources gSources;

}  // namespace

void setSettingsSummarySource(std::function<Json()> fn) {
  std::lock_guard lock(gMutex);
  gSources.settings = std::move(fn);
}

void setModelStatusSource(std::function<Json()> fn) {
  std::lock_guard lock(gMutex);
  gSources.models = std::move(fn);
}

void setLogMaskSource(std::function<std::string(std::string)> fn) {
  std::lock_guard lock(gMutex);
  gSources.mask = std::move(fn);
}

DiagnosticsSources diagnosticsSources() {
  std::lock_guard lock(gMutex);
  return gSources;
}
