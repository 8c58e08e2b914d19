#pragma once
// Resumable model downloads (the outline and picture models): each file of a family fetched into a ".part" that
// a later run resumes with a range request, every file verified once complete, and a marker holding the set
// digest written only when the whole set is verified.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "downloads/fetch.h"
#include "downloads/models.h"
#include "downloads/site.h"

inline constexpr uint64_t kResumeBlock = 1ull << 20;  // the most written between two cancel checks

struct HubFamilyDef {
  std::string id;        // "sam2-tiny": row id and folder under models
  std::string route;     // "sam": /api/sam/...
  std::vector<HubFile> files;
  std::string baseVar;   // GLIMMERKIN_SAM_BASE
  std::string builtInBase;
  std::string hubHost, hubShort;
  uint64_t needBytes = 0;     // free space the download asks for
  double needShownGB = 0;     // as the message shows it
  std::string logName;   // "Outline model"
  std::string word;      // "outline model"
  std::string suffix;    // "... (both files)"
  std::string name, purpose, license, source;
};

// The set digest: SHA-256 of "name:size:digest\n" for every file in table order.
std::string setDigest(const std::vector<HubFile>& files);

// The host rule of the hub families: https to the hub host, its short host or a sub-domain of the short host
// (on a dot boundary); http to exactly 127.0.0.1 only while the family's base override is set.
HostRule hubHostRule(const HubFamilyDef& def, bool loopbackAllowed);

class HubFamily {
 public:
  HubFamily(HubFamilyDef def, std::string modelsDir);
  ~HubFamily();

  const HubFamilyDef& def() const { return def_; }
  std::string folder() const;
  std::string unavailable() const;
  bool verified() const;
  Status start();
  void cancel();
  // False while a download runs; otherwise deletes the family folder.
  bool remove();
  ModelInfo info() const;
  bool running() const;
  void wait() const;

  // Seams for tests: the free-space reading, the pause before an automatic resume, the stall time-out.
  std::function<Result<uint64_t>(const std::string&)> freeSpace;
  std::vector<int> retryDelaysMillis = {5000, 20000, 60000};
  long stallMillis = 60000;

 private:
  struct Fetched {
    Status status;
    bool retry = false;  // the connection dropped: resuming from the part may finish it
  };
  void run();
  Status download();
  Fetched fetchOne(const HubFile& f);
  bool cancelled() const;
  void addProgress(uint64_t n);

  HubFamilyDef def_;
  std::string modelsDir_;
  BaseAddress base_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool running_ = false, cancel_ = false;
  uint64_t progress_ = 0;
  std::string current_, error_;
};
