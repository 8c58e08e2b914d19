#pragma once
// The model status list, the model download routes and what they share: the single-file models (surface,
// depth, interpolation), the outline and picture model folders, the picture packs and the licence answers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fetch.h"
#include "core/http.h"
#include "core/site.h"
#include "downloads/consent.h"
#include "downloads/filefamily.h"
#include "downloads/modelinfo.h"

class HubFamily;
class Packs;

struct DownloadsSetup {
  SiteTables tables;
  std::string dataDir;
  uint64_t readyBytes = 20ull << 20;  // split-part models: tests with small models lower it
  // Whether the program carries the surface model itself; nullopt asks the bundle.
  std::optional<bool> segEmbedded = std::nullopt;
};

// Everything the download routes share.
struct Downloads {
  explicit Downloads(const DownloadsSetup& setup);
  ~Downloads();
  std::string dataDir;
  std::string modelsDir;
  bool segEmbedded = false;
  std::shared_ptr<ConsentStore> consent;
  std::unique_ptr<FileFamily> seg, depth, rife;
  std::unique_ptr<HubFamily> sam, sd;
  std::shared_ptr<Packs> packs;
  std::vector<ModelInfo> modelList() const;
  // The licence of a row of the list ("seg", "sd-turbo", ...); nullptr for an id without one.
  const Licence* licenceOf(const std::string& id) const;
};

// The routes with this build's tables and data folder.
void registerDownloads(Router& r);
// The routes over the given tables (tests use tables of their own).
void registerDownloads(Router& r, std::shared_ptr<Downloads> d);
