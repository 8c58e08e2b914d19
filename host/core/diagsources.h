#pragma once
// Facts the diagnostics archive carries that other features own. Each feature hands in a function when it
// registers its routes; the archive asks them when it is written, so it always shows the state at that moment.
#include <functional>
#include <string>

#include "core/http.h"

// {geminiKeySet, geminiKeyTail, imageModel, model}, read under the settings' own lock.
void setSettingsSummarySource(std::function<Json()> fn);
// One object per row of the model status list: {bytes, error, id, name, sha, state}.
void setModelStatusSource(std::function<Json()> fn);
// Hides, in text that leaves the machine, secrets only their owner can recognise (the stored key in whatever
// form it has), so the key never has to be handed out of its feature.
void setLogMaskSource(std::function<std::string(std::string)> fn);

struct DiagnosticsSources {
  std::function<Json()> settings;  // empty: not registered
  std::function<Json()> models;
  std::function<std::string(std::string)> mask;
};
DiagnosticsSources diagnosticsSources();
