/*
 * Adds a file that the user supplies in place of downloading it. pickFile decides which of an
 * item's published files the upload is meant to be, by name, by being the only one, or by the
 * announced body size. addFromBody then streams the request body into a temporary ".adding" file
 * beside the final path, hashing it as it goes. It renames the file into place only when both the
 * byte count and the SHA-256 match the published ones. On every refusal the body is still read to
 * its end, and a body that was cut short marks the connection to be closed.
 */
#include "downloads/addfile.h"

#include <filesystem>
#include <regex>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/digest.h"

namespace fs = std::filesystem;

namespace {

// Joins the files as "name (N bytes)" with ", " between them, for error messages; an empty list
// gives "".
std::string names(const std::vector<HubFile>& files) {
  std::string out;
  for (size_t i = 0; i < files.size(); i++)
    out += (i ? ", " : "") + files[i].name + strf(" (%llu bytes)", static_cast<unsigned long long>(files[i].size));
  return out;
}

// Temporary files an earlier add of the same file left when the program was ended part-way.
void removeAbandoned(const std::string& finalPath) {
  const fs::path target(finalPath);
  const std::string stem = target.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Sixteen extra characters means the stem, a dot, eight more characters, then ".adding" (1 + 8
    // + 7).
    if (name.size() == stem.size() + 16 && startsWith(name, stem + ".") && endsWith(name, ".adding")) {
      std::error_code fe;
      fs::remove(it->path(), fe);
    }
  }
}

}  // namespace

Result<HubFile> pickFile(const std::vector<HubFile>& files, const std::string& named, int64_t announced,
                         const std::string& word) {
  if (!named.empty()) {
    for (const auto& f : files)
      if (f.name == named) return f;
    return makeError(400, "The " + word + " has no file named " + named + "; it takes " + names(files) + ".");
  }
  // A single file is taken whatever the announced size; the size check in addFromBody still
  // catches a wrong one.
  if (files.size() == 1) return files[0];
  for (const auto& f : files)
    if (announced >= 0 && f.size == static_cast<uint64_t>(announced)) return f;
  return makeError(400, strf("The file you chose has %lld bytes, but no file of the %s has that size; it takes %s.",
                             static_cast<long long>(announced), word.c_str(), names(files).c_str()));
}

void dropBody(Req& req) {
  // Reads and discards the rest of the body so the connection stays usable; a body that ends early
  // cannot be resynchronised.
  if (streamBody(req, UINT64_MAX, [](const char*, size_t) { return true; }) == BodyState::cutShort) req.closeAfter = true;
}

Status addFromBody(Req& req, const AddTarget& t) {
  const uint64_t want = t.file.size;
  const int64_t announced = contentLength(req);
  // A body announced at another size cannot be the file: it is read and dropped, never written.
  bool writing = announced < 0 || static_cast<uint64_t>(announced) == want;
  const std::string folder = fs::path(t.finalPath).parent_path().string();
  if (Status s = makeDirs(folder); !s) {
    dropBody(req);
    return s;
  }
  removeAbandoned(t.finalPath);
  // Destroyed uncommitted on every refusal below, which deletes the temporary file.
  AtomicFile out(t.finalPath, ".adding");
  if (writing)
    if (Status s = out.open(); !s) {
      dropBody(req);
      return s;
    }
  Sha256 sha;
  uint64_t got = 0;
  Status writeFailure;
  // The body arrives in pieces of a few KiB; they go to disk in blocks of 1 MiB.
  std::string block;
  block.reserve(1 << 20);
  auto flush = [&] {
    if (writing && !block.empty()) {
      writeFailure = out.write(block.data(), block.size());
      // After a failed write nothing more is written or hashed, but the body is still read to its
      // end.
      if (!writeFailure) writing = false;
    }
    block.clear();
  };
  BodyState state = streamBody(req, UINT64_MAX, [&](const char* data, size_t len) {
    got += len;
    // Once more bytes arrive than the file has, hashing and writing stop; the byte count then
    // refuses it at the size check.
    if (got > want) writing = false;
    if (!writing) return true;
    sha.update(data, len);
    block.append(data, len);
    if (block.size() >= (1u << 20)) flush();
    return true;
  });
  flush();
  if (state == BodyState::cutShort) {
    req.closeAfter = true;
    return makeError(400, "The file did not arrive completely, so nothing was added.");
  }
  if (!writeFailure) return makeError(writeFailure.failure().status, writeFailure.error() + " Nothing was added.");
  if (got != want)
    return makeError(400, strf("The file you chose has %llu bytes, but %s of the %s has exactly %llu bytes: it is not "
                               "that file, so nothing was added.",
                               static_cast<unsigned long long>(got), t.file.name.c_str(), t.word.c_str(),
                               static_cast<unsigned long long>(want)));
  const std::string digest = sha.hex();
  if (digest != t.file.sha)
    return makeError(400, "The file you chose has the size of " + t.file.name + " of the " + t.word +
                              ", but its SHA-256 is " + digest + " instead of " + t.file.sha +
                              ": it is not the published file, so nothing was added.");
  // Committing moves the verified temporary file to finalPath; a failure leaves nothing there.
  if (Status s = out.commit(); !s) return makeError(s.failure().status, s.error() + " Nothing was added.");
  logf("%s added from a file and verified (%s)", t.file.name.c_str(), t.finalPath.c_str());
  return Status::success();
}
