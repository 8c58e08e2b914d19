#pragma once
// The user's files on disk as the pages see them: the media library (content folder), the project store
// (projects folder), the exports folder, /api/info and opening those folders on the desktop.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

// Adds /api/info, /api/media, /media/, /api/media/upload, /api/projects, /api/project, /api/export/save and
// /api/open-folder.
void registerStore(Router& r);

// Body limits of the three routes that store what the client sends.
inline constexpr uint64_t kUploadLimit = 2147483648ull;  // 2 GiB
inline constexpr uint64_t kProjectLimit = 268435456ull;  // 256 MiB
inline constexpr uint64_t kExportLimit = 41943040ull;    // 40 MiB

// The limit a route applies. Test hook: GLIMMERKIN_TEST_BODY_LIMIT (a byte count) lowers every store limit so
// the tests can pass a limit without sending gigabytes; it is read once and never raises a limit.
uint64_t storeLimit(uint64_t limit);

// The exports folder (created on demand by the routes that write there).
std::string exportsDir();

// Streams the request body into `target` through a temporary file beside it and renames it into place only
// when the whole body arrived within `limit`; the bytes written. A body announced or found to be longer than
// the limit (413), one that breaks off (400, and the connection is closed after the reply) and a failed write
// (500) leave an existing `target` exactly as it was. `what` names the thing for the messages ("project",
// "upload", "export").
Result<uint64_t> storeBody(Req& req, const std::string& target, uint64_t limit, const char* what);

// /api/info names the folders, the system and the port; a feature adds what only it knows (the desktop
// feature adds "browser") when it registers its routes. `value` is asked afresh on every request.
void addInfoField(std::string key, std::function<Json()> value);
// The value of a field a feature added (asked afresh), or null when none added it: how one feature learns
// what another knows without including it (the diagnostics archive names the browser this way).
Json infoField(const std::string& key);

// One file of the media library.
struct MediaItem {
  std::string name;
  std::string kind;  // "image", "video" or "audio"
  uint64_t size = 0;
};

// The lower-cased extension: the text from the last "." of the name, or empty.
std::string extensionOf(std::string_view name);
// "image", "video", "audio" for a listed extension, empty otherwise.
std::string mediaKind(std::string_view name);
// Whether an upload of this name is accepted (a listed kind, less a few the pages cannot play everywhere).
bool uploadAccepted(std::string_view name);
// Listed media files of `dir` in ascending byte order of their names; empty when the folder cannot be read.
std::vector<MediaItem> listMedia(const std::string& dir);
// Project names (files NAME.json) of `dir` in ascending byte order; empty when the folder cannot be read.
std::vector<std::string> listProjects(const std::string& dir);
// The content-folder file a /media/ path names, or empty when the name is refused. `malformed` tells a name
// with folder parts, backslashes or control characters from one that is merely not offered (hidden, empty).
std::string mediaPath(const std::string& contentDir, std::string_view name, bool* malformed = nullptr);

// The file `path` (a name in the content folder) really is, when that is a regular file directly inside the
// content folder; empty for anything else, such as a link that leads out of the folder.
std::string realMediaFile(const std::string& contentDir, const std::string& path);

// Route handlers, each in the file of its concern.
void mediaListRoute(Req& req, Response& res);
void mediaFileRoute(Req& req, Response& res);
void mediaUploadRoute(Req& req, Response& res);
void projectsListRoute(Req& req, Response& res);
void projectRoute(Req& req, Response& res);
void exportSaveRoute(Req& req, Response& res);
void openFolderRoute(Req& req, Response& res);
void infoRoute(Req& req, Response& res);
