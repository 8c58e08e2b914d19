#pragma once
// Split-part model downloads: the parts of one gzip file fetched in order, each verified, joined, unpacked,
// verified again and only then moved into the place the pages load the model from.
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "core/fetch.h"
#include "core/site.h"

inline constexpr uint64_t kPartLimit = 16ull << 20;  // 16 MiB: the most one part may hold

struct SplitModel {
  std::string file;           // "depth-small-q8.onnx", in the models folder
  SplitDigests digests;
  uint64_t unpackedLimit = 0;  // the unpacked model is read up to this many bytes
  std::string logName;        // "Depth model"
};

// True when every digest of the set is filled in (a download could be verified).
bool digestsComplete(const SplitDigests& d);

struct SplitJob {
  std::string modelsDir;
  std::string base;    // address of the parts, ending in "/"
  FetchPolicy policy;  // host rule, redirects, time-out
  std::function<void(int percent)> progress;
};

// Runs the whole download. On failure nothing but an already verified model is left: the joined file is always
// deleted and the unpacked file too, unless it was verified and renamed into place.
Status splitDownload(const SplitModel& model, const SplitJob& job);
