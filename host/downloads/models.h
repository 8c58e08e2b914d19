#pragma once
// The split-part model families (depth, interpolation), the model status list and the download routes.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/http.h"
#include "downloads/fetch.h"
#include "downloads/site.h"
#include "downloads/splitpart.h"

// One row of "/api/models"; every field is always written.
struct ModelInfo {
  std::string id, name, purpose, license, source, location;
  uint64_t sizeBytes = 0;
  std::string expectSha, gotSha;
  std::string state = "missing";  // "missing", "downloading", "partial", "verified" or "corrupt"
  int percent = 0;
  std::string error;
  bool canDownload = false;
  bool builtin = false;
};
Json toJson(const ModelInfo& m);

struct SplitFamilyDef {
  std::string id;         // "depth", "rife": the route and row name
  SplitModel model;
  std::string errorName;  // "depth model": "ERROR depth model download: "
  std::string name, purpose, license;
  uint64_t readyBytes = 20ull << 20;  // a model file larger than this counts as ready
  uint64_t missingSize = 0;           // the size a missing row shows (0: none)
  bool showsPartial = true;
};

// A family: its fixed description, where its parts come from and its state under its own lock.
class SplitFamily {
 public:
  SplitFamily(SplitFamilyDef def, std::string modelsDir, BaseAddress base, std::string makerHost);
  ~SplitFamily();

  const SplitFamilyDef& def() const { return def_; }
  std::string modelPath() const;
  bool ready() const;
  // The sentence shown while this build cannot download the model; empty when it can.
  std::string unavailable() const;
  // Starts a download unless one runs or the model is ready. An Error when this build cannot download it.
  Status start();
  bool running() const;
  Json status() const;
  ModelInfo info() const;
  // False while a download runs; otherwise deletes the model and its working files.
  bool remove();
  // Waits for a running download to end (tests and shutdown).
  void wait() const;

 private:
  void run();

  SplitFamilyDef def_;
  std::string modelsDir_;
  BaseAddress base_;
  std::string makerHost_;
  mutable std::mutex m_;
  mutable std::condition_variable done_;
  bool running_ = false;
  int percent_ = 0;
  std::string error_;
};

class HubFamily;
class Packs;

struct DownloadsSetup {
  SiteTables tables;
  std::string dataDir;
  uint64_t readyBytes = 20ull << 20;  // tests with small models lower it
};

// Everything the download routes share.
struct Downloads {
  explicit Downloads(const DownloadsSetup& setup);
  ~Downloads();
  std::string dataDir;
  std::string modelsDir;
  std::unique_ptr<SplitFamily> depth, rife;
  std::unique_ptr<HubFamily> sam, sd;
  std::shared_ptr<Packs> packs;
  std::vector<ModelInfo> modelList() const;
};

// The routes with this build's tables and data folder.
void registerDownloads(Router& r);
// The routes over the given tables (tests use tables of their own).
void registerDownloads(Router& r, std::shared_ptr<Downloads> d);
