// Implemented: nothing. Not available: free space, non-replacing renames, folder swaps and file identities on
// this system.
#include "platform/fsops.h"

Result<uint64_t> freeSpace(const std::string&) { return makeError("Free space cannot be read on this system."); }
Status renameNoReplace(const std::string&, const std::string&, bool*) {
  return makeError("Safe renames are not available on this system.");
}
Status exchangePaths(const std::string&, const std::string&) {
  return makeError("Swapping folders is not available on this system.");
}
// Reported as done without touching the disk, so callers that flush after writing carry on.
Status syncFolder(const std::string&) { return {}; }
Status syncFile(const std::string&) { return {}; }
// Every path gets 0, the same answer as for a missing file.
uint64_t fileIdentity(const std::string&) { return 0; }
Result<std::unique_ptr<BeneathFile>> createBeneath(const std::string&, const std::vector<std::string>&, bool* throughLink) {
  // Cleared, so that callers do not read this refusal as a link on the way.
  if (throughLink) *throughLink = false;
  return makeError("Writing files safely beneath a folder is not available on this system.");
}
