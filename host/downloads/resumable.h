#pragma once
// Resumable downloads: a file fetched into a ".part" that a later run resumes with a range request, verified
// against its exact size and digest once complete, and renamed into place only then. The outline and picture
// models are folders of such files with a marker holding the set digest, written only when the whole set is
// verified; the single-file models use the same fetch (downloads/filefamily.h).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/fetch.h"
#include "core/http.h"
#include "core/site.h"
#include "downloads/consent.h"
#include "downloads/modelinfo.h"

inline constexpr uint64_t kResumeBlock = 1ull << 20;  // the most written between two cancel checks

// What one resumable fetch needs from the download it is part of.
struct ResumeJob {
  FetchPolicy policy;   // host rule, redirects, stall time (no overall time-out: the cancel flag stops it)
  std::string logName;  // "Outline model"
  std::function<bool()> cancelled;
  std::function<void(uint64_t bytes)> progress;       // bytes accounted: the offset resumed from, then each block
  std::function<void(const std::string& name)> current;  // the file being fetched
  std::vector<int> retryDelaysMillis;                 // pauses before resuming by itself after a dropped connection
  std::function<bool(int millis)> pause;              // waits that long; true when cancelled meanwhile
};

// Fetches `url` into `finalPath` + ".part", resuming the part on disk, and renames it to `finalPath` once its size
// and digest are those of `f`. A file already at `finalPath` with that digest is kept and counted; one that
// differs is deleted first. A dropped connection is resumed by itself after the job's pauses.
Status fetchResumable(const HubFile& f, const std::string& url, const std::string& finalPath, const ResumeJob& job);

// True when `host` is one of `hosts` (see HubSource::hosts: ".x" stands for any host below x, on a dot boundary).
bool hostAllowed(const std::vector<std::string>& hosts, const std::string& host);

struct HubFamilyDef {
  std::string id;     // "sam2-tiny": row id and folder under models
  std::string route;  // "sam": /api/sam/...
  std::vector<HubFile> files;
  std::string baseVar;      // GLIMMERKIN_SAM_BASE
  std::string builtInBase;  // the pinned address; empty when the table's source cannot be used
  std::string sourceProblem;  // why it cannot ("" when it can)
  std::string hubHost;        // "huggingface.co": named in the refusal
  std::vector<std::string> hosts;  // where its downloads and their redirects may go
  uint64_t needBytes = 0;     // free space the download asks for
  double needShownGB = 0;     // as the message shows it
  std::string logName;   // "Outline model"
  std::string word;      // "outline model"
  std::string suffix;    // "... (both files)"
  std::string name, purpose, license, source;
  Licence licence;
  std::string needs;     // what the machine needs to run it ("" for nothing special)
};

// The set digest: SHA-256 of "name:size:digest\n" for every file in table order.
std::string setDigest(const std::vector<HubFile>& files);

// The host rule of the hub downloads: https to a host the row allows; http to exactly 127.0.0.1 only while the
// row's base override is set. The refusal names the hub host.
HostRule hubHostRule(const HubFamilyDef& def, bool loopbackAllowed);
HostRule hubHostRule(const std::vector<std::string>& hosts, const std::string& hubHost, const std::string& word,
                     bool loopbackAllowed);

class HubFamily {
 public:
  HubFamily(HubFamilyDef def, std::string modelsDir, std::shared_ptr<ConsentStore> consent = nullptr);
  ~HubFamily();

  const HubFamilyDef& def() const { return def_; }
  std::string folder() const;
  std::string unavailable() const;
  bool verified() const;
  // Refused when the build cannot verify it, the licence still needs the user's consent, or a file is being
  // added; otherwise starts the download unless it runs.
  Status start();
  void cancel();
  // False while a download runs or a file is being added; otherwise deletes the family folder.
  bool remove();
  // "Add from a file": the request body is the file named `named` (or the one the body's size picks); it is
  // kept only when its size and digest are those of the table, and the set is marked verified once complete.
  Status addFile(Req& req, const std::string& named);
  ModelInfo info() const;
  bool running() const;
  void wait() const;

  // Seams for tests: the free-space reading, the pause before an automatic resume, the stall time-out.
  std::function<Result<uint64_t>(const std::string&)> freeSpace;
  std::vector<int> retryDelaysMillis = {5000, 20000, 60000};
  long stallMillis = 60000;

 private:
  void run();
  Status download();
  bool cancelled() const;
  void addProgress(uint64_t n);
  // The marker is written when every file of the set is on disk with its digest.
  Status markIfComplete();

  HubFamilyDef def_;
  std::string modelsDir_;
  std::shared_ptr<ConsentStore> consent_;
  BaseAddress base_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool running_ = false, cancel_ = false, adding_ = false;
  uint64_t progress_ = 0;
  std::string current_, error_;
};
