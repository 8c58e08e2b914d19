// The download site tables of the test program glimmerkin-test-site, linked in place of host/downloads/site.cpp:
// read from the JSON file named by GLIMMERKIN_TEST_SITE, which a test writes for fixtures it generated and
// serves from a stand-in site. Without the variable the tables are the program's own (no digests filled in).
//
// {"depth": {"parts": [["depth-small-q8-1.bin", SHA], ...], "joined": SHA, "model": SHA}, "rife": {...}}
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
  const char* file = std::getenv("GLIMMERKIN_TEST_SITE");
  if (!file || !*file) return t;
  std::ifstream in(file);
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return t;
  t.depth = readDigests(j.value("depth", nlohmann::json()), t.depth);
  t.rife = readDigests(j.value("rife", nlohmann::json()), t.rife);
  return t;
}

}  // namespace

const SiteTables& siteTables() {
  static const SiteTables tables = load();
  return tables;
}
