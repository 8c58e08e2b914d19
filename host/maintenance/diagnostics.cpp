// The diagnostics archive, the log redactor, the start-up note about stray items, and the backup routes.
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/store.h"
#include "core/diagsources.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "maintenance/backup.h"
#include "maintenance/backup_internal.h"
#include "platform/installplaces.h"
#include "platform/probes.h"
#include "platform/system.h"
#include "base/version.h"

namespace fs = std::filesystem;

namespace {

// Without the settings feature's own summary: what settings.json shows without unsealing anything. A sealed
// key's tail cannot be known here, so only a legacy plain key gives one.
Json settingsFromFile() {
  Json out{{"geminiKeySet", false}, {"geminiKeyTail", ""}, {"imageModel", ""}, {"model", ""}};
  auto text = readFile(joinPath(appPaths().dataDir, "settings.json"));
  if (!text) return out;
  Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object()) return out;
  auto str = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  std::string sealed = str("geminiKeySealed"), plain = str("geminiKey");
  out["geminiKeySet"] = !sealed.empty() || !plain.empty();
  if (plain.size() > 4) out["geminiKeyTail"] = "..." + plain.substr(plain.size() - 4);
  out["imageModel"] = str("imageModel");
  out["model"] = str("model");
  return out;
}

bool installedMode() { return isInstalledMode(exePath()) != PlaceKind::none; }

const std::set<std::string>& inventory() {
  static const std::set<std::string> names = {
      "browser-profile", "backup",   "web",           "session.running", "system-report.txt",
      "gpu-telemetry.log", "gpu-telemetry.log.prev", "crash-report.txt", "browser.txt", "glimmerkin.exe",
      "content",         "projects", "models",        "packs",           "exports",
      "backups",         "settings.json", "safemode.json",
      // The program's own: the Linux program file and a restore's side folders (removed at start).
      "glimmerkin", kStagedProjects, kStagedContent, kSwapMarker,
      // An update's marker while the new version starts, and the note of an automatic roll-back.
      "update-pending.json", "update-rolledback.json"};
  return names;
}

}  // namespace

// Four passes, each a left-to-right scan that copies the text and replaces what it recognises: the log can
// hold lines of any length (a page may send 64 KiB in one), and a regular expression engine that recurses
// per character would overflow the stack on them.
namespace {

bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_'; }
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool tokenChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }
// A value of key=VALUE, token=VALUE or the key header: up to a blank, a quote or a separator.
bool valueChar(unsigned char c) { return !blank(c) && c != '"' && c != '\'' && c != ',' && c != ';' && c != '&'; }

bool startsAtI(std::string_view s, size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
  return true;
}

template <class Pred>
size_t runOf(std::string_view s, size_t i, Pred ok) {
  size_t j = i;
  while (j < s.size() && ok(static_cast<unsigned char>(s[j]))) ++j;
  return j - i;
}

// Copies `s`, letting `at` look at each position: it returns how many characters it consumed (having written
// their replacement) or 0 to copy one character as it is.
template <class At>
std::string rewrite(std::string_view s, At at) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t used = at(s, i, out);
    if (used == 0) out += s[i++];
    else i += used;
  }
  return out;
}

}  // namespace

std::string redactLog(std::string_view text) {
  std::string s(text);
  // Phone link tokens: "/p/" and the token.
  s = rewrite(s, [](std::string_view t, size_t i, std::string& out) -> size_t {
    if (t.compare(i, 3, "/p/") != 0) return 0;
    size_t run = runOf(t, i + 3, tokenChar);
    if (run == 0) return 0;
    out += "/p/[hidden]";
    return 3 + run;
  });
  // Google keys: "AIza" and at least ten key characters.
  s = rewrite(s, [](std::string_view t, size_t i, std::string& out) -> size_t {
    if (t.compare(i, 4, "AIza") != 0) return 0;
    size_t run = runOf(t, i + 4, tokenChar);
    if (run < 10) return 0;
    out += "AIza[hidden]";
    return 4 + run;
  });
  // The key header as a header line or a JSON field: x-goog-api-key, an optional quote, ":" or "=" with blanks
  // around it, an optional quote, the value.
  s = rewrite(s, [](std::string_view t, size_t i, std::string& out) -> size_t {
    static constexpr std::string_view name = "x-goog-api-key";
    if (!startsAtI(t, i, name)) return 0;
    size_t j = i + name.size();
    if (j < t.size() && (t[j] == '"' || t[j] == '\'')) ++j;
    j += runOf(t, j, blank);
    if (j >= t.size() || (t[j] != ':' && t[j] != '=')) return 0;
    ++j;
    j += runOf(t, j, blank);
    if (j < t.size() && (t[j] == '"' || t[j] == '\'')) ++j;
    size_t run = runOf(t, j, valueChar);
    if (run == 0) return 0;
    out.append(t.substr(i, j - i));
    out += "[hidden]";
    return j - i + run;
  });
  // key=VALUE and token=VALUE as whole words (so "monkey=1" stays).
  s = rewrite(s, [](std::string_view t, size_t i, std::string& out) -> size_t {
    if (i > 0 && wordChar(static_cast<unsigned char>(t[i - 1]))) return 0;
    size_t word = startsAtI(t, i, "key=") ? 3 : startsAtI(t, i, "token=") ? 5 : 0;
    if (word == 0) return 0;
    size_t run = runOf(t, i + word + 1, valueChar);
    if (run == 0) return 0;
    out.append(t.substr(i, word));
    out += "=[hidden]";
    return word + 1 + run;
  });
  return s;
}

Result<std::string> makeDiagnostics() {
  DiagnosticsSources sources = diagnosticsSources();
  const AppPaths& paths = appPaths();
  std::string path = joinPath(paths.dataDir, "diagnostics-" + localStamp(false) + ".zip");
  logFlush();
  auto log = readFile(paths.logFile);
  // The desktop feature names the browser it would start (as /api/info does).
  Json browserField = infoField("browser");
  std::string browser = browserField.is_string() ? browserField.get<std::string>() : "";
  std::string system = strf("Glimmerkin %s\r\n", kVersion) +
                       strf("os/arch: %s/%s  cpus: %u\r\n", osName().c_str(), archName().c_str(),
                            std::max(1u, std::thread::hardware_concurrency())) +
                       "folder: " + paths.dataDir + "\r\n" + "installed mode: " + (installedMode() ? "true" : "false") +
                       "\r\n" + "browser: " + browser + "\r\n" + "host: " + hostName() + "\r\n" + "time: " +
                       rfc3339Now() + "\r\n" +
                       "Note: the log holds this session only (it restarts each time the program starts).\r\n";
  Json s = sources.settings ? sources.settings() : settingsFromFile();
  // Only these four facts, whatever the source holds: the key itself never goes into the archive.
  Json redacted{{"geminiKeySet", s.value("geminiKeySet", false)},
                {"geminiKeyTail", s.value("geminiKeyTail", std::string())},
                {"imageModel", s.value("imageModel", std::string())},
                {"model", s.value("model", std::string())}};
  Json models = sources.models ? sources.models() : Json::array();
  std::string logText = log ? *log : std::string();
  if (sources.mask) logText = sources.mask(std::move(logText));
  std::vector<std::pair<std::string, std::string>> entries = {
      {"glimmerkin.log", redactLog(logText)},
      {"system.txt", system},
      {"settings-redacted.json", redacted.dump(2)},
      {"models.json", models.dump(2)}};
  int zerr = 0;
  // libzip writes to a temporary file of its own and renames it over `path` at close.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return makeError("Could not create the diagnostics archive: " + why + ".");
  }
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t idx = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (src) zip_source_free(src);
      std::string why = zip_error_strerror(zip_get_error(za));
      zip_discard(za);
      return makeError("Could not write the diagnostics archive: " + why + ".");
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(za) != 0) {
    std::string why = zip_error_strerror(zip_get_error(za));
    zip_discard(za);
    return makeError("Could not write the diagnostics archive: " + why + ".");
  }
  logf("Diagnostics written: %s", path.c_str());
  return path;
}

bool isOwnDataItem(const std::string& name) {
  if (inventory().count(name)) return true;
  std::string lower = toLower(name);
  return startsWith(lower, "glimmerkin") || startsWith(lower, "diagnostics-");
}

std::vector<std::string> strayItems(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& n : names)
    if (!isOwnDataItem(n)) out.push_back(n);
  return out;
}

void logStrayItems() {
  const std::string& dir = appPaths().dataDir;
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return;
  auto stray = strayItems(names);
  if (stray.empty()) return;
  std::string list;
  for (size_t i = 0; i < stray.size() && i < 40; ++i) list += (i ? ", " : "") + stray[i];
  if (stray.size() > 40) list += ", ...";
  logf("NOTE the data folder %s holds %zu item(s) the program does not use (probably copies made by an older installer; "
       "your originals were not moved): %s",
       dir.c_str(), stray.size(), escapeLogText(list).c_str());
}

void registerBackup(Router& r) {
  r.post("/api/backup/create", ReplyForm::json, Refusal::json, [](Req& req, Response& res) {
    // The playback page starts a show with reason=automatic: a weekly background backup when something changed.
    if (req.query("reason") == "automatic") {
      AutoBackup a = autoBackupIfDue();
      Json j{{"ok", true}, {"started", a.started}};
      if (!a.started) j["skipped"] = a.why;
      writeJSON(res, j);
      return;
    }
    auto made = createBackup("manual");
    if (!made) return writeError(res, made.failure(), ReplyForm::json, "ERROR backup");
    writeJSON(res, Json{{"ok", true}, {"file", *made}});
  });
  r.get("/api/backup/list", ReplyForm::json, [](Req&, Response& res) {
    Json list = Json::array();
    auto all = listBackups();
    for (const auto& b : all) list.push_back({{"name", b.name}, {"bytes", b.bytes}});
    Json j{{"backups", list}, {"dir", backupsDir()}};
    std::error_code ec;
    if (!all.empty()) {
      auto t = fs::last_write_time(joinPath(backupsDir(), all.front().name), ec);
      if (!ec)
        j["lastAgeSec"] = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - t).count());
    }
    writeJSON(res, j);
  });
  r.post("/api/backup/restore", ReplyForm::json, Refusal::json, [](Req& req, Response& res) {
    auto done = restoreUserBackup(req.query("name"));
    if (!done) return writeError(res, done.failure(), ReplyForm::json, "ERROR restore");
    writeJSON(res, Json{{"ok", true}, {"files", *done}});
  });
  r.post("/api/diagnostics", ReplyForm::json, Refusal::json, [](Req&, Response& res) {
    auto made = makeDiagnostics();
    if (!made) return writeError(res, made.failure(), ReplyForm::json);
    writeJSON(res, Json{{"ok", true}, {"file", *made}});
  });
}
