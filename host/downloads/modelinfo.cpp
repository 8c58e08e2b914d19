/*
 * Turns one model row into the JSON object the models page reads, writing every field whatever the
 * state. The licence is split into three flat fields. Each addable file becomes its name, size and
 * digest.
 */
#include "downloads/modelinfo.h"

nlohmann::json toJson(const ModelInfo& m) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : m.files) files.push_back({{"name", f.name}, {"sizeBytes", f.size}, {"sha", f.sha}});
  // canAddFile is derived from the file list, not stored, so a row offers adding exactly when it
  // lists at least one file.
  return nlohmann::json{{"id", m.id},
                        {"name", m.name},
                        {"purpose", m.purpose},
                        {"license", m.license},
                        {"source", m.source},
                        {"location", m.location},
                        {"sizeBytes", m.sizeBytes},
                        {"expectSha", m.expectSha},
                        {"gotSha", m.gotSha},
                        {"state", m.state},
                        {"percent", m.percent},
                        {"error", m.error},
                        {"canDownload", m.canDownload},
                        {"builtin", m.builtin},
                        {"licenseName", m.licence.name},
                        {"licenseUrl", m.licence.url},
                        {"licenseOpen", m.licence.open},
                        {"consent", m.consent},
                        {"files", files},
                        {"canAddFile", !m.files.empty()},
                        {"needs", m.needs}};
}
