// The model routes: in-process over test tables against the stand-in site (the success and mismatch paths, one
// download for two presses, removal, the rows), and the real program with its own tables, whose digests are not
// filled in: it offers no download and never asks the site.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app.h"
#include "core/server.h"
#include "download_fixtures.h"
#include "downloads/models.h"
#include "downloads/resumable.h"
#include "host_process.h"
#include "standin_site.h"

namespace fs = std::filesystem;

namespace {

Json rowOf(const Json& list, const std::string& id) {
  for (const auto& r : list["models"])
    if (r["id"] == id) return r;
  return Json();
}

Json parse(const httplib::Result& r) {
  if (!r) return Json();
  return Json::parse(r->body, nullptr, false);
}

// The routes over test tables, served in this process, with the depth parts on the stand-in site.
class ModelRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    depthFx = splitFixture("depth-small-q8", randomBytes(600000, 11), 200000);
    rifeFx = splitFixture("rife-fp32", randomBytes(250000, 12), 200000);
    for (auto* f : {&depthFx, &rifeFx})
      for (size_t i = 0; i < f->parts.size(); i++) site.put("/models/" + f->digests.parts[i].name, f->parts[i]);
    site.paceMillis = 150;
  }
  void TearDown() override {
    if (server) {
      server->stop();
      thread.join();
    }
    downloads.reset();
    fs::remove_all(dir);
  }
  // prefix: where on the stand-in the parts are fetched from ("/slow/models/" paces them).
  void serve(SiteTables tables, const std::string& prefix) {
    ::setenv("GLIMMERKIN_DEPTH_BASE", (site.origin() + prefix).c_str(), 1);
    downloads = std::make_shared<Downloads>(DownloadsSetup{tables, dir, 1000});
    ::unsetenv("GLIMMERKIN_DEPTH_BASE");
    registerDownloads(router, downloads);
    server = std::make_unique<Server>(router, loopbackPolicy());
    auto port = server->bind();
    ASSERT_TRUE(port.ok());
    setServerPort(*port);
    thread = std::thread([this] { server->run(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  SiteTables testTables() {
    SiteTables t = siteTables();
    t.depth.kind = t.rife.kind = SourceKind::makerParts;
    t.depth.parts = depthFx.digests;
    t.rife.parts = rifeFx.digests;
    return t;
  }
  Json models() { return parse(client->Get("/api/models")); }
  Json post(const std::string& path) { return parse(client->Post(path)); }
  void waitIdle(const std::string& fam) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (parse(client->Get("/api/" + fam + "/status"))["running"] == true) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << fam << " download never ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  SplitFixture depthFx, rifeFx;
  StandInSite site;
  std::string dir = makeTempDir("glimmerkin-models-");
  std::shared_ptr<Downloads> downloads;
  Router router;
  std::unique_ptr<Server> server;
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace

TEST_F(ModelRoutes, DownloadVerifiesServesAndRemoves) {
  serve(testTables(), "/slow/models/");
  Json row = rowOf(models(), "depth");
  EXPECT_EQ(row["state"], "missing");
  EXPECT_EQ(row["canDownload"], true);
  EXPECT_EQ(row["expectSha"], depthFx.digests.modelSha);

  // Two presses (two windows) run one download; the second sees the first's progress.
  EXPECT_EQ(post("/api/depth/download"), Json({{"ok", true}}));
  EXPECT_EQ(parse(client->Get("/api/depth/status"))["running"], true);
  EXPECT_EQ(post("/api/depth/download"), Json({{"ok", true}}));
  EXPECT_EQ(rowOf(models(), "depth")["state"], "downloading");
  // Removing while it downloads is refused and leaves the download alone.
  EXPECT_EQ(post("/api/models/remove?id=depth"),
            Json({{"ok", false}, {"error", "Nothing to remove, or a download is running"}}));
  EXPECT_EQ(post("/api/rife/download"), Json({{"ok", true}}));
  EXPECT_EQ(post("/api/models/remove?id=rife"), Json({{"ok", false}, {"error", "a download is running"}}));
  waitIdle("depth");
  waitIdle("rife");
  EXPECT_EQ(site.count("depth-small-q8-1.bin"), 1u) << "two presses fetched twice";

  Json status = parse(client->Get("/api/depth/status"));
  EXPECT_EQ(status, Json({{"ready", true}, {"running", false}, {"percent", 100}, {"error", ""}}));
  row = rowOf(models(), "depth");
  EXPECT_EQ(row["state"], "verified");
  EXPECT_EQ(row["gotSha"], depthFx.digests.modelSha);
  EXPECT_EQ(row["sizeBytes"], depthFx.model.size());
  EXPECT_EQ(row["percent"], 100);
  EXPECT_EQ(rowOf(models(), "rife")["state"], "verified");

  auto file = client->Get("/models/depth-small-q8.onnx");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_TRUE(file->body == depthFx.model);
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(file->get_header_value("Last-Modified").empty());
  auto part = client->Get("/models/depth-small-q8.onnx", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, depthFx.model.substr(10, 10));

  // A ready model: another press does nothing.
  size_t fetched = site.count("depth-small-q8-");
  EXPECT_EQ(post("/api/depth/download"), Json({{"ok", true}}));
  EXPECT_EQ(parse(client->Get("/api/depth/status"))["running"], false);
  EXPECT_EQ(site.count("depth-small-q8-"), fetched);

  // Removal: guarded, POST only, then the files are gone and the model is no longer served.
  auto cross = client->Post("/api/models/remove?id=depth", {{"Origin", "https://evil.example"}}, "", "text/plain");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  EXPECT_EQ(cross->body, "");
  auto get = client->Get("/api/models/remove?id=depth");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(post("/api/models/remove?id=depth"), Json({{"ok", true}}));
  EXPECT_EQ(post("/api/models/remove?id=rife"), Json({{"ok", true}}));
  // The folder models have their own removal; this route knows only the single-file ones.
  EXPECT_EQ(post("/api/models/remove?id=sd-turbo"),
            Json({{"ok", false}, {"error", "Nothing to remove, or a download is running"}}));
  EXPECT_FALSE(fs::exists(dir + "/models/depth-small-q8.onnx"));
  auto gone = client->Get("/models/depth-small-q8.onnx");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, "404 page not found\n");
  EXPECT_EQ(rowOf(models(), "depth")["state"], "missing");
  EXPECT_EQ(rowOf(models(), "rife")["sizeBytes"], 21604631);
}

TEST_F(ModelRoutes, MismatchKeepsNothingAndRowsTellWhatIsOnDisk) {
  SiteTables t = testTables();
  t.depth.parts.modelSha = std::string(64, 'e');
  serve(t, "/models/");
  EXPECT_EQ(post("/api/depth/download"), Json({{"ok", true}}));
  waitIdle("depth");
  Json status = parse(client->Get("/api/depth/status"));
  EXPECT_EQ(status["error"], "SHA-256 MISMATCH on the unpacked model (got " + depthFx.digests.modelSha + "). Discarded.");
  EXPECT_EQ(status["ready"], false);
  EXPECT_TRUE(fs::is_empty(dir + "/models"));
  Json row = rowOf(models(), "depth");
  EXPECT_EQ(row["state"], "missing");
  EXPECT_EQ(row["error"], status["error"]);

  // What an interrupted run leaves (the process was killed) is "partial", never a model.
  { std::ofstream(dir + "/models/depth-small-q8.onnx.gz.tmp") << std::string(5000, 'z'); }
  row = rowOf(models(), "depth");
  EXPECT_EQ(row["state"], "partial");
  EXPECT_EQ(row["sizeBytes"], 5000);
  EXPECT_EQ(row["error"], "An interrupted download was found. Use Download to finish.");
  EXPECT_EQ(client->Get("/models/depth-small-q8.onnx")->status, 404);

  // A file of the right size but other content is "corrupt", and still served as the model.
  { std::ofstream(dir + "/models/rife-fp32.onnx") << std::string(3000, 'q'); }
  row = rowOf(models(), "rife");
  EXPECT_EQ(row["state"], "corrupt");
  EXPECT_EQ(row["gotSha"], sha256Hex(std::string(3000, 'q')));
  EXPECT_EQ(row["error"], "File does not match the expected SHA-256. Use Re-download.");
  EXPECT_EQ(client->Get("/models/rife-fp32.onnx")->status, 200);
}

TEST_F(ModelRoutes, GuardsAndMethods) {
  serve(testTables(), "/models/");
  auto cross = client->Post("/api/depth/download", {{"Origin", "http://127.0.0.1.evil.example"}}, "", "text/plain");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  EXPECT_EQ(parse(cross), Json({{"ok", false}, {"error", "Cross-site request refused"}}));
  auto get = client->Get("/api/rife/download");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->get_header_value("Allow"), "POST");
  EXPECT_EQ(parse(get), Json({{"ok", false}, {"error", "POST only"}}));
  EXPECT_EQ(site.count("/models/"), 0u);
  Json list = models();
  std::vector<std::string> ids;
  for (const auto& r : list["models"]) ids.push_back(r["id"]);
  // Packs the table gives no source for are not offered.
  EXPECT_EQ(ids, (std::vector<std::string>{"seg", "depth", "rife", "sd-turbo", "sam2-tiny"}));
  EXPECT_EQ(list["dataDir"], dir);
  for (const auto& r : list["models"])
    for (const char* key : {"id", "name", "purpose", "license", "source", "location", "sizeBytes", "expectSha", "gotSha",
                            "state", "percent", "error", "canDownload", "builtin", "licenseName", "licenseUrl",
                            "licenseOpen", "consent", "files", "canAddFile", "needs"})
      EXPECT_TRUE(r.contains(key)) << r["id"] << " lacks " << key;
  // A program without the surface model built in offers it as a download like the others.
  Json seg = rowOf(list, "seg");
  EXPECT_EQ(seg["builtin"], false);
  EXPECT_EQ(seg["canDownload"], true);
  EXPECT_EQ(seg["sizeBytes"], 4418863);
  EXPECT_EQ(seg["canAddFile"], true);
}

// The real program, with the stand-in as its download site: its own table pins every model file, so the depth
// and interpolation models are offered and asked for at their pinned paths, and the surface model waits for its
// licence to be accepted before any request.
TEST(ModelRoutesProgram, ProductionTablesAskOnlyForThePinnedFiles) {
  StandInSite site;
  HostProcess host("", {"GLIMMERKIN_DEPTH_BASE=" + site.origin() + "/models/", "GLIMMERKIN_SEG_BASE=" + site.origin() + "/seg/"});
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  auto c = host.client();
  Json list = parse(c->Get("/api/models"));
  for (const char* id : {"depth", "rife"}) {
    Json row = rowOf(list, id);
    ASSERT_TRUE(row.is_object()) << id;
    EXPECT_EQ(row["canDownload"], true) << id;
    EXPECT_EQ(row["state"], "missing") << id;
    EXPECT_EQ(row["licenseOpen"], true) << id;
    EXPECT_EQ(row["source"], site.origin() + "/models/ (one time, button)");
  }
  EXPECT_EQ(rowOf(list, "depth")["sizeBytes"], 27258801);
  EXPECT_EQ(rowOf(list, "rife")["sizeBytes"], 21458882);
  EXPECT_EQ(parse(c->Post("/api/seg/download"))["ok"], false);
  EXPECT_EQ(parse(c->Post("/api/depth/download")), Json({{"ok", true}}));
  // The stand-in has no such file: the download ends at once with the site's answer.
  Json status;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((status = parse(c->Get("/api/depth/status")))["running"] == true && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(status, Json({{"ready", false}, {"running", false}, {"percent", 0},
                          {"error", "download answered 404 for depth-small-q8.onnx"}}));
  EXPECT_EQ(c->Get("/models/depth-small-q8.onnx")->status, 404);
  std::vector<std::string> paths;
  for (const auto& r : site.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, std::vector<std::string>{"/models/onnx/model_quantized.onnx"});
  EXPECT_NE(host.log().find("NOTE model downloads come from " + site.origin()), std::string::npos);
}

// The outline model's routes over test tables: download, refusals while it runs, and what its folder serves.
TEST_F(ModelRoutes, HubFamilyServesOnlyListedVerifiedNames) {
  std::string a = randomBytes(200000, 21), b = randomBytes(30000, 22);
  site.put("/hub/decoder.onnx", a);
  site.put("/hub/encoder.onnx", b);
  SiteTables t = testTables();
  t.sam.hub.files = {{"decoder.onnx", a.size(), sha256Hex(a)}, {"encoder.onnx", b.size(), sha256Hex(b)}};
  ::setenv("GLIMMERKIN_SAM_BASE", (site.origin() + "/slow/hub/").c_str(), 1);
  serve(t, "/models/");
  ::unsetenv("GLIMMERKIN_SAM_BASE");
  client->set_follow_location(true);

  EXPECT_EQ(client->Get("/models/sam2-tiny/decoder.onnx")->status, 404) << "served before verification";
  EXPECT_EQ(post("/api/sam/download"), Json({{"ok", true}}));
  EXPECT_EQ(post("/api/sam/remove"), Json({{"ok", false}, {"error", "a download is running; cancel it first"}}));
  EXPECT_EQ(rowOf(models(), "sam2-tiny")["state"], "downloading");
  downloads->sam->wait();
  Json row = rowOf(models(), "sam2-tiny");
  EXPECT_EQ(row["state"], "verified") << row["error"];
  EXPECT_EQ(row["sizeBytes"], a.size() + b.size());
  // The picture model's row is the release table's: offered, but only after its licence is accepted.
  EXPECT_EQ(rowOf(models(), "sd-turbo")["canDownload"], true);
  EXPECT_EQ(rowOf(models(), "sd-turbo")["consent"], false);

  auto ok = client->Get("/models/sam2-tiny/decoder.onnx");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
  EXPECT_TRUE(ok->body == a);
  { std::ofstream(dir + "/models/sam2-tiny/notes.txt") << "x"; }
  { std::ofstream(dir + "/models/secret.txt") << "x"; }
  for (const char* p : {"/models/sam2-tiny/notes.txt", "/models/sam2-tiny/decoder.onnx.part", "/models/sam2-tiny/.verified",
                        "/models/sam2-tiny/../secret.txt", "/models/sam2-tiny/%2e%2e/secret.txt",
                        "/models/sam2-tiny/sub%2f..%2f..%2fsecret.txt", "/models/sam2-tiny/"}) {
    auto r = client->Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 404) << p;
    EXPECT_NE(r->body, "x") << p;
  }
  EXPECT_EQ(post("/api/sam/cancel"), Json({{"ok", true}}));
  EXPECT_EQ(post("/api/sam/remove"), Json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(dir + "/models/sam2-tiny"));
  EXPECT_EQ(rowOf(models(), "sam2-tiny")["state"], "missing");
}

TEST_F(ModelRoutes, PackFolderServesInsideItselfAndEscapesItsListing) {
  serve(testTables(), "/models/");
  client->set_follow_location(true);
  fs::create_directories(dir + "/packs/halloween-photos");
  { std::ofstream(dir + "/packs/halloween-photos/index.json") << "{}"; }
  { std::ofstream(dir + "/packs/halloween-photos/<b>x&y.png") << "png"; }
  { std::ofstream(dir + "/secret.txt") << "secret"; }
  auto index = client->Get("/packs/halloween-photos/index.json");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "{}");
  auto listing = client->Get("/packs/halloween-photos/");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  EXPECT_NE(listing->body.find("&lt;b&gt;x&amp;y.png"), std::string::npos) << listing->body;
  EXPECT_EQ(listing->body.find("<b>"), std::string::npos);
  for (const char* p : {"/packs/../secret.txt", "/packs/%2e%2e/secret.txt", "/packs/halloween-photos/..%2f..%2fsecret.txt",
                        "/packs/nope.json"}) {
    auto r = client->Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_NE(r->body, "secret") << p;
    EXPECT_EQ(r->status, 404) << p;
  }
  // No pack of these tables has a published source: none is offered.
  EXPECT_EQ(parse(client->Get("/api/packs/list")), Json({{"installed", Json::array()}, {"available", 0}}));
  EXPECT_EQ(post("/api/packs/download?id=nope"), Json({{"ok", false}, {"error", "unknown pack"}}));
  EXPECT_EQ(post("/api/packs/remove?id=nope"), Json({{"ok", false}, {"error", "unknown pack"}}));
  EXPECT_EQ(client->Get("/api/packs/download?id=halloween-photos")->status, 405);
}

// The real program with its own tables: a folder model is fetched at its pinned paths, the picture model waits
// for its licence, a pack without a published source is neither offered nor fetched, and the model folders serve
// nothing before verification, whatever the name.
TEST(ModelRoutesProgram, HubAndPackRoutesBeforeAnyVerifiedDownload) {
  StandInSite site;
  HostProcess host("", {"GLIMMERKIN_SAM_BASE=" + site.origin() + "/hub/", "GLIMMERKIN_SD_BASE=" + site.origin() + "/hub/",
                        "GLIMMERKIN_PACK_BASE=" + site.origin() + "/packs/"});
  std::string why;
  ASSERT_TRUE(host.start(&why)) << why;
  auto c = host.client();
  Json sd = parse(c->Post("/api/sd/download"));
  EXPECT_EQ(sd["ok"], false);
  EXPECT_NE(sd["error"].get<std::string>().find("accept its licence"), std::string::npos) << sd["error"];
  Json pack = parse(c->Post("/api/packs/download?id=halloween-photos"));
  EXPECT_EQ(pack["ok"], false);
  EXPECT_NE(pack["error"].get<std::string>().find("not available in this build"), std::string::npos) << pack["error"];
  EXPECT_EQ(parse(c->Post("/api/sam/download")), Json({{"ok", true}}));
  fs::create_directories(host.path("models/sd-turbo/unet"));
  { std::ofstream(host.path("models/sd-turbo/unet/model.onnx")) << "x"; }
  { std::ofstream(host.path("models/sd-turbo/unet/model.onnx.part")) << "x"; }
  for (const char* p : {"/models/sd-turbo/unet/model.onnx", "/models/sd-turbo/unet/model.onnx.part", "/models/sd-turbo/notes.txt",
                        "/models/sd-turbo/../sd-turbo/unet/model.onnx", "/models/sd-turbo/%2e%2e/glimmerkin.log"}) {
    c->set_follow_location(true);
    auto r = c->Get(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 404) << p;
  }
  Json list;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rowOf(list = parse(c->Get("/api/models")), "sam2-tiny")["state"] == "downloading" &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rowOf(list, "sam2-tiny")["error"], "download answered 404 for decoder.onnx");
  EXPECT_EQ(rowOf(list, "sd-turbo")["state"], "partial");
  EXPECT_EQ(rowOf(list, "sd-turbo")["sizeBytes"], 2515502262ll);
  EXPECT_EQ(rowOf(list, "sam2-tiny")["canDownload"], true);
  for (const auto& r : list["models"]) EXPECT_NE(r["id"].get<std::string>().rfind("pack:", 0), 0u) << r["id"];
  EXPECT_EQ(parse(c->Get("/api/packs/list")), Json({{"installed", Json::array()}, {"available", 0}}));
  std::vector<std::string> paths;
  for (const auto& r : site.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, std::vector<std::string>{"/hub/decoder.onnx"});
}
