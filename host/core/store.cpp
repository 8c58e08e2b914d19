#include "core/store.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/version.h"
#include "core/app.h"
#include "platform/folders.h"
#include "platform/system.h"

namespace {

std::string sizeText(uint64_t bytes) {
  constexpr uint64_t MiB = 1 << 20, GiB = 1ull << 30;
  if (bytes >= GiB && bytes % GiB == 0) return strf("%llu GiB", static_cast<unsigned long long>(bytes / GiB));
  if (bytes >= MiB && bytes % MiB == 0) return strf("%llu MiB", static_cast<unsigned long long>(bytes / MiB));
  return strf("%llu bytes", static_cast<unsigned long long>(bytes));
}

uint64_t testLimit() {
  static const uint64_t limit = [] {
    const char* v = std::getenv("GLIMMERKIN_TEST_BODY_LIMIT");
    if (!v || !*v) return uint64_t{0};
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    return (end && *end == '\0') ? static_cast<uint64_t>(n) : uint64_t{0};
  }();
  return limit;
}

std::mutex gInfoMutex;
std::vector<std::pair<std::string, std::function<Json()>>> gInfoFields;

}  // namespace

void addInfoField(std::string key, std::function<Json()> value) {
  std::lock_guard lock(gInfoMutex);
  for (auto& field : gInfoFields)
    if (field.first == key) {
      field.second = std::move(value);
      return;
    }
  gInfoFields.emplace_back(std::move(key), std::move(value));
}

Json infoField(const std::string& key) {
  std::function<Json()> value;
  {
    std::lock_guard lock(gInfoMutex);
    for (auto& field : gInfoFields)
      if (field.first == key) value = field.second;
  }
  return value ? value() : Json(nullptr);
}

void registerStore(Router& r) {
  r.get("/api/info", ReplyForm::json, infoRoute);
  r.post("/api/export/save", ReplyForm::text, Refusal::plain, exportSaveRoute);
  // Opening a folder acts on the desktop: a POST, like every other action.
  r.post("/api/open-folder", ReplyForm::text, Refusal::plain, openFolderRoute);
  r.get("/api/media", ReplyForm::json, mediaListRoute);
  r.get("/media/", ReplyForm::text, mediaFileRoute);
  r.post("/api/media/upload", ReplyForm::text, Refusal::plain, mediaUploadRoute);
  r.get("/api/projects", ReplyForm::json, projectsListRoute);
  // GET reads a project, POST saves it.
  r.getPost("/api/project", ReplyForm::text, Refusal::plain, Guarded::writes, projectRoute);
}

uint64_t storeLimit(uint64_t limit) {
  uint64_t test = testLimit();
  return test > 0 && test < limit ? test : limit;
}

std::string exportsDir() { return joinPath(appPaths().dataDir, "exports"); }

Result<uint64_t> storeBody(Req& req, const std::string& target, uint64_t limit, const char* what) {
  const Error tooLarge =
      makeError(413, strf("The %s is larger than the limit of %s; nothing was saved.", what, sizeText(limit).c_str()));
  // Refused before a byte is read or a file is touched: the announced length already says it will not fit.
  // The body is then never read: the connection closes after the answer.
  int64_t announced = contentLength(req);
  if (announced >= 0 && static_cast<uint64_t>(announced) > limit) {
    req.closeAfter = true;
    return tooLarge;
  }

  AtomicFile file(target);
  if (auto opened = file.open(); !opened) return opened.failure();
  Status writeFailure;
  uint64_t received = 0;
  // Past the limit, or after a failed write, the rest of the body is still read and dropped: the server
  // library would otherwise take the unread bytes for the next request on the connection, and the client,
  // usually still sending, would see a broken connection instead of the answer.
  BodyState state = streamBody(req, UINT64_MAX, [&](const char* data, size_t len) {
    received += len;
    if (received > limit || !writeFailure.ok()) return true;
    writeFailure = file.write(data, len);
    return true;
  });
  // Every early return below drops `file` uncommitted, which removes the temporary file and leaves the old
  // target as it was.
  if (state == BodyState::cutShort) {
    // The body broke off part-way: the connection cannot carry another request.
    req.closeAfter = true;
    return makeError(400, strf("The %s did not arrive completely, so nothing was saved and any earlier copy is unchanged.", what));
  }
  if (received > limit) return tooLarge;
  if (!writeFailure.ok()) return writeFailure.failure();
  if (auto committed = file.commit(); !committed) return committed.failure();
  return received;
}

void infoRoute(Req&, Response& res) {
  const AppPaths& p = appPaths();
  Json info{{"version", kVersion}, {"dir", p.dataDir},   {"content", p.contentDir}, {"projects", p.projectsDir},
            {"os", osName()},      {"arch", archName()}, {"port", serverPort()}};
  std::vector<std::pair<std::string, std::function<Json()>>> extra;
  {
    std::lock_guard lock(gInfoMutex);
    extra = gInfoFields;
  }
  for (const auto& [key, value] : extra) info[key] = value();
  writeJSON(res, info);
}

void openFolderRoute(Req& req, Response& res) {
  const AppPaths& p = appPaths();
  std::string which = req.query("which");
  std::string folder = p.contentDir;
  if (which == "projects") {
    folder = p.projectsDir;
  } else if (which == "app") {
    folder = p.dataDir;
  } else if (which == "exports") {
    folder = exportsDir();
    if (auto made = makeDirs(folder); !made) logf("WARN %s", made.error().c_str());
  }
  // The page is answered at once; a file manager that cannot be started is only worth a log line.
  if (auto opened = openFolder(folder); !opened) logf("WARN Could not open the folder %s: %s", folder.c_str(), opened.error().c_str());
  writeText(res, "ok");
}
