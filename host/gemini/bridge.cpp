// The six Gemini routes.
#include <ctime>
#include <thread>

#include "core/app.h"
#include "core/diagsources.h"
#include "core/restoregate.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "gemini/client.h"
#include "gemini/gemini.h"
#include "gemini/pictures.h"
#include "gemini/settings.h"

namespace {

// Body limits for each route: settings 64 KiB, generate 1 MiB, vision 12 MiB (it carries an
// image), image 24 MiB (it may carry several pictures).
constexpr uint64_t kSettingsLimit = 64 * 1024;
constexpr uint64_t kGenerateLimit = 1 << 20;
constexpr uint64_t kVisionLimit = 12 << 20;
constexpr uint64_t kImageLimit = 24 << 20;
// The most models probeRoute tries at once, one thread each.
constexpr size_t kProbeModels = 8;

// The message is logged with escaping, then "ok": false and "error" are added to `extra`. Fields
// the caller put in `extra` therefore reach the page next to the error.
void fail(Response& res, int status, const std::string& message, Json extra = Json::object()) {
  logLine("Gemini: " + escapeLogText(message));
  extra["ok"] = false;
  extra["error"] = message;
  writeJSON(res, extra, status);
}

// Request keys are matched without regard to case.
const Json* field(const Json& obj, std::string_view name) {
  // This is a linear scan. When keys differ only in case, the first one in the object's order
  // wins.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (iequals(it.key(), name)) return &it.value();
  return nullptr;
}

// A missing key and a value that is not a string both read as "".
std::string text(const Json& obj, std::string_view name) {
  const Json* v = field(obj, name);
  return v && v->is_string() ? v->get<std::string>() : "";
}

// The request body as a JSON object, or the 400 answer already written.
std::optional<Json> bodyObject(Req& req, Response& res, uint64_t limit) {
  Body body = readBody(req, limit);
  // Parsing does not throw; a body that is not JSON gives a value that is not an object. An
  // overlong body gets its own message naming the limit, and every other problem gets the generic
  // one.
  Json j = Json::parse(body.data, nullptr, false);
  if (body.state != BodyState::complete || !j.is_object()) {
    fail(res, 400, body.state == BodyState::overLimit
                       ? strf("The request is larger than %llu bytes and was not used.", static_cast<unsigned long long>(limit))
                       : "The request could not be read: its body is not a JSON object.");
    return std::nullopt;
  }
  return j;
}

std::string listingFailure(const ModelList& list) {
  // Status 0 passes the listing's own error text on unchanged; any other status is shown as
  // Google's answer.
  return list.status == 0 ? list.error : strf("Google said %d: %s", list.status, list.error.c_str());
}

// The request's model when it is a plain model name, else the saved one; empty means automatic.
std::string chosenModel(const Json& body, const std::string& saved) {
  // A model name that fails validModelName is dropped without an error, and the saved model is
  // used instead.
  std::string asked = text(body, "model");
  return !asked.empty() && validModelName(asked) ? asked : saved;
}

void settingsRoute(Req& req, Response& res) {
  if (req.method() != "POST") {
    writeJSON(res, settingsSummary());
    return;
  }
  auto body = bodyObject(req, res, kSettingsLimit);
  if (!body) return;
  SettingsChange change;
  // A key that is absent or null leaves its slot untouched. Any other non-string value refuses the
  // whole request with 400 before changeSettings runs, so nothing is changed.
  for (auto [name, slot] : {std::pair{"key", &change.key}, std::pair{"model", &change.model}, std::pair{"imageModel", &change.imageModel}}) {
    const Json* v = field(*body, name);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) {
      fail(res, 400, strf("The settings could not be read: %s must be text.", name));
      return;
    }
    *slot = v->get<std::string>();
  }
  const Json* clear = field(*body, "clearKey");
  // Only a JSON true clears the key; the string "true" or a number leaves it in place.
  change.clearKey = clear && clear->is_boolean() && clear->get<bool>();
  SettingsOutcome out = changeSettings(change);
  if (!out.error.empty()) {
    fail(res, out.status, out.error);
    return;
  }
  writeJSON(res, out.summary);
}

void testRoute(Req&, Response& res) {
  GeminiSettings s = currentSettings();
  if (s.key.empty()) return fail(res, 400, "No Gemini key saved yet.");
  ModelList list = listModels(s.key);
  if (!list.error.empty()) {
    // Only 400 and 403 get the hint about copying the key. Google's failures still answer 200, as
    // the page expects.
    bool rejected = list.status == 400 || list.status == 403;
    return fail(res, 200, strf("Google said %d: %s%s", list.status, list.error.c_str(),
                               rejected ? " (the key was rejected - check you copied the whole key from Google AI Studio)" : ""));
  }
  std::string model = s.model;
  // With no saved model, the first ranked text candidate is the one tested.
  if (model.empty()) {
    auto ranked = textCandidates(list.models);
    if (ranked.empty()) return fail(res, 200, "Key works but no text models were listed for it.");
    model = ranked.front();
  }
  TinyResult t = tinyCall(model, s.key);
  int count = static_cast<int>(list.models.size());
  if (t.status != 200) {
    // The listing worked, so the answer still reports the key as valid, along with the model tried
    // and how many models were listed.
    return fail(res, 200, strf("Key is valid but model %s failed (%d): %s. Try 'Find free models'.", model.c_str(), t.status, t.note.c_str()),
                Json{{"keyValid", true}, {"model", model}, {"models", count}});
  }
  writeJSON(res, Json{{"ok", true}, {"keyValid", true}, {"model", model}, {"models", count}});
}

void probeRoute(Req&, Response& res) {
  std::string key = currentKey();
  if (key.empty()) return fail(res, 400, "No Gemini key saved yet. Free models need a free key from Google AI Studio (no card needed).");
  ModelList list = listModels(key);
  if (!list.error.empty()) return fail(res, 200, strf("Google said %d: %s", list.status, list.error.c_str()));
  auto ranked = textCandidates(list.models);
  // The ranking is cut to its first kProbeModels entries, so at most eight calls run.
  if (ranked.size() > kProbeModels) ranked.resize(kProbeModels);
  std::vector<TinyResult> results(ranked.size());
  {
    // Each thread writes only its own slot in `results`, so no lock is needed. The threads are all
    // joined before the results are read.
    std::vector<std::thread> calls;
    for (size_t i = 0; i < ranked.size(); ++i)
      calls.emplace_back([&, i] { results[i] = tinyCall(ranked[i], key); });
    for (auto& t : calls) t.join();
  }
  Json rows = Json::array();
  std::string recommended;
  for (size_t i = 0; i < ranked.size(); ++i) {
    bool ok = results[i].status == 200;
    // The recommendation is the first model in ranking order that answered 200. It stays empty
    // when none did.
    if (ok && recommended.empty()) recommended = ranked[i];
    rows.push_back({{"model", ranked[i]}, {"ok", ok}, {"status", results[i].status}, {"note", results[i].note}});
  }
  writeJSON(res, Json{{"ok", true},
                      {"results", rows},
                      {"recommended", recommended},
                      {"imageModels", imageModels(list.models)},
                      {"total", list.models.size()}});
}

// generate and vision: the same model choice and answer, different bodies.
void textRoute(Req& req, Response& res, bool vision) {
  GeminiSettings s = currentSettings();
  if (s.key.empty()) return fail(res, 400, "No Gemini key saved.");
  // The saved key is checked before the body is read, so without a key the body is never parsed.
  auto body = bodyObject(req, res, vision ? kVisionLimit : kGenerateLimit);
  if (!body) return;
  std::string model = chosenModel(*body, s.model);
  // An empty model means automatic: the listing is fetched and its first text candidate used, with
  // a failure answered as 200 like other Google errors.
  if (model.empty()) {
    ModelList list = listModels(s.key);
    if (!list.error.empty()) return fail(res, 200, listingFailure(list));
    auto ranked = textCandidates(list.models);
    if (ranked.empty())
      return fail(res, 200, vision ? "No usable Gemini model found for this key." : "No usable text model found for this key.");
    model = ranked.front();
  }
  Json request = vision ? visionBody(text(*body, "system"), text(*body, "user"), text(*body, "image"))
                        : generateBody(text(*body, "system"), text(*body, "user"));
  GReply r = gCall("POST", "models/" + urlPart(model) + ":generateContent", request, s.key);
  if (!r.error.empty()) return fail(res, 200, "Could not reach Google: " + r.error);
  if (r.status != 200)
    return fail(res, 200, strf("Gemini (%s) said %d: %s", model.c_str(), r.status, maskKey(gErrMsg(r.body), s.key).c_str()));
  Json answer = Json::parse(r.body, nullptr, false);
  if (!answer.is_object()) return fail(res, 200, strf("Gemini (%s) sent an answer that could not be read.", model.c_str()));
  Json reply{{"ok", true}, {"model", model}, {"text", extractText(answer)}};
  // Only vision answers carry the finish reason.
  if (vision) reply["finish"] = finishReason(answer);
  writeJSON(res, reply);
}

void imageRoute(Req& req, Response& res) {
  GeminiSettings s = currentSettings();
  if (s.key.empty()) return fail(res, 400, "No Gemini key saved.");
  auto body = bodyObject(req, res, kImageLimit);
  if (!body) return;
  std::string model = chosenModel(*body, s.imageModel);
  if (model.empty()) {
    ModelList list = listModels(s.key);
    if (!list.error.empty()) return fail(res, 200, listingFailure(list));
    auto found = imageModels(list.models);
    if (found.empty()) return fail(res, 200, "This key lists no Gemini image model. Set one in Settings if you know the name.");
    model = found.front();
  }
  std::vector<InlinePicture> pictures;
  // Only object entries in "images" are used; a missing mime or data field becomes "".
  if (const Json* list = field(*body, "images"); list && list->is_array())
    for (const Json& p : *list)
      if (p.is_object()) pictures.push_back({text(p, "mime"), text(p, "data")});
  GReply r = gCall("POST", "models/" + urlPart(model) + ":generateContent", imageBody(text(*body, "prompt"), pictures), s.key);
  if (!r.error.empty()) return fail(res, 200, "Could not reach Google: " + r.error);
  if (r.status != 200)
    return fail(res, 200, strf("Image model %s said %d: %s (image generation is often not in the free tier)", model.c_str(),
                               r.status, maskKey(gErrMsg(r.body), s.key).c_str()));
  auto picture = findPicture(Json::parse(r.body, nullptr, false));
  if (!picture) return fail(res, 200, "The model answered but returned no picture (it may have refused the prompt).");
  auto ext = pictureExtension(picture->mime, picture->bytes);
  // A picture whose type cannot be given an extension is refused before anything is written.
  if (!ext) return fail(res, 200, ext.error());
  auto pass = userFolderPass();
  // The user-folder gate is checked before saving, and its refusal keeps its own status.
  if (!pass) return fail(res, pass.failure().status, pass.error());
  // The current time in seconds is passed to savePicture with the bytes and the extension.
  auto name = savePicture(appPaths().contentDir, picture->bytes, *ext, static_cast<int64_t>(std::time(nullptr)));
  if (!name) return fail(res, 500, name.error());
  logf("Gemini image saved as %s via %s", name->c_str(), model.c_str());
  writeJSON(res, Json{{"ok", true}, {"name", *name}, {"model", model}});
}

}  // namespace

void registerGemini(Router& r) {
  // The settings are loaded before any route is registered, so the first request already sees the
  // saved key.
  loadSettings(joinPath(appPaths().dataDir, "settings.json"), sealPlaces(appPaths().dataDir));
  geminiBase();  // an ignored test address is reported at start, not at the first call
  // The diagnostics archive shows the settings as this feature holds them and hides the stored key in the log
  // whatever its form.
  setSettingsSummarySource(diagnosticsSummary);
  // The mask reads currentKey on each call, so a key saved or changed later is also hidden in the
  // log.
  setLogMaskSource([](std::string text) { return maskKey(std::move(text), currentKey()); });
  // Failures of Google's side answer 200 {"ok":false,"error":...} (with extra fields on the test route), as the
  // settings panel and the composer have always read them; refusals of the request itself carry their status.
  // The summary carries the key's tail, so reading it is refused to pages elsewhere too.
  r.getPost("/api/settings", ReplyForm::json, Refusal::forbidden, Guarded::all, settingsRoute);
  r.post("/api/gemini/test", ReplyForm::json, Refusal::forbidden, testRoute);
  r.post("/api/gemini/probe", ReplyForm::json, Refusal::forbidden, probeRoute);
  r.post("/api/gemini/generate", ReplyForm::json, Refusal::forbidden, [](Req& req, Response& res) { textRoute(req, res, false); });
  r.post("/api/gemini/vision", ReplyForm::json, Refusal::forbidden, [](Req& req, Response& res) { textRoute(req, res, true); });
  r.post("/api/gemini/image", ReplyForm::json, Refusal::forbidden, imageRoute);
}
