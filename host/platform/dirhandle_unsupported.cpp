// Not available: working in folders by name without following links; every operation says so.
#include "platform/dirhandle.h"

namespace {
// The one sentence that every operation able to report an error returns here.
Error unavailable() { return makeError("Changing the program's own files is not available on this system."); }
}  // namespace

// No name counts as a temporary one on this system.
bool isTempName(const std::string&) { return false; }
DirHandle::~DirHandle() = default;
// Moving hands over fd_ and path_ and sets the source's fd_ to -1.
DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  fd_ = other.fd_;
  path_ = std::move(other.path_);
  other.fd_ = -1;
  return *this;
}
// Opening always fails, so no handle with a folder behind it is produced by this file.
Result<DirHandle> DirHandle::open(const std::string&, bool) { return unavailable(); }
Result<DirHandle> DirHandle::child(const std::string&, bool) const { return unavailable(); }
// A default EntryInfo for the folder itself and, below, for any named entry.
EntryInfo DirHandle::self() const { return {}; }
EntryInfo DirHandle::info(const std::string&) const { return {}; }
// Listing answers as for an empty folder.
std::vector<std::string> DirHandle::list() const { return {}; }
Result<std::unique_ptr<NewFile>> DirHandle::create(const std::string&, int) const { return unavailable(); }
Result<std::unique_ptr<ReadHandle>> DirHandle::openRead(const std::string&) const { return unavailable(); }
Status DirHandle::linkOver(const std::string&, const DirHandle&, const std::string&) const { return unavailable(); }
Status DirHandle::renameOver(const std::string&, const std::string&) const { return unavailable(); }
Status DirHandle::renameNoReplace(const std::string&, const std::string&, bool*) const { return unavailable(); }
Status DirHandle::removeFile(const std::string&) const { return unavailable(); }
// Gives false rather than an error: the folder is reported as not removed.
bool DirHandle::removeEmptyFolder(const std::string&) const { return false; }
// Reports that no temporary files were swept.
int DirHandle::sweepTemps() const { return 0; }
Status DirHandle::sync() const { return unavailable(); }
Result<std::unique_ptr<ReadHandle>> openReadNoFollow(const std::string&) { return unavailable(); }
// Answers 0 without asking the system.
uint32_t effectiveUser() { return 0; }
