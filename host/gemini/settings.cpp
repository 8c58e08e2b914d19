// settings.json and the settings record.
#include "gemini/settings.h"

#include <mutex>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "gemini/client.h"

using Json = nlohmann::json;

namespace {

std::mutex gMutex;  // guards gSettings; held while the file is written, never while calling out
GeminiSettings gSettings;
std::string gFile;
SealPlaces gPlaces;

Json summaryOf(const GeminiSettings& s) {
  return Json{{"ok", true},
              {"keySet", !s.key.empty()},
              {"keyTail", s.key.size() >= 5 ? s.key.substr(s.key.size() - 4) : ""},
              {"model", s.model},
              {"imageModel", s.imageModel},
              {"file", gFile}};
}

// Called with the lock held. Only the sealed form of the key is ever written.
Status saveSettings(const GeminiSettings& s) {
  Json j{{"geminiKeySealed", s.sealed}, {"model", s.model}, {"imageModel", s.imageModel}};
  std::string text = j.dump(2) + "\n";
  AtomicFile f(gFile, ".tmp", 0600);
  if (auto r = f.open(); !r) return r;
  if (auto r = f.write(text.data(), text.size()); !r) return r;
  return f.commit();
}

std::string stringField(const Json& j, const char* name) {
  return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : "";
}

std::string checkedName(const Json& j, const char* name) {
  std::string v = trimSpace(stringField(j, name));
  if (v.empty() || validModelName(v)) return v;
  logf("WARN settings.json: the %s %s is not a model name and was ignored", name, Json(v).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  return "";
}

}  // namespace

void loadSettings(const std::string& file, SealPlaces places) {
  GeminiSettings s;
  bool migrate = false;
  auto text = readFile(file);
  Json j = text ? Json::parse(*text, nullptr, false) : Json();
  if (j.is_object()) {
    s.model = checkedName(j, "model");
    s.imageModel = checkedName(j, "imageModel");
    std::string sealed = stringField(j, "geminiKeySealed");
    std::string legacy = trimSpace(stringField(j, "geminiKey"));
    std::string why;
    std::optional<std::string> opened = sealed.empty() ? std::nullopt : unsealSecret(places, sealed, &why);
    if (opened) {
      s.key = *opened;
      s.sealed = sealed;
    } else if (!sealed.empty() && legacy.empty()) {
      // Kept as it is and written back unchanged by every save that does not set or clear the key: the cause
      // may pass (a locked secret store, a start without the desktop session), and the next start can open it.
      s.sealed = sealed;
      logf("NOTE The saved Gemini key cannot be opened now: %s. It is kept unchanged in settings.json until a new "
           "key is saved or the key is cleared.", why.c_str());
    }
    if (!opened && !legacy.empty()) {
      s.key = legacy;
      s.sealed.clear();
      if (auto sealedNow = sealSecret(places, legacy)) {
        s.sealed = *sealedNow;
      } else {
        logf("WARN The Gemini key in settings.json is still in an earlier version's clear form: %s", sealedNow.error().c_str());
      }
    }
    // The clear copy leaves the file as soon as the key is held sealed.
    migrate = j.contains("geminiKey") && (s.key.empty() || !s.sealed.empty());
  } else if (text) {
    logLine("WARN settings.json could not be read as settings; it is replaced on the next save");
  }
  std::lock_guard lock(gMutex);
  gFile = file;
  gPlaces = std::move(places);
  gSettings = s;
  if (migrate) {
    if (auto saved = saveSettings(gSettings); saved)
      logLine("The clear Gemini key of an earlier version was removed from settings.json; the key is kept sealed");
    else
      logf("WARN settings.json could not be rewritten with the key sealed: %s", saved.error().c_str());
  }
}

const std::string& settingsFile() { return gFile; }

GeminiSettings currentSettings() {
  std::lock_guard lock(gMutex);
  return gSettings;
}

std::string currentKey() {
  std::lock_guard lock(gMutex);
  return gSettings.key;
}

Json settingsSummary() {
  std::lock_guard lock(gMutex);
  return summaryOf(gSettings);
}

Json diagnosticsSummary() {
  std::lock_guard lock(gMutex);
  const GeminiSettings& s = gSettings;
  // "Set" means stored: a sealed key that cannot be opened on this start is still the user's key, and support
  // needs to know it is there.
  return Json{{"geminiKeySet", !s.key.empty() || !s.sealed.empty()},
              {"geminiKeyTail", s.key.size() > 4 ? "..." + s.key.substr(s.key.size() - 4) : ""},
              {"imageModel", s.imageModel},
              {"model", s.model}};
}

SettingsOutcome changeSettings(const SettingsChange& change) {
  SettingsOutcome out;
  std::optional<std::string> model, imageModel;
  for (auto [given, kept, what] : {std::tuple{&change.model, &model, "text model"}, std::tuple{&change.imageModel, &imageModel, "image model"}}) {
    if (!*given) continue;
    std::string v = trimSpace(**given);
    if (!v.empty() && !validModelName(v)) {
      out.status = 400;
      out.error = strf("The %s name %s is not a Gemini model name (3 to 80 letters, digits, dots, dashes or underscores).",
                       what, Json(v).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
      return out;
    }
    *kept = v;
  }
  // Sealing may ask the desktop's secret store, so it happens before the settings lock is taken.
  std::string newKey = change.key ? trimSpace(*change.key) : "";
  std::string toSeal = newKey;
  if (toSeal.empty() && !change.clearKey) {
    GeminiSettings cur = currentSettings();
    if (!cur.key.empty() && cur.sealed.empty()) toSeal = cur.key;  // a clear key of an earlier version
  }
  std::string sealed;
  if (!toSeal.empty()) {
    auto s = sealSecret(gPlaces, toSeal);
    if (!s) {
      out.status = 500;
      out.error = "Could not save settings: " + s.error();
      return out;
    }
    sealed = *s;
  }
  std::lock_guard lock(gMutex);
  GeminiSettings next = gSettings;
  if (change.clearKey) next.key.clear(), next.sealed.clear();
  if (!newKey.empty()) next.key = newKey, next.sealed = sealed;
  if (!next.key.empty() && next.sealed.empty() && next.key == toSeal) next.sealed = sealed;
  if (model) next.model = *model;
  if (imageModel) next.imageModel = *imageModel;
  if (!next.key.empty() && next.sealed.empty()) {
    out.status = 500;
    out.error = "Could not save settings: the key changed meanwhile. Please save again.";
    return out;
  }
  if (auto saved = saveSettings(next); !saved) {
    out.status = 500;
    out.error = "Could not save settings: " + saved.error();
    return out;
  }
  gSettings = next;
  logf("Settings saved (key present: %s, model: %s)", next.key.empty() ? "false" : "true", Json(next.model).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  out.summary = summaryOf(gSettings);
  return out;
}
