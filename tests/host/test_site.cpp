// The download site tables of the test program glimmerkin-test-site, linked in place of host/downloads/site.cpp:
// read from the JSON file named by GLIMMERKIN_TEST_SITE, which a test writes for fixtures it generated and
// serves from a stand-in site. Without the variable the tables are the program's own (no digests filled in).
//
// {"depth": {"parts": [["depth-small-q8-1.bin", SHA], ...], "joined": SHA, "model": SHA}, "rife": {...},
//  "sam": [["decoder.onnx", SIZE, SHA], ...], "updateKey": HEX}
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "downloads/site.h"

namespace {

SplitDigests readDigests(const nlohmann::json& j, SplitDigests fallback) {
  if (!j.is_object()) return fallback;
  SplitDigests d;
  for (const auto& p : j.value("parts", nlohmann::json::array())) d.parts.push_back({p.at(0), p.at(1)});
  d.joinedSha = j.value("joined", "");
  d.modelSha = j.value("model", "");
  return d;
}

SiteTables load() {
  SiteTables t;
  t.makerHost = "downloads.glimmerkin.app";
  t.modelsBase = "https://downloads.glimmerkin.app/models/";
  t.packsBase = "https://downloads.glimmerkin.app/packs/";
  t.depth = {{{"depth-small-q8-1.bin", ""}, {"depth-small-q8-2.bin", ""}}, "", ""};
  t.rife = {{{"rife-fp32-1.bin", ""}, {"rife-fp32-2.bin", ""}}, "", ""};
  t.hubHost = "huggingface.co";
  t.hubShort = "hf.co";
  t.samBase = "https://huggingface.co/SharpAI/sam2-hiera-tiny-onnx/resolve/2b467a10bfd7d49ba5fe6a00fbee4351f0b1a739/";
  t.sdBase = "https://huggingface.co/schmuell/sd-turbo-ort-web/resolve/ace89b7d2cd849f9a73914cdbb8a3ea60c853dd1/";
  t.sam = {{"decoder.onnx", 20639854, ""}, {"encoder.onnx", 134261315, ""}};
  t.sd = {{"tokenizer/vocab.json", 1059962, ""}, {"tokenizer/merges.txt", 524619, ""},
          {"vae_decoder/model.onnx", 99094314, ""}, {"text_encoder/model.onnx", 681393168, ""},
          {"unet/model.onnx", 1733430199, ""}};
  t.packs = {{"halloween-photos", "Halloween photo pack (78 realistic pictures)", "realistic Halloween pictures",
              {{"halloween-photos-1.bin", ""}}, "", 2915178},
             {"halloween-loops", "Halloween video loops (7 animated, 6 s seamless)", "pre-rendered animated Halloween loops",
              {{"halloween-loops-2.bin", ""}}, "", 1084471}};
  const char* file = std::getenv("GLIMMERKIN_TEST_SITE");
  if (!file || !*file) return t;
  std::ifstream in(file);
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return t;
  t.depth = readDigests(j.value("depth", nlohmann::json()), t.depth);
  t.rife = readDigests(j.value("rife", nlohmann::json()), t.rife);
  // {"packs": {"halloween-photos": [[part, SHA], ZIPSHA, SIZE]}}: digests of the packs.
  for (auto& p : t.packs) {
    if (!j.contains("packs") || !j["packs"].contains(p.id)) continue;
    const auto& e = j["packs"][p.id];
    p.parts = {{e.at(0).at(0), e.at(0).at(1)}};
    p.zipSha = e.at(1);
    p.zipSize = e.at(2);
  }
  // {"sam": [[name, size, SHA], ...]}: the outline model's files.
  if (j.contains("sam")) {
    t.sam.clear();
    for (const auto& f : j["sam"]) t.sam.push_back({f.at(0), f.at(1), f.at(2)});
  }
  // {"updateKey": HEX}: the public half of a key pair the test made; the private half never leaves the test.
  t.updateKey = j.value("updateKey", "");
  return t;
}

}  // namespace

const SiteTables& siteTables() {
  static const SiteTables tables = load();
  return tables;
}
