#pragma once
// One row of the model list ("/api/models") as the pages read it.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/site.h"

// Every field is always written.
struct ModelInfo {
  std::string id, name, purpose, license, source, location;
  uint64_t sizeBytes = 0;
  std::string expectSha, gotSha;
  std::string state = "missing";  // "missing", "downloading", "partial", "verified" or "corrupt"
  int percent = 0;
  std::string error;
  bool canDownload = false;
  bool builtin = false;
  // The licence the files are shared under: its name, where its text is, whether it is open, and whether the
  // user accepted it for this row (a closed licence must be accepted before a download or an added file).
  Licence licence;
  bool consent = false;
  // The files "Add from a file" takes for this row (empty when it takes none).
  std::vector<HubFile> files;
  // What the machine needs to run the model: "" (nothing special) or "webgpu-f16" (WebGPU with 16-bit shaders).
  std::string needs;
};

nlohmann::json toJson(const ModelInfo& m);
