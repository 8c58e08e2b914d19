#pragma once
// Licence consent: a row whose files are shared under a licence that is not open (non-commercial use only) is
// downloaded, or added from a file, only once the user accepted that licence for that row. The answers are kept
// in the models folder, so they travel with the models in a backup or a move.
#include <mutex>
#include <string>

#include "base/result.h"
#include "core/site.h"

class ConsentStore {
 public:
  explicit ConsentStore(std::string path);
  // True when the user accepted this licence (by name) for the row. An answer given for another licence of the
  // same row does not count: the table may change the licence with new files.
  bool given(const std::string& id, const Licence& licence) const;
  Status record(const std::string& id, const Licence& licence);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  mutable std::mutex m_;
};

// Success for an open licence or one accepted for the row; otherwise the refusal that says what to accept.
// `word` names the model in the sentence ("picture model").
Status consentNeeded(const ConsentStore* store, const std::string& id, const Licence& licence, const std::string& word);
