/*
 * Fetches the parts of a split model and turns them into one installed file. splitDownload drives
 * the steps: fetchPart streams each part into one joined file while feeding the digest of that
 * part and the digest of the whole stream, gunzipInto unpacks the finished joined file into a
 * second file while hashing it, and a rename puts the result in place only after all three kinds
 * of digest match. WorkFile holds each working file and deletes it on scope exit unless keep() was
 * called, so any early return leaves nothing behind.
 */
#include "downloads/splitpart.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/digest.h"
#include "platform/disk.h"

namespace fs = std::filesystem;

namespace {

// A write failure as the user should read it: a full disk says so.
std::string writeFailure(const std::string& path, int err) {
  // ENOSPC, EDQUOT and EFBIG are all reported as a full disk; any other errno gets the plain
  // message.
  if (err == ENOSPC || err == EDQUOT || err == EFBIG)
    return strf("the disk is full: could not write %s (%s)", path.c_str(), std::strerror(err));
  return strf("could not write %s: %s", path.c_str(), std::strerror(err));
}

// A working file that is deleted when it goes out of scope unless kept.
class WorkFile {
 public:
  explicit WorkFile(std::string path) : path_(std::move(path)) {}
  ~WorkFile() {
    close();
    if (!keep_) std::remove(path_.c_str());
  }
  Status create() {
    f_ = std::fopen(path_.c_str(), "wb");
    if (!f_) return makeError(writeFailure(path_, errno));
    return Status::success();
  }
  Status write(const char* data, size_t len) {
    if (len > 0 && std::fwrite(data, 1, len, f_) != len) return makeError(writeFailure(path_, errno));
    return Status::success();
  }
  // Flushes, syncs and closes: a full disk may only show here.
  Status finish() {
    // errno is saved before fclose runs, because fclose may change it. A failed flush or sync is
    // reported ahead of a failed close.
    Status s = flushToDisk(f_, path_);
    int err = errno;
    bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    if (!s) return makeError(writeFailure(path_, err));
    if (!closed) return makeError(writeFailure(path_, errno));
    return Status::success();
  }
  void close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }
  void keep() { keep_ = true; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* f_ = nullptr;
  bool keep_ = false;
};

// Each byte received goes three ways: into this part's digest, into the running digest of the
// joined stream, and into the joined file. A part whose digest does not match fails the whole
// download, and the caller's WorkFile then deletes the joined file.
Status fetchPart(const SplitModel& model, const SplitJob& job, size_t i, WorkFile& joined, Sha256& joinedSha) {
  const PartDigest& part = model.digests.parts[i];
  const std::string url = job.base + part.name;
  // The host rule is checked before any connection is made, so a refused address never starts a
  // fetch.
  if (Status s = job.policy.hostRule(url); !s) return s;
  logf("%s: downloading part %zu of %zu (%s)", model.logName.c_str(), i + 1, model.digests.parts.size(),
       url.c_str());
  Sha256 partSha;
  FetchHooks hooks;
  hooks.onStart = [&](int status, const std::string&) -> Status {
    if (status != 200) return makeError(strf("download answered %d for %s", status, part.name.c_str()));
    return Status::success();
  };
  hooks.onData = [&](const char* data, size_t len) -> Status {
    partSha.update(data, len);
    joinedSha.update(data, len);
    return joined.write(data, len);
  };
  FetchOutcome out = fetchUrl({url, -1, kPartLimit}, job.policy, hooks);
  switch (out.end) {
    case FetchEnd::complete: break;
    case FetchEnd::refused:
    case FetchEnd::tooManyRedirects:
    case FetchEnd::hookFailed: return makeError(out.error);
    case FetchEnd::overLimit: return makeError(strf("download interrupted or too large (%s)", out.error.c_str()));
    // Other endings are told apart by whether the body had started: "failed" when no answer came,
    // "interrupted" when data had already arrived.
    default:
      if (!out.started) return makeError(strf("download failed: %s", out.error.c_str()));
      return makeError(strf("download interrupted or too large (%s)", out.error.c_str()));
  }
  std::string got = partSha.hex();
  if (got != part.sha)
    return makeError(strf("SHA-256 MISMATCH on %s (got %s). Discarded.", part.name.c_str(), got.c_str()));
  return Status::success();
}

// Unpacks the joined gzip stream into `out`, at most `limit` bytes, feeding `sha`.
Status gunzipInto(const std::string& gzPath, WorkFile& out, uint64_t limit, Sha256& sha) {
  std::FILE* in = std::fopen(gzPath.c_str(), "rb");
  if (!in) return makeError(strf("could not read %s: %s", gzPath.c_str(), std::strerror(errno)));
  z_stream zs{};
  // 15 + 16 is zlib's maximum window with gzip decoding, so only a gzip stream is accepted.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) {
    std::fclose(in);
    return makeError("gzip: could not start unpacking");
  }
  std::vector<unsigned char> inBuf(1 << 16), outBuf(1 << 16);
  uint64_t written = 0;
  Status result = Status::success();
  int rc = Z_OK;
  bool eof = false;
  // The loop ends at the gzip end marker or once `limit` bytes are written. A longer model is
  // therefore cut short, and its digest covers only the first `limit` bytes.
  while (rc != Z_STREAM_END && written < limit) {
    if (zs.avail_in == 0 && !eof) {
      size_t n = std::fread(inBuf.data(), 1, inBuf.size(), in);
      if (n == 0) {
        if (std::ferror(in)) {
          result = makeError(strf("could not read %s: %s", gzPath.c_str(), std::strerror(errno)));
          break;
        }
        eof = true;
      }
      zs.next_in = inBuf.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = outBuf.data();
    zs.avail_out = static_cast<uInt>(outBuf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    // When more input is still to come, Z_BUF_ERROR only means inflate needs more bytes; it is not
    // treated as a failure.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && !eof)) {
      result = makeError(std::string("gzip: ") + (zs.msg ? zs.msg : eof ? "unexpected end of file" : "data error"));
      break;
    }
    uint64_t n = outBuf.size() - zs.avail_out;
    n = std::min<uint64_t>(n, limit - written);  // bytes past the limit are not kept
    sha.update(outBuf.data(), static_cast<size_t>(n));
    if (Status s = out.write(reinterpret_cast<const char*>(outBuf.data()), static_cast<size_t>(n)); !s) {
      result = s;
      break;
    }
    written += n;
    // All input is read, no end marker has arrived and nothing more came out: the gzip stream is
    // cut short.
    if (eof && zs.avail_in == 0 && rc != Z_STREAM_END && n == 0) {
      result = makeError("gzip: unexpected end of file");
      break;
    }
  }
  inflateEnd(&zs);
  std::fclose(in);
  return result;
}

}  // namespace

Status splitDownload(const SplitModel& model, const SplitJob& job) {
  if (Status s = makeDirs(job.modelsDir); !s) return s;
  const std::string modelPath = joinPath(job.modelsDir, model.file);
  WorkFile joined(modelPath + ".gz.tmp");
  if (Status s = joined.create(); !s) return s;
  Sha256 joinedSha;
  const size_t n = model.digests.parts.size();
  for (size_t i = 0; i < n; i++) {
    if (Status s = fetchPart(model, job, i, joined, joinedSha); !s) return s;
    // Fetching takes up 0 to 90 percent. With 3 parts, the reports are 30, 60 and 90.
    if (job.progress) job.progress(static_cast<int>((i + 1) * 90 / n));
  }
  if (Status s = joined.finish(); !s) return s;
  std::string got = joinedSha.hex();
  if (got != model.digests.joinedSha)
    return makeError(strf("SHA-256 MISMATCH on the joined download (got %s). Discarded.", got.c_str()));

  WorkFile unpacked(modelPath + ".tmp");
  if (Status s = unpacked.create(); !s) return s;
  Sha256 modelSha;
  if (Status s = gunzipInto(joined.path(), unpacked, model.unpackedLimit, modelSha); !s) return s;
  if (Status s = unpacked.finish(); !s) return s;
  got = modelSha.hex();
  if (got != model.digests.modelSha)
    return makeError(strf("SHA-256 MISMATCH on the unpacked model (got %s). Discarded.", got.c_str()));
  std::error_code ec;
  // keep() is called only after the rename succeeds, so a failed rename, or any earlier return,
  // deletes the unpacked file.
  fs::rename(unpacked.path(), modelPath, ec);
  if (ec) return makeError(strf("could not move the model into place (%s)", ec.message().c_str()));
  unpacked.keep();
  logf("%s: installed and verified (%s)", model.logName.c_str(), modelPath.c_str());
  return Status::success();
}

// An empty parts list counts as incomplete, as does any part, joined or model digest that isDigest
// rejects.
bool digestsComplete(const SplitDigests& d) {
  if (d.parts.empty() || !isDigest(d.joinedSha) || !isDigest(d.modelSha)) return false;
  for (const auto& p : d.parts)
    if (!isDigest(p.sha)) return false;
  return true;
}
