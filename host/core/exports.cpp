// The exports folder: files the pages make for the user to take away (pictures, text, the room kit).
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/store.h"

#include <filesystem>
#include <mutex>

namespace {

// With keep=1 a save never replaces an earlier export: the first free name of NAME, NAME-2, NAME-3 ... is used.
// The lock is held from the choice of the name until the file is in place, so two saves at once cannot both
// take the same free name.
std::mutex keepLock;

std::string freeName(const std::string& dir, const std::string& name, const std::string& ext) {
  std::string stem = name.substr(0, name.size() - ext.size());
  std::error_code ec;
  std::string candidate = name;
  for (int n = 2; std::filesystem::exists(joinPath(dir, candidate), ec) && n < 10000; ++n) {
    candidate = stem + "-" + std::to_string(n) + ext;
  }
  return candidate;
}

}  // namespace

void exportSaveRoute(Req& req, Response& res) {
  std::string name = safeName(req.query("name"));
  std::string ext = extensionOf(name);
  if (name.empty() || (ext != ".png" && ext != ".jpg" && ext != ".txt")) return textError(res, 400, "bad file name");
  std::string dir = exportsDir();
  if (auto made = makeDirs(dir); !made) return writeError(res, made.failure(), ReplyForm::text);
  std::unique_lock<std::mutex> held;
  if (req.flag("keep")) {
    held = std::unique_lock<std::mutex>(keepLock);
    name = freeName(dir, name, ext);
  }
  std::string path = joinPath(dir, name);
  auto stored = storeBody(req, path, storeLimit(kExportLimit), "export");
  if (!stored) return writeError(res, stored.failure(), ReplyForm::text, strf("WARN Export %s not saved", name.c_str()));
  logf("Exported %s (%llu bytes)", path.c_str(), static_cast<unsigned long long>(*stored));
  writeJSON(res, Json{{"ok", true}, {"file", path}, {"name", name}});
}
