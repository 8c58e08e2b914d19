// The media library: the content folder's pictures, videos and sound files, listed, served and uploaded.
#include <algorithm>
#include <filesystem>

#include "base/filename.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/restoregate.h"
#include "core/serve.h"
#include "core/store.h"

namespace fs = std::filesystem;

namespace {

struct KindRow {
  const char* ext;
  const char* kind;
  bool upload;
};

// ".ogv" and ".aac" are listed when the user puts them in the folder but not taken as uploads: the pages'
// browser may not play them, and an upload is a promise that it will.
constexpr KindRow kKinds[] = {
    {".jpg", "image", true},  {".jpeg", "image", true}, {".png", "image", true},  {".gif", "image", true},
    {".webp", "image", true}, {".bmp", "image", true},  {".mp4", "video", true},  {".webm", "video", true},
    {".mov", "video", true},  {".m4v", "video", true},  {".ogv", "video", false}, {".mp3", "audio", true},
    {".wav", "audio", true},  {".ogg", "audio", true},  {".m4a", "audio", true},  {".aac", "audio", false},
};

const KindRow* kindRow(std::string_view name) {
  std::string ext = extensionOf(name);
  for (const auto& row : kKinds)
    if (ext == row.ext) return &row;
  return nullptr;
}

}  // namespace

std::string realMediaFile(const std::string& contentDir, const std::string& path) {
  // A link may lead out of the folder (to the settings, to the whole disk): what counts is where it ends.
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return "";
  fs::path base = fs::canonical(contentDir, ec);
  if (ec || real.parent_path() != base || !fs::is_regular_file(real, ec)) return "";
  return real.string();
}

std::string extensionOf(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? "" : toLower(name.substr(dot));
}

std::string mediaKind(std::string_view name) {
  const KindRow* row = kindRow(name);
  return row ? row->kind : "";
}

bool uploadAccepted(std::string_view name) {
  const KindRow* row = kindRow(name);
  return row && row->upload;
}

std::vector<MediaItem> listMedia(const std::string& dir) {
  std::vector<MediaItem> items;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string kind = mediaKind(name);
    // Hidden files are never served by /media/ (see mediaPath), so listing them would offer dead items.
    if (kind.empty() || name[0] == '.') continue;
    std::error_code fe;
    if (it->is_directory(fe) || realMediaFile(dir, it->path().string()).empty()) continue;
    uint64_t size = it->file_size(fe);
    if (fe) continue;  // a dangling link or an entry that vanished meanwhile
    items.push_back({name, kind, size});
  }
  std::sort(items.begin(), items.end(), [](const MediaItem& a, const MediaItem& b) { return a.name < b.name; });
  return items;
}

std::string mediaPath(const std::string& contentDir, std::string_view name, bool* malformed) {
  NameFaults faults = nameFaults(name);
  bool bad = faults.separator || faults.control;
  if (malformed) *malformed = bad;
  if (bad || faults.empty || faults.hidden) return "";
  // With no separators and no leading dot the name cannot leave the folder; the check below keeps that true
  // should the rules above ever be loosened.
  fs::path base = fs::path(contentDir).lexically_normal();
  if (base.has_parent_path() && base.filename().empty()) base = base.parent_path();  // "content/" -> "content"
  fs::path full = (base / std::string(name)).lexically_normal();
  if (full.parent_path() != base) return "";
  return full.string();
}

void mediaListRoute(Req&, Response& res) {
  Json list = Json::array();
  for (const auto& item : listMedia(appPaths().contentDir))
    list.push_back(Json{{"name", item.name}, {"kind", item.kind}, {"size", item.size}});
  writeJSON(res, list);
}

void mediaFileRoute(Req& req, Response& res) {
  // The server has already URL-decoded the path, so an encoded "/" or "\" shows up here as itself.
  std::string_view name = std::string_view(req.path()).substr(std::string_view("/media/").size());
  bool malformed = false;
  std::string path = mediaPath(appPaths().contentDir, name, &malformed);
  if (malformed) return textError(res, 400, "bad name");
  std::string real = path.empty() ? "" : realMediaFile(appPaths().contentDir, path);
  if (real.empty() || !serveFile(req, res, real, contentTypeFor(name))) return textError(res, 404, "not found");
}

void mediaUploadRoute(Req& req, Response& res) {
  std::string name = safeName(req.query("name"));
  if (name.empty()) return textError(res, 400, "bad name");
  if (!uploadAccepted(name)) return textError(res, 415, "that file type is not accepted (images, video and audio only)");
  auto pass = userFolderPass();
  if (!pass) return writeError(res, pass.failure(), ReplyForm::text, strf("WARN Media %s not imported", name.c_str()));
  auto stored = storeBody(req, joinPath(appPaths().contentDir, name), storeLimit(kUploadLimit), "upload");
  if (!stored) return writeError(res, stored.failure(), ReplyForm::text, strf("WARN Media %s not imported", name.c_str()));
  logf("Imported media %s (%llu bytes)", name.c_str(), static_cast<unsigned long long>(*stored));
  writeText(res, "ok");
}
