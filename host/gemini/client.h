#pragma once
// The Gemini API as the bridge uses it: one exchange with the key, error texts, the model listing and its
// ranking, the tiny test call, the request bodies and reading the text of an answer.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

using Json = nlohmann::json;

inline constexpr const char* kGeminiBase = "https://generativelanguage.googleapis.com/v1beta/";
inline constexpr size_t kGeminiReplyLimit = 41943040;  // 40 MiB
inline constexpr long kGeminiTimeout = 90;

// The base address all calls go to (ends in "/v1beta/"). GLIMMERKIN_GEMINI_BASE may point it at a stand-in
// on this machine, and only there: it must be exactly http://127.0.0.1:<port>.
const std::string& geminiBase();
// The override check alone: the base for `value`, or nothing (with the reason in `why`).
std::optional<std::string> loopbackBase(std::string_view value, std::string* why);

// Names a page may send and the program may put into a request path.
bool validModelName(std::string_view name);
// Percent-encodes everything but the unreserved characters, for path parts and query values.
std::string urlPart(std::string_view s);
// The text with every occurrence of the key replaced, for error texts that came from outside.
std::string maskKey(std::string text, const std::string& key);

// One exchange. `error` is set for a transport failure and for answers the bridge will not use (a redirect,
// a reply over the limit); otherwise `status` and `body` are the answer's.
struct GReply {
  int status = 0;
  std::string body;
  std::string error;
};
GReply gCall(const std::string& method, const std::string& path, const std::optional<Json>& body, const std::string& key);
// The readable error of a failed answer: Google's message (cut to 300 bytes), else the raw body (200 bytes).
std::string gErrMsg(const std::string& body);

struct GModel {
  std::string name;  // without "models/"
  std::string display;
  std::vector<std::string> methods;
};
struct ModelList {
  int status = 200;    // 0: no connection was made
  std::string error;  // set when the listing failed
  std::vector<GModel> models;
};
ModelList listModels(const std::string& key);
// Text models in ranked order: flash-lite, flash, gemma, the rest; names descending within a rank.
std::vector<std::string> textCandidates(const std::vector<GModel>& models);
// Image-making models in list order.
std::vector<std::string> imageModels(const std::vector<GModel>& models);

struct TinyResult {
  int status = 0;
  std::string note;  // empty on success
};
TinyResult tinyCall(const std::string& model, const std::string& key);

struct InlinePicture {
  std::string mime;
  std::string data;  // Base64
};
Json generateBody(const std::string& system, const std::string& user);
Json visionBody(const std::string& system, const std::string& user, const std::string& image);
// Of `images`, the first three are looked at; JPEG and PNG with at least 100 characters of data are sent.
Json imageBody(const std::string& prompt, const std::vector<InlinePicture>& images);

// The texts of all parts of the first candidate, joined; empty when there is none.
std::string extractText(const Json& answer);
// The first candidate's finishReason, or empty.
std::string finishReason(const Json& answer);
