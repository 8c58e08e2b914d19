// Model rows whose files come pinned from the model hub, over the release table with small generated files in
// place of the real ones, against a stand-in hub on loopback: redirects and resumed transfers, refused files,
// licence consent before any request, and "Add from a file".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/app.h"
#include "core/server.h"
#include "download_fixtures.h"
#include "downloads/models.h"
#include "downloads/resumable.h"
#include "host_fixture.h"
#include "host_process.h"
#include "standin_site.h"

namespace fs = std::filesystem;

namespace {

Json parse(const httplib::Result& r) {
  if (!r) return Json();
  return Json::parse(r->body, nullptr, false);
}

Json rowOf(const Json& list, const std::string& id) {
  for (const auto& r : list["models"])
    if (r["id"] == id) return r;
  return Json();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `dir`, as paths relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Files may go while the folder is read (a temporary file the server drops): nothing here may throw.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->is_regular_file(fe)) out.push_back(fs::relative(it->path(), dir, fe).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

const char* kBaseVars[] = {"GLIMMERKIN_SEG_BASE", "GLIMMERKIN_DEPTH_BASE", "GLIMMERKIN_SAM_BASE", "GLIMMERKIN_SD_BASE"};

// Generated stand-ins for the pinned files: the release table with these sizes and digests, the same repositories,
// commits and licences.
struct HubFiles {
  std::string seg = randomBytes(200000, 41), depth = randomBytes(260000, 42);
  std::string decoder = randomBytes(300000, 43), encoder = randomBytes(120000, 44);
  std::string vocab = randomBytes(50000, 45), unet = randomBytes(400000, 46);

  SiteTables tables() const {
    SiteTables t = releaseTables();
    t.seg.hub.files = {{"seg-b0.onnx", seg.size(), sha256Hex(seg), "onnx/model_quantized.onnx"}};
    t.depth.hub.files = {{"depth-small-q8.onnx", depth.size(), sha256Hex(depth), "onnx/model_quantized.onnx"}};
    t.sam.hub.files = {{"decoder.onnx", decoder.size(), sha256Hex(decoder)}, {"encoder.onnx", encoder.size(), sha256Hex(encoder)}};
    t.sd.hub.files = {{"tokenizer/vocab.json", vocab.size(), sha256Hex(vocab)}, {"unet/model.onnx", unet.size(), sha256Hex(unet)}};
    return t;
  }
  // Each row's files under its own folder of the stand-in.
  void publish(StandInSite& site) const {
    site.put("/seg/onnx/model_quantized.onnx", seg);
    site.put("/depth/onnx/model_quantized.onnx", depth);
    site.put("/sam/decoder.onnx", decoder);
    site.put("/sam/encoder.onnx", encoder);
    site.put("/sd/tokenizer/vocab.json", vocab);
    site.put("/sd/unet/model.onnx", unet);
  }
};

// The download routes over `tables`, each row's base on the stand-in, served in this process.
class HubRows : public ::testing::Test {
 protected:
  void SetUp() override { fx.publish(site); }
  void TearDown() override {
    if (server) {
      server->stop();
      thread.join();
    }
    downloads.reset();
    fs::remove_all(dir);
  }
  // `prefix` goes in front of each row's folder on the stand-in ("/redirect/1" makes every file one hop away).
  std::shared_ptr<Downloads> make(const SiteTables& tables, const std::string& prefix = "") {
    const std::string folders[] = {"/seg/", "/depth/", "/sam/", "/sd/"};
    for (int i = 0; i < 4; i++) ::setenv(kBaseVars[i], (site.origin() + prefix + folders[i]).c_str(), 1);
    auto d = std::make_shared<Downloads>(DownloadsSetup{tables, dir, 1000, false});
    for (const char* v : kBaseVars) ::unsetenv(v);
    for (FileFamily* f : {d->seg.get(), d->depth.get(), d->rife.get()}) f->retryDelaysMillis = {};
    for (HubFamily* h : {d->sam.get(), d->sd.get()}) {
      h->retryDelaysMillis = {};
      h->freeSpace = [](const std::string&) -> Result<uint64_t> { return makeError("not read in tests"); };
    }
    return d;
  }
  void serve(const SiteTables& tables, const std::string& prefix = "") {
    downloads = make(tables, prefix);
    registerDownloads(router, downloads);
    server = std::make_unique<Server>(router, loopbackPolicy());
    auto port = server->bind();
    ASSERT_TRUE(port.ok());
    port_ = *port;
    setServerPort(port_);
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  Json models() { return parse(client->Get("/api/models")); }
  Json post(const std::string& path, const std::string& body = "") {
    return parse(client->Post(path, body, "application/octet-stream"));
  }
  std::string models(const std::string& name) const { return dir + "/models/" + name; }

  HubFiles fx;
  StandInSite site;
  std::string dir = makeTempDir("glimmerkin-hubrows-");
  std::shared_ptr<Downloads> downloads;
  Router router;
  std::unique_ptr<Server> server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
  int port_ = 0;
};

}  // namespace

// The outline model's two files, each one redirect away from the address asked for; the encoder's first answer
// breaks off half-way and the download resumes it by itself with a range request for the rest.
TEST_F(HubRows, TwoFilesThroughARedirectOneCutAndResumed) {
  site.cutOnce("/sam/encoder.onnx");
  serve(fx.tables(), "/redirect/1");
  downloads->sam->retryDelaysMillis = {10};
  EXPECT_EQ(post("/api/sam/download"), Json({{"ok", true}}));
  downloads->sam->wait();
  Json row = rowOf(models(), "sam2-tiny");
  ASSERT_EQ(row["state"], "verified") << row["error"];
  EXPECT_TRUE(readAll(models("sam2-tiny/decoder.onnx")) == fx.decoder);
  EXPECT_TRUE(readAll(models("sam2-tiny/encoder.onnx")) == fx.encoder);

  std::vector<std::string> seen;
  for (const auto& r : site.requests()) {
    auto range = r.headers.find("Range");
    seen.push_back(r.path + (range == r.headers.end() ? "" : " " + range->second));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/redirect/1/sam/decoder.onnx", "/sam/decoder.onnx",
                                            "/redirect/1/sam/encoder.onnx", "/sam/encoder.onnx",
                                            "/redirect/1/sam/encoder.onnx bytes=" + std::to_string(fx.encoder.size() / 2) + "-",
                                            "/sam/encoder.onnx bytes=" + std::to_string(fx.encoder.size() / 2) + "-"}));
  auto served = client->Get("/models/sam2-tiny/encoder.onnx");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(served->body == fx.encoder);
}

// A single-file row from the hub (the depth model): what lands in the models folder for each answer the hub gives.
TEST_F(HubRows, OneFileRowKeepsOnlyThePinnedFile) {
  const std::string wrong = randomBytes(fx.depth.size(), 99);
  site.put("/wrong/depth/onnx/model_quantized.onnx", wrong);
  const std::string remote = "/depth/onnx/model_quantized.onnx";
  struct Row {
    std::string what, prefix;
    std::function<void()> prepare;
    std::string error;  // "" for a verified model
    bool partKept = false;
  };
  std::vector<Row> rows = {
      {"two redirects", "/redirect/2", [] {}, ""},
      {"cut once, resumed by itself", "", [&] { site.cutOnce(remote); }, ""},
      {"another file of the same size", "/wrong", [] {},
       "SHA-256 MISMATCH on depth-small-q8.onnx (got " + sha256Hex(wrong) + "). Discarded."},
      {"a longer file", "/extra", [] {}, "depth-small-q8.onnx is larger than expected; discarded"},
      {"a redirect to a host the row does not allow", "/away", [] {},
       "refusing \"http://localhost:" + std::to_string(site.port()) +
           "/depth/onnx/model_quantized.onnx\": the depth model may only come from https://huggingface.co"},
      {"cut every time, no retry left", "/cut", [] {}, "download interrupted: ", true},
  };
  for (const auto& r : rows) {
    fs::remove_all(dir + "/models");
    r.prepare();
    auto d = make(fx.tables(), r.prefix);
    if (r.what.find("resumed") != std::string::npos) d->depth->retryDelaysMillis = {10};
    ASSERT_TRUE(d->depth->start()) << r.what;
    d->depth->wait();
    ModelInfo row = d->depth->info();
    if (r.error.empty()) {
      EXPECT_EQ(row.state, "verified") << r.what << ": " << row.error;
      EXPECT_TRUE(readAll(models("depth-small-q8.onnx")) == fx.depth) << r.what;
      EXPECT_EQ(filesUnder(dir + "/models"), std::vector<std::string>{"depth-small-q8.onnx"}) << r.what;
      EXPECT_EQ(d->depth->status()["ready"], true) << r.what;
      continue;
    }
    if (r.error.back() == ' ')
      EXPECT_EQ(row.error.rfind(r.error, 0), 0u) << r.what << ": " << row.error;
    else
      EXPECT_EQ(row.error, r.error) << r.what;
    EXPECT_FALSE(fs::exists(models("depth-small-q8.onnx"))) << r.what;
    // What was received stays for a later resume; a refused address received nothing.
    EXPECT_EQ(fs::exists(models("depth-small-q8.onnx.part")) && fs::file_size(models("depth-small-q8.onnx.part")) > 0,
              r.partKept)
        << r.what;
    EXPECT_EQ(row.state, r.partKept ? "partial" : "missing") << r.what;
    EXPECT_EQ(d->depth->status()["ready"], false) << r.what;
  }
  // The resumed row asked for exactly the rest of the file.
  size_t ranged = 0;
  for (const auto& s : site.requests())
    if (s.path == remote && s.headers.count("Range")) {
      ranged++;
      EXPECT_EQ(s.headers.find("Range")->second, "bytes=" + std::to_string(fx.depth.size() / 2) + "-");
    }
  EXPECT_EQ(ranged, 1u);
}

// A row pinned to a branch instead of a commit is never fetched, even from a stand-in.
TEST_F(HubRows, ARowNotPinnedToACommitIsNeverFetched) {
  for (const char* commit : {"main", "", "D3E5499FA8701FF0453CA940A8DFEAE39B2F1504", "d3e5499fa87"}) {
    SiteTables t = fx.tables();
    t.depth.hub.commit = commit;
    t.sd.hub.commit = commit;
    auto d = make(t);
    Status s = d->depth->start();
    ASSERT_FALSE(s) << commit;
    EXPECT_EQ(s.error(), "The depth model is not available in this build: its files are not pinned to one commit of "
                         "onnx-community/depth-anything-v2-small, so their digests could not be trusted.")
        << commit;
    EXPECT_FALSE(d->depth->info().canDownload) << commit;
    EXPECT_FALSE(d->sd->start()) << commit;
    EXPECT_TRUE(d->sd->info().files.empty()) << commit;
  }
  EXPECT_EQ(site.requests().size(), 0u);
}

// Rows under a licence that is not open ask for consent first: without it nothing is fetched or added and the
// folder stays empty; the answer is kept per row and per licence.
TEST_F(HubRows, ConsentComesBeforeAnyRequest) {
  serve(fx.tables());
  Json list = models();
  struct Expect {
    const char* id;
    bool open;
  };
  for (auto [id, open] : {Expect{"seg", false}, Expect{"sd-turbo", false}, Expect{"depth", true}, Expect{"rife", true},
                          Expect{"sam2-tiny", true}}) {
    Json row = rowOf(list, id);
    EXPECT_EQ(row["licenseOpen"], open) << id;
    EXPECT_EQ(row["consent"], false) << id;
    EXPECT_EQ(row["canDownload"], true) << id;
    EXPECT_EQ(row["licenseUrl"].get<std::string>().rfind("https://", 0), 0u) << id;
  }
  const std::string sdRefusal =
      "The picture model is shared under the Stability AI Non-Commercial Research Community License, for personal, "
      "non-commercial use only: accept its licence in AI models before it is downloaded or added.";
  EXPECT_EQ(post("/api/sd/download"), Json({{"ok", false}, {"error", sdRefusal}}));
  Json seg = post("/api/seg/download");
  EXPECT_EQ(seg["ok"], false);
  EXPECT_NE(seg["error"].get<std::string>().find("NVIDIA SegFormer licence (non-commercial)"), std::string::npos);
  auto added = client->Post("/api/models/add?id=sd-turbo&file=unet/model.onnx", fx.unet, "application/octet-stream");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 403);
  EXPECT_EQ(parse(added), Json({{"ok", false}, {"error", sdRefusal}}));
  EXPECT_EQ(site.requests().size(), 0u) << "a request reached the hub before consent";
  EXPECT_EQ(filesUnder(dir + "/models"), std::vector<std::string>{});

  // Consent for one row opens that row only.
  EXPECT_EQ(post("/api/models/consent?id=sd-turbo"), Json({{"ok", true}}));
  EXPECT_EQ(rowOf(models(), "sd-turbo")["consent"], true);
  EXPECT_EQ(rowOf(models(), "seg")["consent"], false);
  EXPECT_EQ(post("/api/seg/download")["ok"], false);
  EXPECT_EQ(post("/api/sd/download"), Json({{"ok", true}}));
  downloads->sd->wait();
  EXPECT_EQ(rowOf(models(), "sd-turbo")["state"], "verified");
  EXPECT_EQ(site.count("/sd/"), 2u);
  EXPECT_EQ(site.count("/seg/"), 0u);

  // The answer is kept on disk for the next start; it named the licence, so another licence asks again.
  auto again = make(fx.tables());
  EXPECT_TRUE(again->sd->info().consent);
  SiteTables changed = fx.tables();
  changed.sd.licence.name = "Another Licence";
  auto other = make(changed);
  EXPECT_FALSE(other->sd->info().consent);
  EXPECT_FALSE(other->sd->start());

  // Consent is asked for rows that have a licence to accept; an open licence records nothing.
  EXPECT_EQ(post("/api/models/consent?id=depth"), Json({{"ok", true}}));
  EXPECT_EQ(rowOf(models(), "depth")["consent"], false);
  EXPECT_EQ(post("/api/models/consent?id=pack:halloween-photos")["ok"], false);
  auto get = client->Get("/api/models/consent?id=seg");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(rowOf(models(), "seg")["consent"], false);
}

// "Add from a file": only the pinned file lands, in one rename; every other file is refused with a sentence
// naming what differs and leaves nothing behind.
TEST_F(HubRows, AddFromAFileTakesOnlyThePinnedFile) {
  serve(fx.tables());
  ASSERT_EQ(post("/api/models/consent?id=seg"), Json({{"ok", true}}));
  const std::string segSha = sha256Hex(fx.seg);
  const std::string unrelated = randomBytes(fx.seg.size(), 77);
  struct Row {
    std::string what, body, error;  // error "" for the file taken
  };
  std::vector<Row> rows = {
      {"truncated", fx.seg.substr(0, fx.seg.size() - 1000),
       "The file you chose has " + std::to_string(fx.seg.size() - 1000) + " bytes, but seg-b0.onnx of the surface model "
           "has exactly " + std::to_string(fx.seg.size()) + " bytes: it is not that file, so nothing was added."},
      {"unrelated, smaller", "not a model",
       "The file you chose has 11 bytes, but seg-b0.onnx of the surface model has exactly " +
           std::to_string(fx.seg.size()) + " bytes: it is not that file, so nothing was added."},
      {"unrelated, larger", fx.seg + "x",
       "The file you chose has " + std::to_string(fx.seg.size() + 1) + " bytes, but seg-b0.onnx of the surface model "
           "has exactly " + std::to_string(fx.seg.size()) + " bytes: it is not that file, so nothing was added."},
      {"unrelated, the same size", unrelated,
       "The file you chose has the size of seg-b0.onnx of the surface model, but its SHA-256 is " + sha256Hex(unrelated) +
           " instead of " + segSha + ": it is not the published file, so nothing was added."},
      {"the pinned file", fx.seg, ""},
  };
  for (const auto& r : rows) {
    auto reply = client->Post("/api/models/add?id=seg", r.body, "application/octet-stream");
    ASSERT_TRUE(reply) << r.what;
    Json row = rowOf(models(), "seg");
    if (r.error.empty()) {
      EXPECT_EQ(reply->status, 200) << r.what;
      EXPECT_EQ(parse(reply), Json({{"ok", true}})) << r.what;
      EXPECT_EQ(row["state"], "verified") << r.what;
      EXPECT_EQ(filesUnder(dir + "/models"), (std::vector<std::string>{"consent.json", "seg-b0.onnx"})) << r.what;
      continue;
    }
    EXPECT_EQ(reply->status, 400) << r.what;
    EXPECT_EQ(parse(reply), Json({{"ok", false}, {"error", r.error}})) << r.what;
    EXPECT_EQ(row["state"], "missing") << r.what;
    EXPECT_EQ(filesUnder(dir + "/models"), std::vector<std::string>{"consent.json"}) << r.what;
  }
  EXPECT_EQ(parse(client->Get("/api/seg/status"))["ready"], true);
  auto served = client->Get("/models/seg-b0.onnx");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(served->body == fx.seg);
  EXPECT_EQ(site.requests().size(), 0u);
}

// A row of several files takes them one at a time, by name or by size, and counts as verified only once all are in.
TEST_F(HubRows, AddFromAFileFillsAFolderModel) {
  serve(fx.tables());
  ASSERT_EQ(post("/api/models/consent?id=sd-turbo"), Json({{"ok", true}}));
  Json named = post("/api/models/add?id=sd-turbo&file=unet/nope.onnx", fx.unet);
  EXPECT_EQ(named, Json({{"ok", false},
                         {"error", "The picture model has no file named unet/nope.onnx; it takes tokenizer/vocab.json (" +
                                       std::to_string(fx.vocab.size()) + " bytes), unet/model.onnx (" +
                                       std::to_string(fx.unet.size()) + " bytes)."}}));
  EXPECT_EQ(post("/api/models/add?id=sd-turbo&file=tokenizer/vocab.json", fx.vocab), Json({{"ok", true}}));
  Json row = rowOf(models(), "sd-turbo");
  EXPECT_EQ(row["state"], "missing");
  EXPECT_EQ(client->Get("/models/sd-turbo/tokenizer/vocab.json")->status, 404) << "served before the set is complete";
  // No name: the body's size says which file it is.
  EXPECT_EQ(post("/api/models/add?id=sd-turbo", fx.unet), Json({{"ok", true}}));
  row = rowOf(models(), "sd-turbo");
  EXPECT_EQ(row["state"], "verified");
  EXPECT_EQ(filesUnder(dir + "/models/sd-turbo"),
            (std::vector<std::string>{".verified", "tokenizer/vocab.json", "unet/model.onnx"}));
  auto served = client->Get("/models/sd-turbo/unet/model.onnx");
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->body == fx.unet);
  EXPECT_EQ(post("/api/models/add?id=pack:halloween-photos", "x")["ok"], false);
  EXPECT_EQ(site.requests().size(), 0u);
}

// The file goes to disk while it arrives (a 1.7 GB file is never held in memory), and one that stops arriving
// leaves nothing behind.
TEST_F(HubRows, AddFromAFileStreamsToDiskAndDropsAnUnfinishedOne) {
  // Larger than the blocks it is written in, so part of it is on disk before the rest is sent.
  fx.depth = randomBytes(3 << 20, 47);
  serve(fx.tables());
  auto head = [this](size_t length) {
    return "POST /api/models/add?id=depth HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  auto adding = [this] {
    for (const auto& f : filesUnder(dir + "/models"))
      if (f.size() > 7 && f.substr(f.size() - 7) == ".adding") {
        std::error_code ec;
        auto n = fs::file_size(dir + "/models/" + f, ec);
        return ec ? uintmax_t{0} : n;
      }
    return uintmax_t{0};
  };
  auto waitFor = [](const std::function<bool()>& test) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!test() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return test();
  };
  const size_t half = fx.depth.size() / 2;
  {
    RawClient c(port_);
    ASSERT_TRUE(c.send(head(fx.depth.size()) + fx.depth.substr(0, half)));
    ASSERT_TRUE(waitFor([&] { return adding() >= (1u << 20); })) << "the first half never reached the disk";
    EXPECT_FALSE(fs::exists(models("depth-small-q8.onnx")));
    ASSERT_TRUE(c.send(fx.depth.substr(half)));
    std::string reply = c.readReply();
    EXPECT_EQ(statusOf(reply), 200) << reply;
    EXPECT_EQ(bodyOf(reply), "{\"ok\":true}\n");
  }
  EXPECT_TRUE(readAll(models("depth-small-q8.onnx")) == fx.depth);
  EXPECT_EQ(rowOf(models(), "depth")["state"], "verified");

  ASSERT_TRUE(post("/api/models/remove?id=depth")["ok"]);
  {
    RawClient c(port_);
    ASSERT_TRUE(c.send(head(fx.depth.size()) + fx.depth.substr(0, half)));
    ASSERT_TRUE(waitFor([&] { return adding() >= (1u << 20); }));
  }
  // The client went away: the temporary file goes too, and the model never appears.
  EXPECT_TRUE(waitFor([&] { return filesUnder(dir + "/models").empty(); })) << filesUnder(dir + "/models").size();
  EXPECT_FALSE(fs::exists(models("depth-small-q8.onnx")));
  EXPECT_EQ(rowOf(models(), "depth")["state"], "missing");
}
