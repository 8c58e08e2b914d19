// Gemini exchanges: addresses, the key header, error texts, listing and ranking models, request bodies.
#include "gemini/client.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "base/log.h"
#include "base/text.h"
#include "gemini/http.h"

namespace {

// A name matching any of these words anywhere, ignoring case, is dropped from the text candidates
// even when it also matches kTextFamily. For example, "gemini-2.0-flash-live" is dropped by
// "live", while "gemini-2.0-flash" passes.
const std::regex kNotText("image|tts|embed|live|audio|robotics|computer|veo|imagen|aqa|vision|native|thinking-exp|learnlm",
                          std::regex::icase);
// A text candidate must also contain "gemini" or "gemma", again ignoring case.
const std::regex kTextFamily("gemini|gemma", std::regex::icase);

// Exact, case-sensitive match against the listed generation methods; a model with no methods never
// qualifies.
bool hasMethod(const GModel& m, std::string_view method) {
  return std::find(m.methods.begin(), m.methods.end(), method) != m.methods.end();
}

// Cuts at a byte count without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& s, size_t n) {
  // A string already within n bytes comes back whole, which also keeps the s[n] read below inside
  // the string.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // The walk steps back over continuation bytes (10xxxxxx) to the lead byte, which is then left
  // out. For example, n = 5 inside a three-byte character that starts at byte 4 returns the first
  // 4 bytes.
  return s.substr(0, n);
}

}  // namespace

std::optional<std::string> loopbackBase(std::string_view value, std::string* why) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  // A value shorter than the prefix or starting differently leaves rest empty, so the digit test
  // fails.
  std::string_view rest = value.substr(0, std::min(value.size(), prefix.size())) == prefix ? value.substr(prefix.size()) : "";
  bool digits = !rest.empty() && rest.size() <= 5 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  // At most five digits reach strtol, so the value cannot overflow long.
  long port = digits ? std::strtol(std::string(rest).c_str(), nullptr, 10) : 0;
  // The leading-zero rule gives each port one accepted spelling; rest[0] is only read when digits
  // has already proved rest non-empty.
  if (!digits || port < 1 || port > 65535 || rest[0] == '0') {
    if (why) *why = "it is not exactly http://127.0.0.1:<port>";
    return std::nullopt;
  }
  return std::string(value) + "/v1beta/";
}

// The variable is read once, on the first call, and the result is kept for the life of the
// process; later changes to the environment have no effect. The language makes this static
// initialisation run once even with concurrent first calls.
const std::string& geminiBase() {
  static const std::string base = [] {
    const char* env = std::getenv("GLIMMERKIN_GEMINI_BASE");
    // An unset or empty variable selects the public address without any log line.
    if (!env || !*env) return std::string(kGeminiBase);
    std::string why;
    if (auto b = loopbackBase(env, &why)) {
      logf("NOTE Gemini calls go to the test address %s", escapeLogText(env).c_str());
      return *b;
    }
    // An invalid override falls back to the public address instead of failing, and loopbackBase's
    // reason is logged.
    logf("WARN GLIMMERKIN_GEMINI_BASE ignored: %s", why.c_str());
    return std::string(kGeminiBase);
  }();
  return base;
}

// Allows 3 to 80 ASCII letters, digits, '.', '_' or '-', so no '/', '?', '%' or ':' can reach a
// request path. For example, "gemini-2.0-flash" passes and "models/gemini" fails.
bool validModelName(std::string_view name) {
  if (name.size() < 3 || name.size() > 80) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// Each byte outside the unreserved set becomes '%' plus two uppercase hex digits, so "a b/c"
// becomes "a%20b%2Fc". Multi-byte UTF-8 characters are encoded one byte at a time.
std::string urlPart(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Reading bytes as unsigned char keeps values above 127 non-negative, so c >> 4 and c & 15
  // always index hex within 0..15.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Works on its own copy of the text; matching is exact and case-sensitive.
std::string maskKey(std::string text, const std::string& key) {
  if (key.size() < 4) return text;  // a shorter "key" would mask ordinary words
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 11))
    text.replace(at, key.size(), "[key hidden]");
  return text;
}

// The key travels only in the x-goog-api-key header, never in the URL. A transport failure fills
// only error. A redirect or an oversized reply fills error and leaves status 0. Any other answer,
// including non-200 ones, comes back with its status and body for the caller to read, for example
// through gErrMsg.
GReply gCall(const std::string& method, const std::string& path, const std::optional<Json>& body, const std::string& key) {
  HttpCall call;
  call.method = method;
  call.url = geminiBase() + path;
  call.headers.push_back("x-goog-api-key: " + key);
  if (body) {
    call.headers.push_back("Content-Type: application/json");
    // With no indentation and the replace handler, invalid UTF-8 in a string is substituted rather
    // than throwing, so odd user text cannot abort the call.
    call.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  call.timeoutSeconds = kGeminiTimeout;
  call.replyLimit = kGeminiReplyLimit;
  GReply out;
  auto r = httpExchange(call);
  if (!r) {
    // Transport errors are masked too, so every error text gCall returns has the key hidden.
    out.error = maskKey(r.error(), key);
    return out;
  }
  // Status is set first and then reset to 0 in the refused cases below, so a caller sees 0
  // together with an error.
  out.status = r->status;
  // A redirect would carry the key header to whatever address it names: it is never followed.
  if (r->status >= 300 && r->status < 400) {
    out.status = 0;
    out.error = strf("the service answered with a redirect (%d), which is not followed so the key stays with Google", r->status);
  } else if (r->overLimit) {
    // A truncated body is discarded rather than handed on.
    out.status = 0;
    out.error = "the answer was larger than 40 MiB and was not read";
  } else {
    out.body = std::move(r->body);
  }
  return out;
}

std::string gErrMsg(const std::string& body) {
  // Parsing with exceptions off turns non-JSON into a discarded value, which falls through to the
  // raw-body cut, as does an error object whose message is missing, not a string or empty.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_object()) {
    const Json& e = j["error"];
    if (e.contains("message") && e["message"].is_string()) {
      std::string m = e["message"].get<std::string>();
      if (!m.empty()) return cutUtf8(m, 300);
    }
  }
  // Both limits are bytes cut on a UTF-8 boundary: 300 for Google's message, 200 for a raw body.
  return cutUtf8(body, 200);
}

// At most four requests of up to 200 models each. Every page's nextPageToken is percent-encoded
// into the next request, and a missing token ends paging early. Any failure returns at once with
// status and error set.
ModelList listModels(const std::string& key) {
  ModelList out;
  std::string token;
  for (int page = 0; page < 4; ++page) {
    std::string path = "models?pageSize=200";
    if (!token.empty()) path += "&pageToken=" + urlPart(token);
    GReply r = gCall("GET", path, std::nullopt, key);
    if (!r.error.empty()) {
      out.status = 0;
      // Status 0 marks a failure with no answer from Google; an answer's own status is copied
      // below.
      out.error = "Could not reach Google: " + r.error;
      return out;
    }
    if (r.status != 200) {
      out.status = r.status;
      out.error = maskKey(gErrMsg(r.body), key);
      return out;
    }
    Json j = Json::parse(r.body, nullptr, false);
    // A 200 answer that is not a JSON object ends the listing with status 0.
    if (!j.is_object()) {
      out.status = 0;
      out.error = "Google's model list could not be read.";
      return out;
    }
    if (j.contains("models") && j["models"].is_array()) {
      for (const Json& m : j["models"]) {
        // Entries without a string name are skipped; a missing displayName or method list leaves
        // that field empty.
        if (!m.is_object() || !m.contains("name") || !m["name"].is_string()) continue;
        GModel g;
        g.name = m["name"].get<std::string>();
        // Drops the 7-character prefix, so "models/gemini-pro" is stored as "gemini-pro".
        if (startsWith(g.name, "models/")) g.name = g.name.substr(7);
        if (m.contains("displayName") && m["displayName"].is_string()) g.display = m["displayName"].get<std::string>();
        if (m.contains("supportedGenerationMethods") && m["supportedGenerationMethods"].is_array())
          for (const Json& x : m["supportedGenerationMethods"])
            if (x.is_string()) g.methods.push_back(x.get<std::string>());
        out.models.push_back(std::move(g));
      }
    }
    // A token that is absent or not a string counts as empty and stops the loop.
    token = j.contains("nextPageToken") && j["nextPageToken"].is_string() ? j["nextPageToken"].get<std::string>() : "";
    if (token.empty()) break;
  }
  return out;
}

std::vector<std::string> textCandidates(const std::vector<GModel>& models) {
  std::vector<std::pair<int, std::string>> ranked;
  for (const auto& m : models) {
    // A listed name goes into later request paths: one that is not a plain model name is not offered.
    if (!hasMethod(m, "generateContent") || !validModelName(m.name)) continue;
    // For example, "gemini-2.5-flash-image" is dropped by "image", and a name without "gemini" or
    // "gemma" is dropped by the family test.
    if (std::regex_search(m.name, kNotText) || !std::regex_search(m.name, kTextFamily)) continue;
    std::string low = toLower(m.name);
    // The first matching substring wins, and "flash-lite" is tested before "flash" because every
    // flash-lite name also contains "flash". Examples: "gemini-2.0-flash-lite" ranks 0,
    // "gemini-2.5-flash" 1, "gemma-3-27b-it" 2 and "gemini-2.5-pro" 3.
    int rank = low.find("flash-lite") != std::string::npos ? 0
               : low.find("flash") != std::string::npos ? 1
               : low.find("gemma") != std::string::npos ? 2
                                                        : 3;
    ranked.emplace_back(rank, m.name);
  }
  // Lower rank first, then names in descending byte order, so "gemini-2.5-flash" precedes
  // "gemini-2.0-flash". Pairs compare equal only for duplicate names, whose list order stable_sort
  // keeps.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::vector<std::string> out;
  for (auto& r : ranked) out.push_back(std::move(r.second));
  return out;
}

std::vector<std::string> imageModels(const std::vector<GModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) {
    std::string low = toLower(m.name);
    // Compared in lower case, so "gemini-2.5-flash-image" is kept and "imagen-4.0" is not. Results
    // stay in list order.
    if (hasMethod(m, "generateContent") && validModelName(m.name) && low.find("image") != std::string::npos &&
        low.find("imagen") == std::string::npos)
      out.push_back(m.name);
  }
  return out;
}

// A minimal fixed prompt with a 64-token cap checks that key and model work, and the reply body is
// never read. The result is 0 with the transport message, the service's status with its masked
// message, or 200 with an empty note.
TinyResult tinyCall(const std::string& model, const std::string& key) {
  Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", "Reply with the single word OK."}}})}}})},
               {"generationConfig", {{"maxOutputTokens", 64}}}};
  // The model name is percent-encoded before it is placed in the path.
  GReply r = gCall("POST", "models/" + urlPart(model) + ":generateContent", body, key);
  if (!r.error.empty()) return {0, r.error};
  if (r.status != 200) return {r.status, maskKey(gErrMsg(r.body), key)};
  return {200, ""};
}

// One user turn with the system text as systemInstruction, asking for a JSON reply at temperature
// 1.
Json generateBody(const std::string& system, const std::string& user) {
  return {{"systemInstruction", {{"parts", Json::array({{{"text", system}}})}}},
          {"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", user}}})}}})},
          {"generationConfig", {{"responseMimeType", "application/json"}, {"temperature", 1}}}};
}

// The image string goes into inlineData as given, labelled image/jpeg, before the user text in the
// same turn. Temperature is 0.1 with a 16384-token output cap.
Json visionBody(const std::string& system, const std::string& user, const std::string& image) {
  Json parts = Json::array({{{"inlineData", {{"mimeType", "image/jpeg"}, {"data", image}}}}, {{"text", user}}});
  return {{"systemInstruction", {{"parts", Json::array({{{"text", system}}})}}},
          {"contents", Json::array({{{"role", "user"}, {"parts", parts}}})},
          {"generationConfig", {{"responseMimeType", "application/json"}, {"temperature", 0.1}, {"maxOutputTokens", 16384}}}};
}

// The prompt is always the first part. Only indexes 0 to 2 are looked at, so a skipped picture is
// not replaced by a fourth, and four valid pictures send three.
Json imageBody(const std::string& prompt, const std::vector<InlinePicture>& images) {
  Json parts = Json::array({{{"text", prompt}}});
  for (size_t i = 0; i < images.size() && i < 3; ++i) {
    const auto& p = images[i];
    if ((p.mime == "image/jpeg" || p.mime == "image/png") && p.data.size() >= 100)
      parts.push_back({{"inlineData", {{"mimeType", p.mime}, {"data", p.data}}}});
  }
  // Asks for both text and image parts in the answer; this body has no systemInstruction.
  return {{"contents", Json::array({{{"parts", parts}}})},
          {"generationConfig", {{"responseModalities", Json::array({"TEXT", "IMAGE"})}}}};
}

namespace {
// Only candidates[0] is examined. The returned pointer points into answer and lives only as long
// as answer.
const Json* firstCandidate(const Json& answer) {
  if (!answer.is_object() || !answer.contains("candidates")) return nullptr;
  const Json& c = answer["candidates"];
  if (!c.is_array() || c.empty() || !c[0].is_object()) return nullptr;
  return &c[0];
}
}  // namespace

// Joins the text of every part in order with no separator; parts without a string text, such as
// inline data, add nothing.
std::string extractText(const Json& answer) {
  const Json* c = firstCandidate(answer);
  if (!c || !c->contains("content") || !(*c)["content"].is_object()) return "";
  const Json& content = (*c)["content"];
  if (!content.contains("parts") || !content["parts"].is_array()) return "";
  std::string out;
  for (const Json& p : content["parts"])
    if (p.is_object() && p.contains("text") && p["text"].is_string()) out += p["text"].get<std::string>();
  return out;
}

// Empty when there is no usable first candidate or its finishReason is not a string.
std::string finishReason(const Json& answer) {
  const Json* c = firstCandidate(answer);
  if (!c || !c->contains("finishReason") || !(*c)["finishReason"].is_string()) return "";
  return (*c)["finishReason"].get<std::string>();
}
