// The download site tables of the test program glimmerkin-test-site, linked in place of host/core/site.cpp:
// the release table, with rows replaced from the JSON file named by GLIMMERKIN_TEST_SITE, which a test writes for
// fixtures it generated and serves from a stand-in site. Without the variable the tables are the release table.
//
// {"depth": {"parts": [["depth-small-q8-1.bin", SHA], ...], "joined": SHA, "model": SHA}   the maker's parts
//  "rife": {"hub": ["rife49.onnx", SIZE, SHA]}                       one pinned file (also "seg", "depth")
//  "sam": [["decoder.onnx", SIZE, SHA], ...], "sd": [...]          the files of a folder model
//  "licences": {"depth": {"name": NAME, "url": URL, "open": false}}  a row's licence
//  "packs": {"halloween-photos": [[PART, SHA], ZIPSHA, SIZE]},
//  "updateKey": HEX}                                               the update manifests' public key
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/site.h"

namespace {

void readFileRow(const nlohmann::json& j, ModelRow& row) {
  if (!j.is_object()) return;
  if (j.contains("parts")) {
    row.kind = SourceKind::makerParts;
    row.parts = {};
    for (const auto& p : j["parts"]) row.parts.parts.push_back({p.at(0), p.at(1)});
    row.parts.joinedSha = j.value("joined", "");
    row.parts.modelSha = j.value("model", "");
  } else if (j.contains("hub")) {
    const auto& f = j["hub"];
    row.kind = SourceKind::hub;
    row.hub.files = {{f.at(0), f.at(1), f.at(2), f.at(0)}};
  }
}

void readFolderRow(const nlohmann::json& j, ModelRow& row) {
  if (!j.is_array()) return;
  row.hub.files.clear();
  for (const auto& f : j) row.hub.files.push_back({f.at(0), f.at(1), f.at(2)});
}

SiteTables load() {
  SiteTables t = releaseTables();
  const char* file = std::getenv("GLIMMERKIN_TEST_SITE");
  if (!file || !*file) return t;
  std::ifstream in(file);
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return t;
  readFileRow(j.value("seg", nlohmann::json()), t.seg);
  readFileRow(j.value("depth", nlohmann::json()), t.depth);
  readFileRow(j.value("rife", nlohmann::json()), t.rife);
  readFolderRow(j.value("sam", nlohmann::json()), t.sam);
  readFolderRow(j.value("sd", nlohmann::json()), t.sd);
  for (ModelRow* row : {&t.seg, &t.depth, &t.rife, &t.sam, &t.sd}) {
    if (!j.contains("licences") || !j["licences"].contains(row->id)) continue;
    const auto& l = j["licences"][row->id];
    row->licence = {l.value("name", ""), l.value("url", ""), l.value("open", false)};
  }
  for (auto& p : t.packs) {
    if (!j.contains("packs") || !j["packs"].contains(p.id)) continue;
    const auto& e = j["packs"][p.id];
    p.parts = {{e.at(0).at(0), e.at(0).at(1)}};
    p.zipSha = e.at(1);
    p.zipSize = e.at(2);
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
