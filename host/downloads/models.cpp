#include "downloads/models.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "core/app.h"
#include "core/assets.h"
#include "core/bundle.h"
#include "core/diagsources.h"
#include "base/files.h"
#include "base/log.h"
#include "core/serve.h"
#include "core/tasks.h"
#include "base/text.h"
#include "downloads/digest.h"
#include "downloads/packs.h"
#include "downloads/resumable.h"

namespace fs = std::filesystem;

namespace {

uint64_t sizeOf(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string httpDate(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return "";
  auto sys = std::chrono::file_clock::to_sys(t);
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

ModelInfo segInfo() {
  ModelInfo m;
  m.id = "seg";
  m.name = "SegFormer-B0 (ADE20K): finds walls, windows, doors, furniture";
  m.purpose = "Room object detection";
  m.license = "NVIDIA SegFormer, ADE20K-trained (see README)";
  m.source = "built into the program";
  m.location = "inside the glimmerkin program";
  m.builtin = true;
  if (!bundleFile("embedgz/seg-b0q.onnx.bz2")) {
    m.error = "This build of Glimmerkin does not include the surface model.";
    return m;
  }
  auto bytes = embBz("seg-b0q.onnx.bz2");
  if (!bytes) {
    m.error = bytes.error();
    return m;
  }
  m.state = "verified";
  m.percent = 100;
  m.sizeBytes = (*bytes)->size();
  m.gotSha = sha256Hex(**bytes);
  return m;
}

}  // namespace

Json toJson(const ModelInfo& m) {
  return Json{{"id", m.id},           {"name", m.name},         {"purpose", m.purpose},
              {"license", m.license}, {"source", m.source},     {"location", m.location},
              {"sizeBytes", m.sizeBytes}, {"expectSha", m.expectSha}, {"gotSha", m.gotSha},
              {"state", m.state},     {"percent", m.percent},   {"error", m.error},
              {"canDownload", m.canDownload}, {"builtin", m.builtin}};
}

SplitFamily::SplitFamily(SplitFamilyDef def, std::string modelsDir, BaseAddress base, std::string makerHost)
    : def_(std::move(def)), modelsDir_(std::move(modelsDir)), base_(std::move(base)), makerHost_(std::move(makerHost)) {}

SplitFamily::~SplitFamily() { wait(); }

std::string SplitFamily::modelPath() const { return joinPath(modelsDir_, def_.model.file); }

bool SplitFamily::ready() const { return sizeOf(modelPath()) > def_.readyBytes; }

std::string SplitFamily::unavailable() const {
  if (digestsComplete(def_.model.digests)) return "";
  return "The " + def_.errorName +
         " is not available in this build: its SHA-256 checksums are not part of it, so a download could not be "
         "verified.";
}

Status SplitFamily::start() {
  // Refused before any request: what was fetched could never be verified.
  if (auto why = unavailable(); !why.empty()) return makeError(why);
  {
    std::lock_guard lock(m_);
    if (running_ || ready()) return Status::success();
    running_ = true;
    percent_ = 0;
    error_.clear();
  }
  startTask(def_.id + " download", [this] { run(); });
  return Status::success();
}

void SplitFamily::run() {
  auto t0 = std::chrono::steady_clock::now();
  SplitJob job;
  job.modelsDir = modelsDir_;
  job.base = base_.url;
  job.policy.hostRule = makerHostRule(makerHost_, base_.overridden);
  job.policy.maxRedirects = 4;
  job.policy.timeoutSeconds = 600;
  job.progress = [this](int p) {
    std::lock_guard lock(m_);
    percent_ = p;
  };
  Status s = splitDownload(def_.model, job);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::lock_guard lock(m_);
  running_ = false;
  if (!s) {
    error_ = s.error();
    logf("ERROR %s download: %s", def_.errorName.c_str(), escapeLogText(s.error()).c_str());
  } else {
    percent_ = 100;
    logf("%s ready in %.0fs", def_.model.logName.c_str(), secs);
  }
  done_.notify_all();
}

bool SplitFamily::running() const {
  std::lock_guard lock(m_);
  return running_;
}

void SplitFamily::wait() const {
  std::unique_lock lock(m_);
  done_.wait(lock, [this] { return !running_; });
}

Json SplitFamily::status() const {
  std::lock_guard lock(m_);
  return Json{{"ready", ready()}, {"running", running_}, {"percent", percent_}, {"error", error_}};
}

ModelInfo SplitFamily::info() const {
  ModelInfo m;
  m.id = def_.id;
  m.name = def_.name;
  m.purpose = def_.purpose;
  m.license = def_.license;
  m.source = base_.url + " (one time, button)";
  m.location = modelPath();
  m.expectSha = def_.model.digests.modelSha;
  m.canDownload = unavailable().empty();
  bool running;
  {
    std::lock_guard lock(m_);
    running = running_;
    m.percent = percent_;
    m.error = error_;
  }
  if (running) {
    m.state = "downloading";
    return m;
  }
  // Hashed outside the lock: the list must not hold up a download's progress.
  auto got = fileSHA(modelPath());
  if (!got) {
    m.state = "missing";
    m.sizeBytes = def_.missingSize;
    if (def_.showsPartial) {
      uint64_t gz = sizeOf(modelPath() + ".gz.tmp"), tmp = sizeOf(modelPath() + ".tmp");
      if (gz > 0 || tmp > 0) {
        m.state = "partial";
        m.sizeBytes = gz > 0 ? gz : tmp;
        m.error = "An interrupted download was found. Use Download to finish.";
      }
    }
  } else if (!m.expectSha.empty() && got->sha == m.expectSha) {
    m.state = "verified";
    m.gotSha = got->sha;
    m.sizeBytes = got->bytes;
    m.percent = 100;
  } else {
    m.state = "corrupt";
    m.gotSha = got->sha;
    m.sizeBytes = got->bytes;
    m.error = "File does not match the expected SHA-256. Use Re-download.";
  }
  if (!m.canDownload && m.state != "verified" && m.error.empty()) m.error = unavailable();
  return m;
}

bool SplitFamily::remove() {
  std::lock_guard lock(m_);
  if (running_) return false;
  // Under the lock, so no download can start half-way through; a reader of the file keeps its open copy.
  removeFile(modelPath());
  removeFile(modelPath() + ".tmp");
  removeFile(modelPath() + ".gz.tmp");
  percent_ = 0;
  error_.clear();
  return true;
}

Downloads::Downloads(const DownloadsSetup& setup) : dataDir(setup.dataDir), modelsDir(joinPath(setup.dataDir, "models")) {
  const SiteTables& t = setup.tables;
  BaseAddress base = chooseBase(t.modelsBase, "GLIMMERKIN_DEPTH_BASE", t.makerHost);
  if (base.overridden) logf("NOTE model downloads come from %s", base.url.c_str());

  SplitFamilyDef d;
  d.id = "depth";
  d.model = {"depth-small-q8.onnx", t.depth, 83886080, "Depth model"};
  d.errorName = "depth model";
  d.name = "Depth Anything V2 Small (int8)";
  d.purpose = "Finds real room corners from depth";
  d.license = "Apache-2.0";
  d.readyBytes = setup.readyBytes;
  depth = std::make_unique<SplitFamily>(d, modelsDir, base, t.makerHost);

  SplitFamilyDef f;
  f.id = "rife";
  f.model = {"rife-fp32.onnx", t.rife, 62914560, "Interpolation model"};
  f.errorName = "interpolation model";
  f.name = "RIFE frame interpolation (fp32)";
  f.purpose = "Smooth and slow-motion for videos (makes the in-between frames)";
  f.license = "MIT (RIFE by Megvii Research, from its ONNX export of the Practical-RIFE model)";
  f.readyBytes = setup.readyBytes;
  f.missingSize = 21604631;
  f.showsPartial = false;
  rife = std::make_unique<SplitFamily>(f, modelsDir, base, t.makerHost);

  HubFamilyDef o;
  o.id = "sam2-tiny";
  o.route = "sam";
  o.files = t.sam;
  o.baseVar = "GLIMMERKIN_SAM_BASE";
  o.builtInBase = t.samBase;
  o.hubHost = t.hubHost;
  o.hubShort = t.hubShort;
  o.needBytes = 419430400;
  o.needShownGB = 0.4;
  o.logName = "Outline model";
  o.word = "outline model";
  o.suffix = "... (both files)";
  o.name = "SAM 2 tiny: true object outlines (optional, runs on your graphics card or CPU)";
  o.purpose = "High-precision outlines: given a box around an object (from Gemini) it cuts out the exact outline, so "
              "mirrors, frames and furniture get their real shape. Uses about 1-2 GB of graphics memory while it runs, "
              "then frees it";
  o.license = "Apache-2.0 (Meta SAM 2, ONNX export by SharpAI)";
  o.source = "https://" + t.hubHost + "/SharpAI/sam2-hiera-tiny-onnx (one time, button, pinned to one commit)";
  sam = std::make_unique<HubFamily>(o, modelsDir);

  HubFamilyDef p;
  p.id = "sd-turbo";
  p.route = "sd";
  p.files = t.sd;
  p.baseVar = "GLIMMERKIN_SD_BASE";
  p.builtInBase = t.sdBase;
  p.hubHost = t.hubHost;
  p.hubShort = t.hubShort;
  p.needBytes = 3670016000;
  p.needShownGB = 3.7;
  p.logName = "Picture model";
  p.word = "picture model";
  p.suffix = "... (all 5 files)";
  p.name = "SD-Turbo picture generator (runs on your graphics card)";
  p.purpose = "Generate pictures: type what you want and it draws it on your own GPU, free and private (512x512, "
              "about one step). Needs WebGPU with fp16 and about 3 GB of free GPU memory";
  p.license = "Stability AI Non-Commercial Research Community License: personal, non-commercial use only (no selling "
              "prints or paid shows with it)";
  p.source = "https://" + t.hubHost + "/schmuell/sd-turbo-ort-web (one time, button, pinned to one commit)";
  sd = std::make_unique<HubFamily>(p, modelsDir);

  BaseAddress packBase = chooseBase(t.packsBase, "GLIMMERKIN_PACK_BASE", t.makerHost);
  if (packBase.overridden) logf("NOTE picture packs come from %s", packBase.url.c_str());
  packs = std::make_shared<Packs>(t.packs, joinPath(setup.dataDir, "packs"), packBase, t.makerHost);
}

Downloads::~Downloads() = default;

std::vector<ModelInfo> Downloads::modelList() const {
  std::vector<ModelInfo> rows = {segInfo(), depth->info(), rife->info(), sd->info(), sam->info()};
  for (auto& p : packs->packInfos()) rows.push_back(std::move(p));
  return rows;
}

namespace {

void splitRoutes(Router& r, std::shared_ptr<Downloads> d, SplitFamily* fam) {
  const std::string id = fam->def().id;
  r.get("/api/" + id + "/status", ReplyForm::json, [d, fam](Req&, Response& res) { writeJSON(res, fam->status()); });
  r.post("/api/" + id + "/download", ReplyForm::json, Refusal::json, [d, fam](Req&, Response& res) {
    if (Status s = fam->start(); !s) return writeError(res, s.failure(), ReplyForm::json);
    writeOk(res);
  });
  r.get("/models/" + fam->def().model.file, ReplyForm::text, [d, fam](Req& req, Response& res) {
    const std::string path = fam->modelPath();
    if (!fam->ready() || !serveFile(req, res, path, "application/octet-stream")) {
      textError(res, 404, "404 page not found");
      return;
    }
    if (auto date = httpDate(path); !date.empty()) setHeader(res, "Last-Modified", date);
  });
}

void hubRoutes(Router& r, std::shared_ptr<Downloads> d, HubFamily* fam) {
  const std::string api = "/api/" + fam->def().route;
  r.post(api + "/download", ReplyForm::json, Refusal::json, [d, fam](Req&, Response& res) {
    if (Status s = fam->start(); !s) return writeError(res, s.failure(), ReplyForm::json);
    writeOk(res);
  });
  r.post(api + "/cancel", ReplyForm::json, Refusal::json, [d, fam](Req&, Response& res) {
    fam->cancel();
    writeOk(res);
  });
  r.post(api + "/remove", ReplyForm::json, Refusal::json, [d, fam](Req&, Response& res) {
    if (!fam->remove()) return writeJSONError(res, 409, "a download is running; cancel it first");
    writeOk(res);
  });
  const std::string prefix = "/models/" + fam->def().id + "/";
  r.get(prefix, ReplyForm::text, [d, fam, prefix](Req& req, Response& res) {
    // Only a listed name of a verified family: the decoded path is compared whole, so nothing else in or
    // outside the folder can be named.
    const std::string name = req.path().substr(prefix.size());
    bool listed = false;
    for (const auto& f : fam->def().files) listed = listed || f.name == name;
    const std::string path = joinPath(fam->folder(), name);
    if (!listed || !fam->verified() || !serveFile(req, res, path, contentTypeFor(name))) {
      textError(res, 404, "404 page not found");
      return;
    }
    setHeader(res, "Cache-Control", "no-store");
  });
}

}  // namespace

void registerDownloads(Router& r, std::shared_ptr<Downloads> d) {
  // The diagnostics archive lists the rows the models panel shows. The hold is weak: tables a test made end
  // with the test.
  setModelStatusSource([weak = std::weak_ptr<Downloads>(d)] {
    Json rows = Json::array();
    if (auto held = weak.lock())
      for (const auto& m : held->modelList())
        rows.push_back(Json{{"bytes", m.sizeBytes}, {"error", m.error}, {"id", m.id},
                            {"name", m.name},       {"sha", m.gotSha},  {"state", m.state}});
    return rows;
  });
  splitRoutes(r, d, d->depth.get());
  r.get("/api/models", ReplyForm::json, [d](Req&, Response& res) {
    Json rows = Json::array();
    for (const auto& m : d->modelList()) rows.push_back(toJson(m));
    writeJSON(res, Json{{"models", rows}, {"dataDir", d->dataDir}});
  });
  r.post("/api/models/remove", ReplyForm::json, Refusal::bare, [d](Req& req, Response& res) {
    const std::string id = req.query("id");
    if (id == "rife") {
      if (!d->rife->remove()) return writeJSONError(res, 409, "a download is running");
      return writeOk(res);
    }
    if (id == "depth" && d->depth->remove()) return writeOk(res);
    writeJSONError(res, 409, "Nothing to remove, or a download is running");
  });
  registerPacks(r, d->packs);
  hubRoutes(r, d, d->sd.get());
  hubRoutes(r, d, d->sam.get());
  splitRoutes(r, d, d->rife.get());
}

void registerDownloads(Router& r) {
  static auto d = std::make_shared<Downloads>(DownloadsSetup{siteTables(), appPaths().dataDir});
  registerDownloads(r, d);
}
