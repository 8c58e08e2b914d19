// The project store: one file NAME.json per project in the projects folder, kept byte for byte as the
// control window sent it.
#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/restoregate.h"
#include "core/serve.h"
#include "core/store.h"

namespace fs = std::filesystem;

std::vector<std::string> listProjects(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (!endsWith(file, ".json")) continue;
    std::string name = file.substr(0, file.size() - 5);
    // Only names /api/project can open: a folder, or a hidden or empty name, would be a dead entry.
    std::error_code fe;
    if (name.empty() || safeName(name) != name || it->is_directory(fe)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void projectsListRoute(Req&, Response& res) { writeJSON(res, listProjects(appPaths().projectsDir)); }

void projectRoute(Req& req, Response& res) {
  std::string name = safeName(req.query("name"));
  if (name.empty()) return textError(res, 400, "bad name");
  std::string path = joinPath(appPaths().projectsDir, name + ".json");
  if (req.method() == "POST") {
    auto pass = userFolderPass();
    if (!pass) return writeError(res, pass.failure(), ReplyForm::text, strf("WARN Project %s not saved", name.c_str()));
    // The control window saves its working copy "_autosave" shortly after every edit and loads it at the next
    // start: the old copy is only replaced by a complete new one.
    auto stored = storeBody(req, path, storeLimit(kProjectLimit), "project");
    if (!stored) return writeError(res, stored.failure(), ReplyForm::text, strf("WARN Project %s not saved", name.c_str()));
    logf("Saved project %s (%llu bytes)", name.c_str(), static_cast<unsigned long long>(*stored));
    return writeText(res, "ok");
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || !serveFile(req, res, path, "application/json")) return textError(res, 404, "not found");
}
