// Carrying the user's data to an installed copy's data folder without ever overwriting anything there.
#include <filesystem>

#include "base/text.h"
#include "maintenance/install.h"
#include "platform/dirhandle.h"

namespace fs = std::filesystem;

namespace {

struct Copier {
  int copied = 0;

  // One file: under a fresh name first, then renamed only while the name is still free, so a copy cut short by
  // a kill is never taken for a whole file and a file that appeared meanwhile is kept.
  Status copyFile(const std::string& from, const DirHandle& to, const std::string& name) {
    if (to.info(name).exists) return {};
    auto in = openReadNoFollow(from);
    if (!in) return {};  // vanished, a link or unreadable: skipped, as the originals stay where they are
    auto out = to.create(name, 0644);
    if (!out) return out.failure();
    if (auto c = (*out)->copyFrom(**in); !c) return c.failure();
    if (auto f = (*out)->finish(); !f) return f;
    bool exists = false;
    if (auto r = to.renameNoReplace((*out)->tempName(), name, &exists); !r) return exists ? Status() : r;
    (*out)->release();
    ++copied;
    return {};
  }

  Status copyTree(const fs::path& from, const DirHandle& to) {
    to.sweepTemps();
    std::error_code ec;
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      auto st = it->symlink_status(ec);
      if (ec) continue;
      if (fs::is_directory(st)) {
        auto sub = to.child(name, true);
        if (!sub) continue;  // a link or a file stands there in the target: left alone
        if (auto s = copyTree(it->path(), *sub); !s) return s;
      } else if (fs::is_regular_file(st)) {
        if (auto s = copyFile(it->path().string(), to, name); !s) return s;
      }
    }
    return {};
  }
};

std::string resolved(const std::string& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  return ec ? p : r.string();
}

}  // namespace

const std::vector<std::string>& carriedItems() {
  static const std::vector<std::string> items = {"content", "projects", "models", "packs",
                                                 "exports", "backups",  "settings.json", "safemode.json"};
  return items;
}

Result<int> migrateData(const std::string& source, const std::string& target) {
  if (resolved(source) == resolved(target)) return 0;
  auto to = DirHandle::open(target, true);
  if (!to) return makeError("could not copy your data to " + target + ": " + to.error());
  Copier c;
  to->sweepTemps();
  for (const auto& item : carriedItems()) {
    fs::path from = fs::path(source) / item;
    std::error_code ec;
    auto st = fs::symlink_status(from, ec);
    if (ec) continue;
    Status done;
    if (fs::is_directory(st)) {
      auto sub = to->child(item, true);
      if (!sub) continue;
      done = c.copyTree(from, *sub);
    } else if (fs::is_regular_file(st)) {
      done = c.copyFile(from.string(), *to, item);
    }
    if (!done) return makeError("could not copy your data to " + target + ": " + done.error());
  }
  return c.copied;
}
