/*
 * Keeps a record, in one JSON file keyed by row id, of the licence the user accepted for each row.
 * given and record reread the file under the mutex on every call, so the file is the only state.
 * consentNeeded turns an open licence, or a stored match, into success.
 */
#include "downloads/consent.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace {

// Any of these reads as no answers at all: a missing or unreadable file, text that does not parse
// (parsing without exceptions gives a discarded value), or JSON that is not an object.
nlohmann::json readAnswers(const std::string& path) {
  auto text = readFile(path);
  if (!text) return nlohmann::json::object();
  auto j = nlohmann::json::parse(*text, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

ConsentStore::ConsentStore(std::string path) : path_(std::move(path)) {}

bool ConsentStore::given(const std::string& id, const Licence& licence) const {
  std::lock_guard lock(m_);
  auto answers = readAnswers(path_);
  auto it = answers.find(id);
  return it != answers.end() && it->is_object() && it->value("licence", "") == licence.name;
}

Status ConsentStore::record(const std::string& id, const Licence& licence) {
  std::lock_guard lock(m_);
  auto answers = readAnswers(path_);
  // Replaces any earlier answer for the row. The URL and time are kept with it, but given compares
  // only the name.
  answers[id] = {{"licence", licence.name}, {"url", licence.url}, {"at", rfc3339Now()}};
  auto slash = path_.rfind('/');
  if (slash != std::string::npos)
    if (Status s = makeDirs(path_.substr(0, slash)); !s) return s;
  if (Status s = writeFileAtomic(path_, answers.dump(2) + "\n"); !s) return s;
  logf("Licence accepted for %s: %s", id.c_str(), licence.name.c_str());
  return Status::success();
}

Status consentNeeded(const ConsentStore* store, const std::string& id, const Licence& licence, const std::string& word) {
  if (licence.open || (store && store->given(id, licence))) return Status::success();
  return makeError(403, "The " + word + " is shared under the " + licence.name +
                            ", for personal, non-commercial use only: accept its licence in AI models before it is "
                            "downloaded or added.");
}
