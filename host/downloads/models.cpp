/*
 * Builds the program's models from the site tables and registers their HTTP routes. The Downloads
 * constructor turns the three single-file rows into FileFamily definitions through fileDef, and
 * the two multi-file hub rows into HubFamily definitions through hubDef. It also chooses where
 * each model comes from, and shares one ConsentStore among them all. Each route lambda captures
 * the shared Downloads, so it lives as long as any route does. When the program carries the
 * surface model itself, that row replaces the downloaded one in the list, the routes, removal and
 * adding.
 */
#include "downloads/models.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/assets.h"
#include "core/bundle.h"
#include "core/diagsources.h"
#include "core/digest.h"
#include "core/quote.h"
#include "core/serve.h"
#include "core/tasks.h"
#include "downloads/addfile.h"
#include "downloads/packs.h"
#include "downloads/resumable.h"

namespace fs = std::filesystem;

namespace {

const char* kSegBundle = "embedgz/seg-b0q.onnx.bz2";

// Converts the file clock to system time, truncates it to whole seconds and formats it in UTC, as
// HTTP dates require. An unreadable time gives an empty string, which the caller skips.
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

const char* kSegName = "SegFormer-B0 (ADE20K): finds walls, windows, doors, furniture";
const char* kSegPurpose = "Room object detection";
const char* kSegLicense = "NVIDIA SegFormer licence, ADE20K-trained: personal, non-commercial use only";

// The row of a surface model the program carries itself.
ModelInfo segBuiltinInfo(const Licence& licence) {
  // The state stays "missing", with the error shown, when the carried bytes cannot be read.
  // Otherwise the row is verified, with the size and digest of those bytes.
  ModelInfo m;
  m.id = "seg";
  m.name = kSegName;
  m.purpose = kSegPurpose;
  m.license = kSegLicense;
  m.licence = licence;
  m.source = "built into the program";
  m.location = "inside the glimmerkin program";
  m.builtin = true;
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

std::string pinnedSource(const SiteTables& t, const ModelRow& row) {
  return "https://" + t.hubHost + "/" + row.hub.repo + " (one time, button, pinned to one commit)";
}

// A single-file model from its table row: the maker's parts, or the one pinned hub file kept under `file`.
// `baseVar` may replace where it comes from with a server on this machine (tests).
struct FileRowSetup {
  std::string file, logName, errorName, baseVar;
  uint64_t unpackedLimit = 0;
};

// Fills the definition and writes the chosen base into *base for the caller to use. A hub row
// whose table lists zero files or more than one, or whose address cannot be formed, gets a
// sourceProblem that unavailable reports. chooseBase is still called in that case, with an empty
// address.
FileFamilyDef fileDef(const SiteTables& t, const ModelRow& row, const FileRowSetup& s, BaseAddress* base) {
  FileFamilyDef d;
  d.id = row.id;
  d.kind = row.kind;
  d.model = {s.file, row.parts, s.unpackedLimit, s.logName};
  d.errorName = s.errorName;
  d.licence = row.licence;
  d.hubHost = t.hubHost;
  if (row.kind == SourceKind::hub) {
    d.hosts = row.hub.hosts;
    d.source = pinnedSource(t, row);
    if (row.hub.files.size() != 1) {
      d.sourceProblem = "its table row does not name exactly one file";
    } else {
      d.file = row.hub.files[0];
      // remote() is read into path while name still holds the table's name. The local file name
      // then replaces it.
      d.file.path = d.file.remote();
      d.file.name = s.file;
    }
    auto address = hubAddress(t.hubHost, row.hub);
    if (!address) d.sourceProblem = address.error();
    *base = chooseBase(address ? *address : "", s.baseVar.c_str(), t.hubHost);
  } else {
    *base = chooseBase(t.modelsBase, s.baseVar.c_str(), t.makerHost);
  }
  return d;
}

// Unlike fileDef, any kind other than hub yields a definition with a sourceProblem rather than a
// split-part download.
HubFamilyDef hubDef(const SiteTables& t, const ModelRow& row) {
  HubFamilyDef d;
  d.id = row.id;
  d.files = row.hub.files;
  d.hubHost = t.hubHost;
  d.hosts = row.hub.hosts;
  d.licence = row.licence;
  d.source = pinnedSource(t, row);
  if (row.kind != SourceKind::hub) {
    d.sourceProblem = "the table names no source for it";
  } else if (auto address = hubAddress(t.hubHost, row.hub); !address) {
    d.sourceProblem = address.error();
  } else {
    d.builtInBase = *address;
  }
  return d;
}

}  // namespace

Downloads::Downloads(const DownloadsSetup& setup) : dataDir(setup.dataDir), modelsDir(joinPath(setup.dataDir, "models")) {
  const SiteTables& t = setup.tables;
  // A value given in the setup wins. Otherwise the surface model counts as carried when the bundle
  // holds its file.
  segEmbedded = setup.segEmbedded.value_or(bundleFile(kSegBundle).has_value());
  consent = std::make_shared<ConsentStore>(joinPath(modelsDir, "consent.json"));

  // Each fileDef call rewrites base, and the FileFamily built right after takes it before the next
  // call replaces it.
  BaseAddress base;
  FileFamilyDef g = fileDef(t, t.seg, {"seg-b0.onnx", "Surface model", "surface model", "GLIMMERKIN_SEG_BASE"}, &base);
  g.name = kSegName;
  g.purpose = kSegPurpose;
  g.license = kSegLicense;
  seg = std::make_unique<FileFamily>(g, modelsDir, base, t.makerHost, consent);

  // 83886080 is passed as unpackedLimit, 80 MiB; the interpolation row below passes 62914560, 60
  // MiB.
  FileFamilyDef d = fileDef(t, t.depth, {"depth-small-q8.onnx", "Depth model", "depth model", "GLIMMERKIN_DEPTH_BASE", 83886080}, &base);
  // The note is logged only after the depth row. The interpolation row reads the same variable,
  // and the surface row's override is not announced.
  if (base.overridden) logf("NOTE model downloads come from %s", base.url.c_str());
  d.name = "Depth Anything V2 Small (int8)";
  d.purpose = "Finds real room corners from depth";
  d.license = "Apache-2.0";
  d.readyBytes = setup.readyBytes;
  depth = std::make_unique<FileFamily>(d, modelsDir, base, t.makerHost, consent);

  FileFamilyDef f = fileDef(t, t.rife, {"rife-fp32.onnx", "Interpolation model", "interpolation model", "GLIMMERKIN_DEPTH_BASE", 62914560}, &base);
  f.name = "RIFE frame interpolation (fp32)";
  f.purpose = "Smooth and slow-motion for videos (makes the in-between frames)";
  f.license = "MIT (RIFE by Megvii Research, from its ONNX export of the Practical-RIFE model)";
  f.readyBytes = setup.readyBytes;
  // Gives the absent interpolation model a size to show. Its interrupted working files never turn
  // the row partial.
  f.missingSize = 21604631;
  f.showsPartial = false;
  rife = std::make_unique<FileFamily>(f, modelsDir, base, t.makerHost, consent);

  HubFamilyDef o = hubDef(t, t.sam);
  o.route = "sam";
  o.baseVar = "GLIMMERKIN_SAM_BASE";
  // 419430400 bytes is 400 MiB, and 3670016000 below is 3500 MiB.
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
  sam = std::make_unique<HubFamily>(o, modelsDir, consent);

  HubFamilyDef p = hubDef(t, t.sd);
  p.route = "sd";
  p.baseVar = "GLIMMERKIN_SD_BASE";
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
  p.needs = "webgpu-f16";
  sd = std::make_unique<HubFamily>(p, modelsDir, consent);

  // Picture packs have their own table base, override variable and folder under the data folder.
  BaseAddress packBase = chooseBase(t.packsBase, "GLIMMERKIN_PACK_BASE", t.makerHost);
  if (packBase.overridden) logf("NOTE picture packs come from %s", packBase.url.c_str());
  packs = std::make_shared<Packs>(t.packs, joinPath(setup.dataDir, "packs"), packBase, t.makerHost);
}

Downloads::~Downloads() = default;

std::vector<ModelInfo> Downloads::modelList() const {
  // The list order is fixed: surface, depth, interpolation, picture, outline, then each pack.
  std::vector<ModelInfo> rows = {segEmbedded ? segBuiltinInfo(seg->def().licence) : seg->info(), depth->info(), rife->info(),
                                 sd->info(), sam->info()};
  for (auto& p : packs->packInfos()) rows.push_back(std::move(p));
  return rows;
}

const Licence* Downloads::licenceOf(const std::string& id) const {
  // Only the five models are searched, so any other id, a pack's included, gives null, which the
  // consent route refuses with 400.
  for (const FileFamily* f : {seg.get(), depth.get(), rife.get()})
    if (f->def().id == id) return &f->def().licence;
  for (const HubFamily* h : {sam.get(), sd.get()})
    if (h->def().id == id) return &h->def().licence;
  return nullptr;
}

namespace {

// A message for a page asking for the surface model when it is not on this computer.
const char* kNoSurfaceModel =
    "The surface model is not on this computer yet: download it in AI models, or add it there from a file.";

void fileRoutes(Router& r, std::shared_ptr<Downloads> d, FileFamily* fam) {
  const std::string id = fam->def().id;
  // The surface model a program carries itself needs no download and is served from the program.
  const bool builtin = fam == d->seg.get() && d->segEmbedded;
  r.get("/api/" + id + "/status", ReplyForm::json, [d, fam, builtin](Req&, Response& res) {
    Json st = fam->status();
    // A carried surface model always reads as ready, whatever the download state says.
    if (builtin) st["ready"] = true;
    writeJSON(res, st);
  });
  r.post("/api/" + id + "/download", ReplyForm::json, Refusal::json, [d, fam, builtin](Req&, Response& res) {
    if (builtin) return writeOk(res);
    if (Status s = fam->start(); !s) return writeError(res, s.failure(), ReplyForm::json);
    writeOk(res);
  });
  r.get("/models/" + fam->def().model.file, ReplyForm::text, [d, fam, builtin](Req& req, Response& res) {
    if (builtin) {
      auto data = embBz("seg-b0q.onnx.bz2");
      if (!data) return writeError(res, data.failure(), ReplyForm::text);
      auto keep = *data;
      return serveMemory(req, res, keep, *keep, "application/octet-stream");
    }
    const std::string path = fam->modelPath();
    // A file that is not ready is never served, even if one exists. A page asking for the surface
    // model gets a sentence saying where to get it.
    if (!fam->ready() || !serveFile(req, res, path, "application/octet-stream")) {
      textError(res, 404, fam == d->seg.get() ? kNoSurfaceModel : "404 page not found");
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
    // Once the Downloads is gone, the archive gets an empty list; the weak hold never keeps it
    // alive.
    Json rows = Json::array();
    if (auto held = weak.lock())
      for (const auto& m : held->modelList())
        rows.push_back(Json{{"bytes", m.sizeBytes}, {"error", m.error}, {"id", m.id},
                            {"name", m.name},       {"sha", m.gotSha},  {"state", m.state}});
    return rows;
  });
  // Each single-file model gets status, download and file routes; the interpolation model's are
  // registered last.
  fileRoutes(r, d, d->seg.get());
  fileRoutes(r, d, d->depth.get());
  r.get("/api/models", ReplyForm::json, [d](Req&, Response& res) {
    Json rows = Json::array();
    for (const auto& m : d->modelList()) rows.push_back(toJson(m));
    writeJSON(res, Json{{"models", rows}, {"dataDir", d->dataDir}});
  });
  r.post("/api/models/remove", ReplyForm::json, Refusal::bare, [d](Req& req, Response& res) {
    const std::string id = req.query("id");
    // Only the interpolation model has its own refusal. For depth and surface, any failure falls
    // through to the shared message, and so do an unknown id and the carried surface model.
    if (id == "rife") {
      if (!d->rife->remove()) return writeJSONError(res, 409, "a download is running");
      return writeOk(res);
    }
    if (id == "depth" && d->depth->remove()) return writeOk(res);
    if (id == "seg" && !d->segEmbedded && d->seg->remove()) return writeOk(res);
    writeJSONError(res, 409, "Nothing to remove, or a download is running");
  });
  // The user accepted the licence of a row (the page asks before the first download or added file of a row
  // whose licence is not open); declining is never sent, so it records nothing.
  r.post("/api/models/consent", ReplyForm::json, Refusal::json, [d](Req& req, Response& res) {
    const Licence* licence = d->licenceOf(req.query("id"));
    if (!licence) return writeJSONError(res, 400, "There is no model named " + quoteText(req.query("id")) + ".");
    // An open licence needs no record, so accepting one succeeds without writing the file.
    if (!licence->open)
      if (Status s = d->consent->record(req.query("id"), *licence); !s) return writeError(res, s.failure(), ReplyForm::json);
    writeOk(res);
  });
  // "Add from a file": the body is one file of the row (query `file` names it; without it the body's size picks it).
  r.post("/api/models/add", ReplyForm::json, Refusal::json, [d](Req& req, Response& res) {
    const std::string id = req.query("id"), file = req.query("file");
    // The default answer, for an id that matches no family. Every branch that does not reach an
    // addFile drains the body itself.
    Status s = makeError(400, "There is no model named " + quoteText(id) + " that takes a file.");
    if (id == "seg" && d->segEmbedded) {
      dropBody(req);
      s = makeError(409, "The surface model is built into this program; nothing needs adding.");
    } else if (FileFamily* f = id == "seg" ? d->seg.get() : id == "depth" ? d->depth.get() : id == "rife" ? d->rife.get() : nullptr) {
      s = f->addFile(req, file);
    } else if (HubFamily* h = id == "sam2-tiny" ? d->sam.get() : id == "sd-turbo" ? d->sd.get() : nullptr) {
      s = h->addFile(req, file);
    } else {
      dropBody(req);
    }
    if (!s) return writeError(res, s.failure(), ReplyForm::json);
    writeOk(res);
  });
  registerPacks(r, d->packs);
  hubRoutes(r, d, d->sd.get());
  hubRoutes(r, d, d->sam.get());
  fileRoutes(r, d, d->rife.get());
}

void registerDownloads(Router& r) {
  // One Downloads, built from the app's tables and data folder on the first call and kept for the
  // program's lifetime.
  static auto d = std::make_shared<Downloads>(DownloadsSetup{siteTables(), appPaths().dataDir});
  registerDownloads(r, d);
}
