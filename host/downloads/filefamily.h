#pragma once
// A model that is one file in the models folder (the surface, depth and interpolation models): fetched either as
// the maker's split parts (joined, unpacked and verified) or as one pinned file of the model hub (resumable, like
// the outline and picture models), then served to the pages from there.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "core/fetch.h"
#include "core/http.h"
#include "core/site.h"
#include "downloads/consent.h"
#include "downloads/modelinfo.h"
#include "downloads/splitpart.h"

struct FileFamilyDef {
  std::string id;  // "depth", "rife", "seg": the route and row name
  // kind makerParts: `model` holds the parts and the file name; kind hub: `file` is the pinned file, `model.file`
  // its name in the models folder.
  SourceKind kind = SourceKind::none;
  SplitModel model;
  HubFile file;
  std::string hubBase;        // the pinned address of the file's repository (kind hub)
  std::string sourceProblem;  // why the table's source cannot be used ("" when it can)
  std::string hubHost;        // "huggingface.co"
  std::vector<std::string> hosts;  // where a hub download and its redirects may go
  std::string errorName;  // "depth model": "ERROR depth model download: "
  std::string name, purpose, license, source;
  Licence licence;
  uint64_t readyBytes = 20ull << 20;  // split parts: a model file larger than this counts as ready
  uint64_t missingSize = 0;           // split parts: the size a missing row shows (0: none)
  bool showsPartial = true;           // split parts: interrupted working files make the row "partial"
  std::string needs;
};

class FileFamily {
 public:
  // `base` is where the parts or the file come from (the table's address, or a loopback override).
  FileFamily(FileFamilyDef def, std::string modelsDir, BaseAddress base, std::string makerHost,
             std::shared_ptr<ConsentStore> consent = nullptr);
  ~FileFamily();

  const FileFamilyDef& def() const { return def_; }
  std::string modelPath() const;
  // Split parts: the file exists and is larger than the ready size. Hub: it has exactly the pinned size (it only
  // ever lands there verified; the list hashes it again).
  bool ready() const;
  // The sentence shown while this build cannot download the model; empty when it can.
  std::string unavailable() const;
  // Starts a download unless one runs or the model is ready. An Error when this build cannot download it or its
  // licence still needs the user's consent.
  Status start();
  bool running() const;
  Json status() const;
  ModelInfo info() const;
  // False while a download runs or a file is being added; otherwise deletes the model and its working files.
  bool remove();
  // "Add from a file" (hub rows): the request body is the model file; it is kept only when it is the pinned one.
  Status addFile(Req& req, const std::string& named);
  // Waits for a running download to end (tests and shutdown).
  void wait() const;

  // Seams for tests of the hub kind: the pause before an automatic resume and the stall time-out.
  std::vector<int> retryDelaysMillis = {5000, 20000, 60000};
  long stallMillis = 60000;

 private:
  void run();
  Status fetchHub();

  FileFamilyDef def_;
  std::string modelsDir_;
  BaseAddress base_;
  std::string makerHost_;
  std::shared_ptr<ConsentStore> consent_;
  mutable std::mutex m_;
  mutable std::condition_variable done_;
  bool running_ = false, cancel_ = false, adding_ = false;
  int percent_ = 0;
  uint64_t progress_ = 0;
  std::string error_;
};
