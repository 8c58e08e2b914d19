// The diagnostics archive, the log redactor, the start-up note about stray items, and the backup routes.
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/store.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "maintenance/backup.h"
#include "maintenance/backup_internal.h"
#include "platform/probes.h"
#include "platform/system.h"
#include "base/version.h"

namespace fs = std::filesystem;

namespace {

std::mutex gSourcesMutex;
std::function<Json()> gSettingsSource;
std::function<Json()> gModelSource;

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

bool installedMode() {
  std::string exe = exePath();
  if (exe.empty()) return false;
  return samePath(fs::path(exe).parent_path().string(), installDir());
}

const std::set<std::string>& inventory() {
  static const std::set<std::string> names = {
      "browser-profile", "backup",   "web",           "session.running", "system-report.txt",
      "gpu-telemetry.log", "gpu-telemetry.log.prev", "crash-report.txt", "browser.txt", "glimmerkin.exe",
      "content",         "projects", "models",        "packs",           "exports",
      "backups",         "settings.json", "safemode.json",
      // The program's own: the Linux program file and a restore's side folders (removed at start).
      "glimmerkin", kStagedProjects, kStagedContent, kSwapMarker};
  return names;
}

}  // namespace

std::string redactLog(std::string_view text) {
  static const std::regex phone(R"(/p/[A-Za-z0-9_-]+)");
  static const std::regex google(R"(AIza[0-9A-Za-z_-]{10,})");
  static const std::regex header(R"((x-goog-api-key)(["']?\s*[:=]\s*["']?)[^\s"',;&]+)", std::regex::icase);
  static const std::regex pairs(R"(\b(key|token)=[^\s&"',;]+)", std::regex::icase);
  std::string s(text);
  s = std::regex_replace(s, phone, "/p/[hidden]");
  s = std::regex_replace(s, google, "AIza[hidden]");
  s = std::regex_replace(s, header, "$1$2[hidden]");
  s = std::regex_replace(s, pairs, "$1=[hidden]");
  return s;
}

void setSettingsSummarySource(std::function<Json()> fn) {
  std::lock_guard lock(gSourcesMutex);
  gSettingsSource = std::move(fn);
}

void setModelStatusSource(std::function<Json()> fn) {
  std::lock_guard lock(gSourcesMutex);
  gModelSource = std::move(fn);
}

Result<std::string> makeDiagnostics() {
  std::function<Json()> settingsFn, modelsFn;
  {
    std::lock_guard lock(gSourcesMutex);
    settingsFn = gSettingsSource;
    modelsFn = gModelSource;
  }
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
  Json s = settingsFn ? settingsFn() : settingsFromFile();
  // Only these four facts, whatever the source holds: the key itself never goes into the archive.
  Json redacted{{"geminiKeySet", s.value("geminiKeySet", false)},
                {"geminiKeyTail", s.value("geminiKeyTail", std::string())},
                {"imageModel", s.value("imageModel", std::string())},
                {"model", s.value("model", std::string())}};
  Json models = modelsFn ? modelsFn() : Json::array();
  std::vector<std::pair<std::string, std::string>> entries = {
      {"glimmerkin.log", redactLog(log ? *log : std::string())},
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

std::vector<std::string> strayItems(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (inventory().count(n)) continue;
    std::string lower = toLower(n);
    if (startsWith(lower, "glimmerkin") || startsWith(lower, "diagnostics-")) continue;
    out.push_back(n);
  }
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
