// The exports folder: files the pages make for the user to take away (pictures, text, the room kit).
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/store.h"

void exportSaveRoute(Req& req, Response& res) {
  if (req.method() != "POST") return textError(res, 405, "POST only");
  if (!guardOrigin(req, res, Refusal::plain)) return;
  std::string name = safeName(req.query("name"));
  std::string ext = extensionOf(name);
  if (name.empty() || (ext != ".png" && ext != ".jpg" && ext != ".txt")) return textError(res, 400, "bad file name");
  std::string dir = exportsDir();
  if (auto made = makeDirs(dir); !made) return writeError(res, made.failure(), ReplyForm::text);
  std::string path = joinPath(dir, name);
  auto stored = storeBody(req, path, storeLimit(kExportLimit), "export");
  if (!stored) return writeError(res, stored.failure(), ReplyForm::text, strf("WARN Export %s not saved", name.c_str()));
  logf("Exported %s (%llu bytes)", path.c_str(), static_cast<unsigned long long>(*stored));
  writeJSON(res, Json{{"ok", true}, {"file", path}});
}
