#pragma once
// The Gemini settings: the user's key and the chosen text and image models, held under one lock for the
// whole program and stored in settings.json with the key sealed (gemini/seal.h).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "gemini/seal.h"

struct GeminiSettings {
  std::string key;         // empty: no key
  std::string sealed;      // the key's sealed form as written to the file (empty with no key); kept even when it
                           // could not be opened on this start (then `key` is empty)
  std::string model;       // empty: automatic choice per call
  std::string imageModel;  // empty: automatic choice per call
};

// Reads settings.json (a missing, unreadable or corrupt file gives empty settings; a key sealed for another
// user, machine or sealing key, or one whose sealing key cannot be read now, reads as no key but its sealed
// form is kept and written back by later saves until the user sets or clears the key). A key kept in clear by
// an earlier version is sealed and the file rewritten without it.
void loadSettings(const std::string& file, SealPlaces places);
const std::string& settingsFile();
GeminiSettings currentSettings();
std::string currentKey();
// What the pages may know: {keySet, keyTail, model, imageModel, file}; never the key.
nlohmann::json settingsSummary();
// What the diagnostics archive carries: {geminiKeySet (a key is stored, even one that cannot be opened now),
// geminiKeyTail ("..." and the last 4 characters of a key longer than 4), imageModel, model}.
nlohmann::json diagnosticsSummary();

struct SettingsChange {
  bool clearKey = false;
  std::optional<std::string> key;
  std::optional<std::string> model;
  std::optional<std::string> imageModel;
};
struct SettingsOutcome {
  int status = 200;
  std::string error;        // empty on success
  nlohmann::json summary;  // the summary after the change
};
// Applies a change: the clear flag first, then a non-blank key, then the model names (trimmed; empty means
// automatic). The new values take effect only once the file was written; any failure changes nothing.
SettingsOutcome changeSettings(const SettingsChange& change);
