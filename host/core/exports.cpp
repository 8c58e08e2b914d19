// The exports folder: files the pages make for the user to take away (pictures, text, the room kit).
#include "core/files.h"
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"

void exportSaveRoute(Req& req, Response& res) {
  if (req.method() != "POST") return textError(res, 405, "POST only");
  if (!guardOrigin(req, res, Refusal::plain)) return;
  std::string name = safeName(req.query("name"));
  std::string ext = extensionOf(name);
  if (name.empty() || (ext != ".png" && ext != ".jpg" && ext != ".txt")) return textError(res, 400, "bad file name");
  std::string dir = exportsDir();
  if (auto made = makeDirs(dir); !made) return textError(res, 500, made.error());
  std::string path = joinPath(dir, name);
  Stored stored = storeBody(req, path, storeLimit(kExportLimit), "export");
  if (!stored.ok()) {
    logf("WARN Export %s not saved: %s", name.c_str(), stored.error.c_str());
    return writeStoreFailure(res, stored);
  }
  logf("Exported %s (%llu bytes)", path.c_str(), static_cast<unsigned long long>(stored.bytes));
  writeJSON(res, Json{{"ok", true}, {"file", path}});
}
