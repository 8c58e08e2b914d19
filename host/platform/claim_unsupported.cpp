// Implemented: nothing. Not available: claiming a file name without replacing one on this system; callers
// report that they could not save.
#include "platform/claim.h"

Status claimByLink(const std::string&, const std::string&, bool* exists, bool* unsupported) {
  if (exists) *exists = false;
  if (unsupported) *unsupported = false;
  return makeError("Saving a file under a new name is not available on this system.");
}
Status claimEmpty(const std::string&, bool* exists) {
  if (exists) *exists = false;
  return makeError("Saving a file under a new name is not available on this system.");
}
void shareReadable(const std::string&) {}
