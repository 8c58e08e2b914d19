#pragma once
// Picture packs: a zip archive from the maker's site, verified part by part and whole, unpacked under strict
// entry rules into a working folder and swapped into place only when everything passed.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "core/fetch.h"
#include "core/http.h"
#include "core/site.h"
#include "downloads/modelinfo.h"

inline constexpr uint64_t kPackFileLimit = 60ull << 20;    // one file in the archive
inline constexpr uint64_t kPackTotalLimit = 500ull << 20;  // all files together

class Packs {
 public:
  Packs(std::vector<PackEntry> table, std::string packsDir, BaseAddress base, std::string makerHost);
  ~Packs();

  const PackEntry* find(const std::string& id) const;
  bool packInstalled(const PackEntry& p) const;
  std::string unavailable(const PackEntry& p) const;
  // "unknown pack", a build without digests, or started (also when it already runs).
  Status startPackDownload(const std::string& id);
  // "unknown pack" or "a download is running"; otherwise deletes the pack and its working folder.
  Status remove(const std::string& id);
  std::vector<ModelInfo> packInfos() const;
  Json list() const;
  const std::string& dir() const { return dir_; }
  void waitAll() const;

  // The pack download itself (run by start on a background task).
  Status packDownload(const PackEntry& p, const std::function<void(int)>& pct);
  // Seam for tests: the rename that moves folders into place.
  std::function<std::error_code(const std::string& from, const std::string& to)> renamer;

 private:
  struct State {
    bool running = false;
    int pct = 0;
    std::string err;
  };
  std::vector<PackEntry> table_;
  std::string dir_;
  BaseAddress base_;
  std::string makerHost_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::map<std::string, State> states_;
};

void registerPacks(Router& r, std::shared_ptr<Packs> packs);
