// The Gemini bridge in the real program against a stand-in of the Gemini API on loopback: settings and the
// sealed key on disk, the six routes and their answers, what reaches the service (the key only in its header,
// never a redirect followed) and what never reaches the disk or the log (the key in clear).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "gemini_standin.h"
#include "host_process.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::string kKey = "AIzaSyTESTKEY-0123456789abcdef-WXYZ";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int modeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Every file under the folders whose bytes hold `needle`.
std::vector<std::string> filesHolding(const std::vector<std::string>& folders, const std::string& needle) {
  std::vector<std::string> hits;
  for (const auto& f : folders) {
    std::error_code ec;
    if (!fs::exists(f, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(f, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->path().filename() != "glimmerkin" && slurp(it->path().string()).find(needle) != std::string::npos)
        hits.push_back(it->path().string());
  }
  return hits;
}

struct Answer {
  int status = 0;
  Json json;
  std::string body;
};

class GeminiHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standIn = new standin::GeminiStandIn(900); }
  static void TearDownTestSuite() { delete standIn; }

  void SetUp() override {
    config = makeTempDir("glimmerkin-config-");
    standIn->clear();
  }
  void TearDown() override { fs::remove_all(config); }

  std::vector<std::string> env(const std::string& configHome) const {
    return {"GLIMMERKIN_GEMINI_BASE=" + standIn->base(), "XDG_CONFIG_HOME=" + configHome, "DBUS_SESSION_BUS_ADDRESS="};
  }
  std::unique_ptr<HostProcess> start(const std::string& dir = "", std::vector<std::string> extra = {}) {
    auto e = extra.empty() ? env(config) : extra;
    auto h = std::make_unique<HostProcess>(dir, e);
    std::string why;
    EXPECT_TRUE(h->start(&why)) << why;
    return h;
  }
  static Answer call(HostProcess& h, const std::string& path, const std::string& body = "", httplib::Headers headers = {}) {
    auto c = h.client();
    c->set_read_timeout(120);
    auto r = body.empty() && path == "/api/settings" ? c->Get(path, headers) : c->Post(path, headers, body, "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.json = Json::parse(r->body, nullptr, false);
    return a;
  }
  static Answer post(HostProcess& h, const std::string& path, const Json& body) { return call(h, path, body.dump()); }
  static void saveKey(HostProcess& h, const std::string& key = kKey) {
    Answer a = post(h, "/api/settings", {{"key", key}});
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(a.json["keySet"], true) << a.body;
  }

  static standin::GeminiStandIn* standIn;
  std::string config;
};

standin::GeminiStandIn* GeminiHost::standIn = nullptr;

}  // namespace

TEST_F(GeminiHost, SettingsKeepOnlyTheSealedKeyAndAnswerWithItsTail) {
  auto h = start();
  Answer a = call(*h, "/api/settings");
  EXPECT_EQ(a.json, (Json{{"ok", true}, {"keySet", false}, {"keyTail", ""}, {"model", ""}, {"imageModel", ""}, {"file", h->path("settings.json")}}));

  a = post(*h, "/api/settings", {{"key", "  " + kKey + " "}, {"model", " gemini-2.5-flash "}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json["keyTail"], "WXYZ");
  EXPECT_EQ(a.json["model"], "gemini-2.5-flash");
  EXPECT_FALSE(a.body.find(kKey) != std::string::npos);
  Json file = Json::parse(slurp(h->path("settings.json")));
  EXPECT_FALSE(file.contains("geminiKey"));
  EXPECT_FALSE(file["geminiKeySealed"].get<std::string>().empty());
  EXPECT_EQ(modeOf(h->path("settings.json")), 0600);
  EXPECT_EQ(modeOf(config + "/glimmerkin"), 0700);
  EXPECT_EQ(modeOf(config + "/glimmerkin/gemini-sealing.key"), 0600);
  EXPECT_TRUE(filesHolding({h->dir(), config}, kKey).empty());
  EXPECT_NE(h->log().find("Settings saved (key present: true, model: \"gemini-2.5-flash\")"), std::string::npos);

  struct Step {
    Json body;
    int status;
    bool keySet;
    std::string tail, model;
  };
  const Step steps[] = {
      {{{"key", "   "}}, 200, true, "WXYZ", "gemini-2.5-flash"},           // a blank key changes nothing
      {{{"clearKey", true}, {"key", "K1234"}}, 200, true, "1234", "gemini-2.5-flash"},  // cleared, then the new key
      {{{"key", "abcd"}}, 200, true, "", "gemini-2.5-flash"},             // four characters: stored, no tail shown
      {{{"MODEL", "gemma-3-27b-it"}}, 200, true, "", "gemma-3-27b-it"},   // keys matched without regard to case
      {{{"model", "../../etc"}}, 400, true, "", "gemma-3-27b-it"},
      {{{"model", "gemini flash"}}, 400, true, "", "gemma-3-27b-it"},
      {{{"model", std::string(81, 'a')}}, 400, true, "", "gemma-3-27b-it"},
      {{{"imageModel", "x?y"}}, 400, true, "", "gemma-3-27b-it"},
      {{{"key", 12}}, 400, true, "", "gemma-3-27b-it"},
      {{{"model", ""}}, 200, true, "", ""},                               // empty: automatic again
      {{{"clearKey", true}}, 200, false, "", ""},
  };
  for (const auto& s : steps) {
    a = post(*h, "/api/settings", s.body);
    EXPECT_EQ(a.status, s.status) << s.body << a.body;
    Answer now = call(*h, "/api/settings");
    EXPECT_EQ(now.json["keySet"], s.keySet) << s.body;
    EXPECT_EQ(now.json["keyTail"], s.tail) << s.body;
    EXPECT_EQ(now.json["model"], s.model) << s.body;
  }
  for (std::string bad : {"not json", "[1,2]", "{\"key\":"}) {
    a = call(*h, "/api/settings", bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.json["ok"], false);
    EXPECT_NE(a.json["error"].get<std::string>().find("could not be read"), std::string::npos);
  }
  a = call(*h, "/api/settings", "", {{"Origin", "http://example.com"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "forbidden\n");
  for (const char* route : {"/api/gemini/test", "/api/gemini/probe", "/api/gemini/generate", "/api/gemini/vision", "/api/gemini/image"}) {
    a = call(*h, route, "{}", {{"Origin", "https://127.0.0.1"}});
    EXPECT_EQ(a.status, 403) << route;
  }
  EXPECT_EQ(h->log().find("K1234"), std::string::npos);
}

TEST_F(GeminiHost, KeyOpensAfterRestartButNotForAnotherUserOrFromALegacyFileLeftInClear) {
  std::string dir = makeTempDir();
  {
    auto h = start(dir);
    saveKey(*h);
  }
  {
    auto h = start(dir);
    EXPECT_EQ(call(*h, "/api/settings").json["keyTail"], "WXYZ");
  }
  // The same settings file with another user's configuration folder (another sealing key): no key.
  std::string other = makeTempDir("glimmerkin-config-");
  {
    auto h = start(dir, env(other));
    Answer a = call(*h, "/api/settings");
    EXPECT_EQ(a.json["keySet"], false);
    EXPECT_EQ(post(*h, "/api/gemini/generate", {{"user", "hi"}}).json["error"], "No Gemini key saved.");
  }
  // An earlier version's clear key is read, sealed and removed from the file at once.
  std::ofstream(dir + "/settings.json") << Json{{"geminiKey", "AIzaLEGACY-55559999"}, {"model", "gemini-2.0-flash"}}.dump();
  {
    auto h = start(dir);
    Answer a = call(*h, "/api/settings");
    EXPECT_EQ(a.json["keyTail"], "9999");
    EXPECT_EQ(a.json["model"], "gemini-2.0-flash");
    Json file = Json::parse(slurp(dir + "/settings.json"));
    EXPECT_FALSE(file.contains("geminiKey"));
    EXPECT_FALSE(file["geminiKeySealed"].get<std::string>().empty());
    EXPECT_TRUE(filesHolding({dir, config}, "AIzaLEGACY-55559999").empty());
    EXPECT_EQ(post(*h, "/api/gemini/generate", {{"user", "hi"}}).json["text"], "{\"said\":\"gemini-2.0-flash\"}");
    EXPECT_EQ(standIn->seen().back().key, "AIzaLEGACY-55559999");
  }
  // A clear key left beside a sealed one is dropped from the file too.
  Json both = Json::parse(slurp(dir + "/settings.json"));
  both["geminiKey"] = "AIzaLEGACY-55559999";
  std::ofstream(dir + "/settings.json") << both.dump();
  {
    auto h = start(dir);
    EXPECT_EQ(call(*h, "/api/settings").json["keyTail"], "9999");
    EXPECT_TRUE(filesHolding({dir, config}, "AIzaLEGACY-55559999").empty());
  }
  fs::remove_all(dir);
  fs::remove_all(other);
}

// A start on which the sealing key cannot be read (its file's modes loosened, its folder opened up, the file
// away for a moment) shows no key, says why in the log, and keeps the sealed key through settings saves that
// do not touch the key, so the next start that can read the sealing key has the key again.
TEST_F(GeminiHost, AKeyThatCannotBeOpenedOnOneStartSurvivesSettingsSaves) {
  const std::string folder = config + "/glimmerkin", file = folder + "/gemini-sealing.key";
  struct Case {
    const char* label;
    std::function<void()> spoil, mend;
    std::string why;
  } cases[] = {
      {"key file readable by others", [&] { ::chmod(file.c_str(), 0644); }, [&] { ::chmod(file.c_str(), 0600); },
       "can be read by other users (mode 644)"},
      {"key folder readable by others", [&] { ::chmod(folder.c_str(), 0755); }, [&] { ::chmod(folder.c_str(), 0700); },
       "can be read by other users (mode 755)"},
      {"key file away", [&] { fs::rename(file, file + ".away"); }, [&] { fs::rename(file + ".away", file); },
       "the key file is missing"},
  };
  for (const auto& c : cases) {
    std::string dir = makeTempDir();
    {
      auto h = start(dir);
      saveKey(*h);
    }
    std::string sealed = Json::parse(slurp(dir + "/settings.json"))["geminiKeySealed"];
    c.spoil();
    {
      auto h = start(dir);
      EXPECT_EQ(call(*h, "/api/settings").json["keySet"], false) << c.label;
      EXPECT_NE(h->log().find("NOTE The saved Gemini key cannot be opened now: "), std::string::npos) << c.label << h->log();
      EXPECT_NE(h->log().find(c.why), std::string::npos) << c.label << h->log();
      // What the panel sends when a model is picked.
      Answer a = post(*h, "/api/settings", {{"model", "gemini-2.5-flash"}, {"imageModel", ""}});
      ASSERT_EQ(a.status, 200) << c.label << a.body;
      EXPECT_EQ(Json::parse(slurp(dir + "/settings.json"))["geminiKeySealed"], sealed) << c.label;
      EXPECT_EQ(Json::parse(slurp(dir + "/settings.json"))["model"], "gemini-2.5-flash") << c.label;
    }
    c.mend();
    {
      auto h = start(dir);
      Answer a = call(*h, "/api/settings");
      EXPECT_EQ(a.json["keySet"], true) << c.label;
      EXPECT_EQ(a.json["keyTail"], "WXYZ") << c.label;
      EXPECT_EQ(a.json["model"], "gemini-2.5-flash") << c.label;
      // Clearing is the user's word: then the sealed key goes.
      ASSERT_EQ(post(*h, "/api/settings", {{"clearKey", true}}).status, 200);
    }
    EXPECT_EQ(Json::parse(slurp(dir + "/settings.json"))["geminiKeySealed"], "") << c.label;
    fs::remove_all(dir);
  }
}

TEST_F(GeminiHost, NoSafePlaceRefusesAndNothingIsWrittenInClear) {
  std::string dir = makeTempDir();
  std::ofstream(config + "/plain-file") << "x";
  for (const std::string& home : {dir + "/xdg", config + "/plain-file"}) {
    auto h = start(dir, env(home));
    Answer a = post(*h, "/api/settings", {{"key", kKey}, {"model", "gemini-2.5-flash"}});
    EXPECT_EQ(a.status, 500) << a.body;
    EXPECT_NE(a.json["error"].get<std::string>().find("No safe place"), std::string::npos) << a.body;
    EXPECT_EQ(call(*h, "/api/settings").json["keySet"], false);
    EXPECT_EQ(call(*h, "/api/settings").json["model"], "");  // a failed save changes nothing
    EXPECT_TRUE(filesHolding({dir, config}, kKey).empty());
  }
  // A settings file that cannot be replaced: the old settings stay in force.
  fs::create_directory(dir + "/settings.json");
  {
    auto h = start(dir);
    Answer a = post(*h, "/api/settings", {{"key", kKey}, {"model", "gemini-2.5-flash"}});
    EXPECT_EQ(a.status, 500) << a.body;
    EXPECT_EQ(a.json["error"].get<std::string>().rfind("Could not save settings: ", 0), 0u) << a.body;
    EXPECT_EQ(call(*h, "/api/settings").json["keySet"], false);
    EXPECT_EQ(call(*h, "/api/settings").json["model"], "");
  }
  fs::remove_all(dir);
}

TEST_F(GeminiHost, PrivateBusWithoutSecretServiceFallsBackToTheFile) {
  std::string dbus = findProgram("dbus-daemon");
  if (dbus.empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  auto out = runProcess({dbus, "--session", "--fork", "--print-address=1", "--print-pid=1"}, std::chrono::seconds(10));
  ASSERT_TRUE(out && out->exitCode == 0);
  std::istringstream lines(out->out);
  std::string address, pid;
  std::getline(lines, address);
  std::getline(lines, pid);
  auto e = env(config);
  e[2] = "DBUS_SESSION_BUS_ADDRESS=" + address;
  {
    auto h = start("", e);
    saveKey(*h);
    EXPECT_EQ(modeOf(config + "/glimmerkin/gemini-sealing.key"), 0600);
    // libsecret was asked on the bus and found no secret service there.
    EXPECT_NE(h->log().find("the desktop's secret store did not answer: The name org.freedesktop.secrets"), std::string::npos) << h->log();
  }
  ::kill(std::stoi(pid), SIGTERM);
}

TEST_F(GeminiHost, TextCallsModelChoiceAndWhatTheServiceSaw) {
  auto h = start();
  EXPECT_EQ(post(*h, "/api/gemini/generate", {{"user", "hi"}}).json, (Json{{"ok", false}, {"error", "No Gemini key saved."}}));
  EXPECT_EQ(post(*h, "/api/gemini/generate", {{"user", "hi"}}).status, 400);
  EXPECT_EQ(post(*h, "/api/gemini/test", Json::object()).json["error"], "No Gemini key saved yet.");
  saveKey(*h);
  standIn->clear();

  // Automatic choice: the listing is read page by page (4 pages at most) and the first ranked model used.
  Answer a = post(*h, "/api/gemini/generate", {{"System", "be brief"}, {"USER", "hi"}, {"model", "bad/name"}});
  EXPECT_EQ(a.json, (Json{{"ok", true}, {"model", "gemini-2.5-flash-lite"}, {"text", "{\"said\":\"gemini-2.5-flash-lite\"}"}}));
  auto seen = standIn->seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].target, "/v1beta/models?pageSize=200");
  EXPECT_EQ(seen[1].target, "/v1beta/models?pageSize=200&pageToken=p%26q%3D%2F200");
  EXPECT_EQ(seen[3].target, "/v1beta/models?pageSize=200&pageToken=p%26q%3D%2F600");
  EXPECT_EQ(seen[4].target, "/v1beta/models/gemini-2.5-flash-lite:generateContent");
  EXPECT_EQ(Json::parse(seen[4].body), Json::parse(R"({"systemInstruction":{"parts":[{"text":"be brief"}]},
      "contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"responseMimeType":"application/json","temperature":1}})"));
  EXPECT_EQ(seen[4].headers.find("Content-Type")->second, "application/json");
  for (const auto& s : seen) {
    EXPECT_EQ(s.key, kKey);
    EXPECT_EQ(s.target.find(kKey), std::string::npos);
    EXPECT_EQ(s.target.find("key="), std::string::npos);
  }

  EXPECT_EQ(post(*h, "/api/gemini/test", Json::object()).json,
            (Json{{"ok", true}, {"keyValid", true}, {"model", "gemini-2.5-flash-lite"}, {"models", 800}}));

  a = post(*h, "/api/gemini/vision", {{"system", "s"}, {"user", "find"}, {"image", "QUJD"}, {"model", "gemini-2.0-flash"}});
  EXPECT_EQ(a.json, (Json{{"ok", true}, {"model", "gemini-2.0-flash"}, {"text", "{\"said\":\"gemini-2.0-flash\"}"}, {"finish", "MAX_TOKENS"}}));

  struct Case {
    std::string model;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"gemini-busy", "Gemini (gemini-busy) said 429: Quota exceeded for key [key hidden]."},
      {"gemini-denied", "Gemini (gemini-denied) said 403: Permission denied."},
      {"gemini-empty", ""},
      {"gemini-moved", "Could not reach Google: the service answered with a redirect (302), which is not followed so the key stays with Google"},
      {"gemini-huge", "Could not reach Google: the answer was larger than 40 MiB and was not read"},
  };
  for (const auto& c : cases) {
    a = post(*h, "/api/gemini/generate", {{"user", "x"}, {"model", c.model}});
    EXPECT_EQ(a.status, 200) << c.model;
    if (c.error.empty()) {
      EXPECT_EQ(a.json, (Json{{"ok", true}, {"model", c.model}, {"text", ""}}));
    } else {
      EXPECT_EQ(a.json, (Json{{"ok", false}, {"error", c.error}})) << c.model;
      EXPECT_NE(h->log().find("Gemini: " + c.error), std::string::npos);
    }
  }
  for (const auto& s : standIn->seen()) EXPECT_EQ(s.target.find("stolen"), std::string::npos);

  // A saved model that fails the test call still shows the key is valid.
  ASSERT_EQ(post(*h, "/api/settings", {{"model", "gemini-busy"}}).status, 200);
  a = post(*h, "/api/gemini/test", Json::object());
  EXPECT_EQ(a.json["ok"], false);
  EXPECT_EQ(a.json["keyValid"], true);
  EXPECT_EQ(a.json["error"], "Key is valid but model gemini-busy failed (429): Quota exceeded for key [key hidden].. Try 'Find free models'.");
  EXPECT_EQ(call(*h, "/api/gemini/generate", "{\"user\":").status, 400);
  EXPECT_EQ(h->log().find(kKey), std::string::npos);
}

TEST_F(GeminiHost, ProbeTriesEightRankedModels) {
  auto h = start();
  EXPECT_EQ(post(*h, "/api/gemini/probe", Json::object()).status, 400);
  saveKey(*h);
  Answer a = post(*h, "/api/gemini/probe", Json::object());
  ASSERT_EQ(a.json["ok"], true) << a.body;
  std::vector<std::string> models;
  for (const auto& r : a.json["results"]) models.push_back(r["model"]);
  EXPECT_EQ(models, (std::vector<std::string>{"gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-2.0-flash", "gemma-3-27b-it",
                                              "gemini-moved", "gemini-huge", "gemini-filler-1799", "gemini-filler-1798"}));
  EXPECT_EQ(a.json["results"][5], (Json{{"model", "gemini-huge"}, {"ok", false}, {"status", 0},
                                        {"note", "the answer was larger than 40 MiB and was not read"}}));
  EXPECT_EQ(a.json["results"][0], (Json{{"model", "gemini-2.5-flash-lite"}, {"ok", true}, {"status", 200}, {"note", ""}}));
  EXPECT_EQ(a.json["recommended"], "gemini-2.5-flash-lite");
  EXPECT_EQ(a.json["imageModels"], Json::array({"gemini-2.5-flash-image"}));
  EXPECT_EQ(a.json["total"], 800);
  EXPECT_EQ(call(*h, "/api/settings").json["model"], "");  // the probe saves nothing
}

TEST_F(GeminiHost, PicturesAreSavedUnderFreshNamesOnlyWhenTheyDecode) {
  auto h = start();
  saveKey(*h);
  std::string content = h->path("content");
  auto files = [&] {
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(content)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  };
  std::string d100(100, 'A');
  Answer a = post(*h, "/api/gemini/image", {{"prompt", "a bat"}, {"model", "img-jpeg"},
      {"images", {{{"mime", "image/png"}, {"data", d100}}, {{"mime", "image/webp"}, {"data", d100}}, {{"MIME", "image/jpeg"}, {"Data", d100}}, {{"mime", "image/jpeg"}, {"data", d100}}}}});
  ASSERT_EQ(a.json["ok"], true) << a.body;
  EXPECT_TRUE(std::regex_match(a.json["name"].get<std::string>(), std::regex("ai-\\d+\\.jpg")));
  EXPECT_EQ(slurp(content + "/" + a.json["name"].get<std::string>()), standin::jpeg());
  Json sent = Json::parse(standIn->seen().back().body);
  EXPECT_EQ(sent["contents"][0]["parts"].size(), 3u);  // the prompt, the PNG and the third picture; WebP skipped, fourth not looked at

  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(post(*h, "/api/gemini/image", {{"prompt", "p"}, {"model", "img-png"}}).json["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  for (const auto& n : names) EXPECT_EQ(slurp(content + "/" + n), standin::png());
  EXPECT_NE(h->log().find("Gemini image saved as " + names[0] + " via img-png"), std::string::npos);

  ASSERT_EQ(post(*h, "/api/settings", {{"imageModel", "img-webp"}}).status, 200);
  a = post(*h, "/api/gemini/image", {{"prompt", "p"}, {"model", "img/../png"}});
  EXPECT_TRUE(std::regex_match(a.json["name"].get<std::string>(), std::regex("ai-\\d+(-\\d+)?\\.webp"))) << a.body;
  ASSERT_EQ(post(*h, "/api/settings", {{"imageModel", ""}}).status, 200);
  EXPECT_EQ(post(*h, "/api/gemini/image", {{"prompt", "p"}}).json["model"], "gemini-2.5-flash-image");

  auto before = files();
  const std::pair<std::string, std::string> refused[] = {
      {"img-bad", "The model returned picture bytes that are not a valid PNG picture; nothing was saved."},
      {"img-none", "The model answered but returned no picture (it may have refused the prompt)."},
      {"gemini-denied", "Image model gemini-denied said 403: Permission denied. (image generation is often not in the free tier)"},
  };
  for (const auto& [model, error] : refused) {
    a = post(*h, "/api/gemini/image", {{"prompt", "p"}, {"model", model}});
    EXPECT_EQ(a.json, (Json{{"ok", false}, {"error", error}})) << model;
  }
  EXPECT_EQ(files(), before);
}

// A picture made while a restore runs is not put into the content folder the restore is about to replace: the
// answer says so, and the next one after the restore lands.
TEST_F(GeminiHost, PictureMadeDuringARestoreIsRefusedWithASentence) {
  auto e = env(config);
  e.push_back("GLIMMERKIN_RESTORE_HOLD_AFTER=1");
  auto h = start("", e);
  saveKey(*h);
  std::ofstream(h->path("content/c.png")) << "C1";
  Answer made = call(*h, "/api/backup/create");
  ASSERT_EQ(made.json["ok"], true) << made.body;
  std::string name = fs::path(made.json["file"].get<std::string>()).filename().string();
  Answer restored;
  std::thread restoring([&] { restored = call(*h, "/api/backup/restore?name=" + name); });
  auto held = [&] { return fs::exists(h->path("restore-held")); };
  for (int i = 0; i < 750 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bool wasHeld = held();
  Answer during = wasHeld ? post(*h, "/api/gemini/image", {{"prompt", "p"}, {"model", "img-png"}}) : Answer{};
  fs::remove(h->path("restore-held"));
  restoring.join();
  ASSERT_TRUE(wasHeld);
  EXPECT_EQ(during.status, 503);
  EXPECT_EQ(during.json, (Json{{"ok", false},
                               {"error", "A backup is being restored just now, so nothing was saved. Try again when the "
                                         "restore has finished."}}));
  EXPECT_EQ(restored.json, (Json{{"ok", true}, {"files", 1}}));
  for (auto& f : fs::directory_iterator(h->path("content")))
    EXPECT_EQ(f.path().filename().string().rfind("ai-", 0), std::string::npos) << f.path();
  Answer after = post(*h, "/api/gemini/image", {{"prompt", "p"}, {"model", "img-png"}});
  ASSERT_EQ(after.json["ok"], true) << after.body;
  EXPECT_EQ(slurp(h->path("content/" + after.json["name"].get<std::string>())), standin::png());
}

TEST_F(GeminiHost, TestAddressOtherThanLoopbackIsIgnored) {
  auto h = start("", {"GLIMMERKIN_GEMINI_BASE=http://example.com:80", "XDG_CONFIG_HOME=" + config, "DBUS_SESSION_BUS_ADDRESS="});
  EXPECT_NE(h->log().find("WARN GLIMMERKIN_GEMINI_BASE ignored: it is not exactly http://127.0.0.1:<port>"), std::string::npos);
}
