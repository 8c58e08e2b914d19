/*
 * Serves a Gemini-like HTTP API on a loopback port for the tests. GET /v1beta/models pages through
 * cannedModels() followed by numbered filler names. POST /v1beta/models/NAME:generateContent
 * returns a canned answer chosen by NAME. The constructor binds a free port, starts the server on
 * its own thread and waits until it is running; the destructor stops the server and joins the
 * thread. Requests to both routes, and requests that reach the error handler, are appended to
 * seen_ under mutex_; seen() copies that record out and clear() empties it. The free functions
 * build the small images, base64 text and answer JSON that both the server and the tests use.
 */
#pragma once
// A stand-in for the Gemini API on 127.0.0.1 for the bridge's tests: a model listing of 900 models in pages,
// canned answers per model, and a record of every request (method, path with query, the key header).
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace standin {

using Json = nlohmann::json;

// Writes the most significant byte first, so be32(1) gives three zero bytes and then 1; PNG
// lengths and CRCs use this order.
inline std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Writes the least significant byte first, for the RIFF and VP8L sizes; le32(5) puts 5 in the
// first byte.
inline std::string le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Output is the 4-byte length of data alone, then type and data, then zlib's crc32 over type plus
// data, which leaves out the length. Empty data, as IEND has, still gives 12 bytes.
inline std::string pngChunk(const std::string& type, const std::string& data) {
  std::string td = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()));
  return be32(static_cast<uint32_t>(data.size())) + td + be32(static_cast<uint32_t>(crc));
}

// A 1 x 1 grey PNG.
inline std::string png() {
  std::string raw("\0\x80", 2);
  // compressBound gives an upper limit for the buffer; compress writes the real length back into
  // n, and resize trims the string to that length.
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(n);
  // Assembly order is the signature, then IHDR with width 1 and height 1 followed by five more
  // header bytes, then the compressed data, then an empty IEND.
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", be32(1) + be32(1) + std::string("\x08\0\0\0\0", 5)) +
         pngChunk("IDAT", z) + pngChunk("IEND", "");
}

// The marker structure of a baseline 1 x 1 JPEG: start, frame header, scan header, data, end.
inline std::string jpeg() {
  return std::string("\xFF\xD8", 2) + std::string("\xFF\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00", 13) +
         std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + std::string("\x7F\xA0\x07", 3) + std::string("\xFF\xD9", 2);
}

// A lossless WebP container with its chunk signature.
inline std::string webp() {
  // The RIFF size counts "WEBP" plus the whole chunk: 4 + (4 + 4 + 5 + 1) = 18. Removing any
  // trailing byte therefore makes the stated size disagree with the actual size.
  std::string chunk = "VP8L" + le32(5) + std::string("\x2F\0\0\0\0", 5) + std::string("\0", 1);
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// Standard alphabet with '=' padding: each group of three bytes maps to four characters, and one
// or two leftover bytes get two or one '='. For "A" (0x41), v is 0x410000, indexes 16 and 16 give
// "QQ", and the result is "QQ==". Empty input gives "".
inline std::string b64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Only the joined text is JSON: {"{\"said\":", "\"x\"}"} forms {"said":"x"} once the parts are
// concatenated. finish is stored as the candidate's finishReason.
inline Json textAnswer(const std::vector<std::string>& parts, const std::string& finish = "STOP") {
  Json p = Json::array();
  for (const auto& s : parts) p.push_back({{"text", s}});
  return {{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", p}}}, {"finishReason", finish}}})}};
}

// Builds three parts: a text part, an image/png inlineData whose data is not base64, and then the
// real picture with the given mime. A reader that wants the first decodable picture must skip the
// second part.
inline Json pictureAnswer(const std::string& mime, const std::string& data) {
  return {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", "Here it is"}},
                                                                       {{"inlineData", {{"mimeType", "image/png"}, {"data", "not base64!"}}}},
                                                                       {{"inlineData", {{"mimeType", mime}, {"data", data}}}}})}}}}})}};
}

// Records one request; headers are compared case-insensitively, so lookups match any spelling of a
// header name.
struct Seen {
  std::string method;
  std::string target;  // path with query, as sent
  std::string key;     // the x-goog-api-key header
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
};

// The listed models: a few with canned answers first, then plain text models up to `count`.
inline std::vector<std::string> cannedModels() {
  return {"gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-2.0-flash", "gemma-3-27b-it", "gemini-2.5-pro",
          "gemini-2.5-flash-image", "gemini-2.5-flash-preview-tts", "gemini-busy", "gemini-denied", "gemini-empty",
          "gemini-moved", "gemini-huge", "img-jpeg", "img-png", "img-webp", "img-bad", "img-none"};
}

class GeminiStandIn {
 public:
  // count is the total number of models listed; a count below the number of canned names still
  // lists every canned name (see names()).
  explicit GeminiStandIn(int count = 900) : count_(count) {
    // Twelve worker threads let up to twelve requests run at once, which matters when textDelayMs
    // slows each answer.
    svr_.new_task_queue = [] { return new httplib::ThreadPool(12); };
    svr_.Get("/v1beta/models", [this](const httplib::Request& req, httplib::Response& res) { list(req, res); });
    // The capture group takes the model name up to ':', and the name may not contain '/' or ':'.
    // The request is recorded only after its answer has been built.
    svr_.Post(R"(/v1beta/models/([^/:]+):generateContent)", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req.matches[1], req.get_header_value("x-goog-api-key"), res);
      record(req);
    });
    // Requests that end in the error handler, such as ones to paths with no route like the
    // redirect target /stolen, are recorded here.
    svr_.set_error_handler([this](const httplib::Request& req, httplib::Response&) { record(req); });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GeminiStandIn() {
    // stop() makes listen_after_bind return; without it, join would block forever.
    svr_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so callers can inspect it while pool threads keep
  // recording.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // Every model listed, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> n = cannedModels();
    // Filler names start at the index after the canned names and are numbered 1000+i. With 17
    // canned names and a count of 900, the first filler is gemini-filler-1017 and the last is
    // gemini-filler-1899.
    for (int i = static_cast<int>(n.size()); i < count_; ++i) n.push_back("gemini-filler-" + std::to_string(1000 + i));
    return n;
  }
  // How long plain text answers take (for the benchmark).
  std::atomic<int> textDelayMs{0};

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.target, req.get_header_value("x-goog-api-key"), req.body, req.headers});
  }

  // A valid pageToken is "p&q=/" followed by the start index; any other token gets a 400
  // INVALID_ARGUMENT. A request without a token starts at 0.
  void list(const httplib::Request& req, httplib::Response& res) {
    record(req);
    // The page token carries characters that would break the query unless the client encodes them.
    size_t start = 0;
    if (req.has_param("pageToken")) {
      std::string t = req.get_param_value("pageToken");
      if (t.rfind("p&q=/", 0) != 0) {
        res.status = 400;
        res.set_content(R"({"error":{"message":"bad page token","status":"INVALID_ARGUMENT"}})", "application/json");
        return;
      }
      start = std::stoul(t.substr(5));
    }
    // The default page size is 50. With 900 names, the first page covers 0..49 and carries
    // "p&q=/50"; the page starting at 850 ends at 900 and carries no nextPageToken.
    size_t size = req.has_param("pageSize") ? std::stoul(req.get_param_value("pageSize")) : 50;
    auto all = names();
    Json models = Json::array();
    for (size_t i = start; i < all.size() && i < start + size; ++i) {
      const std::string& n = all[i];
      // Names containing "tts" also list countTokens; all other names list only generateContent.
      Json methods = n.find("tts") != std::string::npos ? Json::array({"generateContent", "countTokens"}) : Json::array({"generateContent"});
      models.push_back({{"name", "models/" + n}, {"displayName", n}, {"supportedGenerationMethods", methods}});
    }
    Json page{{"models", models}};
    if (start + size < all.size()) page["nextPageToken"] = "p&q=/" + std::to_string(start + size);
    res.set_content(page.dump(), "application/json");
  }

  // Checks the named models in order and returns early on a match. Any model not matched falls
  // through to the plain text answer at the end.
  void answer(const std::string& model, const std::string& key, httplib::Response& res) {
    auto json = [&](int status, const Json& j) {
      res.status = status;
      res.set_content(j.dump(), "application/json");
    };
    // The busy model echoes the key in its error text, as a careless service might.
    if (model == "gemini-busy") return json(429, {{"error", {{"message", "Quota exceeded for key " + key + "."}, {"status", "RESOURCE_EXHAUSTED"}}}});
    if (model == "gemini-denied") return json(403, {{"error", {{"message", "Permission denied."}, {"status", "PERMISSION_DENIED"}}}});
    // Both names get a 200 whose candidates array is empty.
    if (model == "gemini-empty" || model == "img-none") return json(200, {{"candidates", Json::array()}});
    // Redirects to /stolen on this same server, which has no route. A client that follows the
    // redirect shows up in seen() through the error handler.
    if (model == "gemini-moved") {
      res.status = 302;
      res.set_header("Location", base() + "/stolen");
      return;
    }
    if (model == "gemini-huge") {
      // The body is 41 MiB plus one byte of spaces before "{}", so it is valid JSON but larger
      // than 41 MiB.
      res.set_content(std::string(41 * 1024 * 1024 + 1, ' ') + "{}", "application/json");
      return;
    }
    if (model == "img-jpeg") return json(200, pictureAnswer("image/jpeg", b64(jpeg())));
    if (model == "img-png" || model == "gemini-2.5-flash-image") return json(200, pictureAnswer("image/png", b64(png())));
    if (model == "img-webp") return json(200, pictureAnswer("image/webp", b64(webp())));
    // Labelled image/png and carries valid base64, but the decoded bytes are 300 'x' characters
    // and fail any PNG check.
    if (model == "img-bad") return json(200, pictureAnswer("image/png", b64(std::string(300, 'x'))));
    // The delay is only reached by models without a canned case above.
    if (int ms = textDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // The answer joins to {"said":"<model>"}; only gemini-2.0-flash finishes with MAX_TOKENS.
    json(200, textAnswer({"{\"said\":", "\"" + model + "\"}"}, model == "gemini-2.0-flash" ? "MAX_TOKENS" : "STOP"));
  }

 private:
  int count_;
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  // Guards seen_, which record, seen and clear all touch from different threads.
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace standin
