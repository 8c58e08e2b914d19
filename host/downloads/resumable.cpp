/*
 * Downloads a hub model's files one by one into a folder, resuming each one from a ".part" file
 * that is rehashed on restart, and marks the set verified once every file's SHA-256 has matched.
 * fetchResumable repeats fetchOnce after the configured pauses while the failure is a dropped
 * connection; fetchOnce handles the range answer, the size cap, the digest check and the final
 * rename. HubFamily runs the set on a background task and shares running_, adding_, cancel_,
 * progress_, current_ and error_ with request threads under m_, waking waiters through cv_.
 * addFile takes one file from a request body instead and marks the set if that completes it.
 */
#include "downloads/resumable.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/digest.h"
#include "core/quote.h"
#include "core/tasks.h"
#include "downloads/addfile.h"
#include "platform/disk.h"

namespace fs = std::filesystem;

namespace {

// Zero for a missing path, a non-regular file or a size error, so callers can compare sizes
// without checking existence first.
uint64_t sizeOr0(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// make_preferred turns "/" in list names into the platform separator, so "a/b.bin" lands in a
// subfolder.
std::string localPath(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / fs::path(name).make_preferred()).string();
}

// "bytes START-END/TOTAL" naming exactly the offset asked for and the whole file's size.
bool rangeStartsAt(const std::string& contentRange, uint64_t offset, uint64_t size) {
  // For offset 1000 and size 5000, "bytes 1000-4999/5000" passes; "bytes 0-4999/5000" fails, and
  // so does a total of "*".
  const std::string want = "bytes " + std::to_string(offset) + "-";
  if (!startsWith(contentRange, want)) return false;
  auto slash = contentRange.rfind('/');
  return slash != std::string::npos && contentRange.substr(slash + 1) == std::to_string(size);
}

// Reads an existing part through the digest; the bytes read are where the download resumes.
Result<uint64_t> rehash(const std::string& path, Sha256& sha) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return makeError(strf("could not read %s: %s", path.c_str(), std::strerror(errno)));
  std::vector<char> buf(kResumeBlock);
  uint64_t total = 0;
  for (;;) {
    // A read shorter than the buffer ends the loop, whether at end of file or on an error; ferror
    // tells the two apart.
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    sha.update(buf.data(), n);
    total += n;
    if (n < buf.size()) break;
  }
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return makeError(strf("could not read %s", path.c_str()));
  // The byte count becomes fetchOnce's resume offset.
  return total;
}

const char* kCancelled = "cancelled (the part already downloaded is kept, press Download again to continue)";

}  // namespace

// One "name:size:sha" line per file, in order; changing any file, the order or the count changes
// the digest, so a .verified marker written for another list no longer matches.
std::string setDigest(const std::vector<HubFile>& files) {
  Sha256 h;
  for (const auto& f : files) h.update(strf("%s:%llu:%s\n", f.name.c_str(), static_cast<unsigned long long>(f.size), f.sha.c_str()));
  return h.hex();
}

// An entry starting with "." allows subdomains but not the bare name: ".host.test" allows
// "a.host.test" but not "host.test". Other entries must match exactly. Only the list side is
// lowercased here.
bool hostAllowed(const std::vector<std::string>& hosts, const std::string& host) {
  for (const auto& h : hosts) {
    const std::string allowed = toLower(h);
    if (allowed.empty()) continue;
    if (allowed[0] == '.' ? endsWith(host, allowed) && host.size() > allowed.size() : host == allowed) return true;
  }
  return false;
}

HostRule hubHostRule(const std::vector<std::string>& hosts, const std::string& hubHost, const std::string& word,
                     bool loopbackAllowed) {
  return [hosts, host = toLower(hubHost), word, loopbackAllowed](const std::string& url) -> Status {
    auto p = parseUrl(url);
    if (p && !p->hasUserInfo) {
      if (loopbackAllowed && p->scheme == "http" && p->host == "127.0.0.1") return Status::success();
      if (p->scheme == "https" && hostAllowed(hosts, p->host)) return Status::success();
    }
    return makeError("refusing " + quoteText(url) + ": the " + word + " may only come from https://" + host);
  };
}

HostRule hubHostRule(const HubFamilyDef& def, bool loopbackAllowed) {
  return hubHostRule(def.hosts, def.hubHost, def.word, loopbackAllowed);
}

namespace {

struct Fetched {
  Status status;
  bool retry = false;  // the connection dropped: resuming from the part may finish it
};

Fetched fetchOnce(const HubFile& f, const std::string& url, const std::string& finalPath, const ResumeJob& job) {
  // A finished file of the right size is hashed again; a match adds its bytes to progress and
  // skips the download, and a mismatch deletes it.
  if (sizeOr0(finalPath) == f.size && exists(finalPath)) {
    auto got = fileSHA(finalPath);
    if (got && got->sha == f.sha) {
      job.progress(f.size);
      return {Status::success()};
    }
    std::remove(finalPath.c_str());
  }
  if (Status s = makeDirs(fs::path(finalPath).parent_path().string()); !s) return {s};
  const std::string part = finalPath + ".part";
  Sha256 sha;
  uint64_t offset = 0;
  if (exists(part)) {
    // A .part as large as the file or larger cannot be resumed, so it is deleted and the download
    // starts at zero.
    if (sizeOr0(part) < f.size) {
      auto n = rehash(part, sha);
      if (!n) return {Status(makeError(n.error()))};
      offset = *n;
    } else {
      std::remove(part.c_str());
    }
  }
  // Append mode keeps the rehashed bytes and writes the new ones after them.
  std::FILE* out = std::fopen(part.c_str(), "ab");
  if (!out) return {Status(makeError(strf("download interrupted: could not write %s: %s (press Download again to continue)",
                                          part.c_str(), std::strerror(errno))))};
  // Holds a reference to out, so it closes whichever file out names at return, including one
  // reopened by restartFromZero, and nothing once out is null.
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{out};
  // Truncates the part and resets the digest and offset, for a server that answers a range request
  // with the whole file or with another range.
  auto restartFromZero = [&]() -> Status {
    std::fclose(out);
    out = std::fopen(part.c_str(), "wb");
    if (!out) return makeError(strf("download interrupted: could not write %s: %s (press Download again to continue)",
                                    part.c_str(), std::strerror(errno)));
    sha.reset();
    offset = 0;
    return Status::success();
  };

  // A new round starts only after a range answer for the wrong place on the first round.
  for (int round = 0;; round++) {
    logf("%s: downloading %s (%llu MB, resume from %llu MB)", job.logName.c_str(), f.name.c_str(),
         static_cast<unsigned long long>(f.size >> 20), static_cast<unsigned long long>(offset >> 20));
    // count is what the part will hold: the rehashed offset plus the bytes received.
    uint64_t count = offset;
    bool tooLarge = false, restart = false;
    FetchHooks hooks;
    hooks.cancelled = job.cancelled;
    hooks.onStart = [&](int status, const std::string& contentRange) -> Status {
      // Only a resumed request checks the answer, which must be 206 with exactly the asked range.
      // A 200 restarts the part in place; a mismatched 206 or a 416 ends this round so the next
      // one asks from zero.
      if (offset > 0 && !(status == 206 && rangeStartsAt(contentRange, offset, f.size))) {
        if (status == 200) {
          // The server ignored the range and sends the whole file: start the part again.
          if (Status s = restartFromZero(); !s) return s;
          count = 0;
        } else if (status == 206 || status == 416) {
          restart = true;  // an answer for another place in the file: ask again without a range
          return makeError("restart");
        }
      }
      if (status != 200 && status != 206)
        return makeError(strf("download answered %d for %s", status, f.name.c_str()));
      // Adds the resumed bytes to progress once the answer is accepted; with offset 0 it adds
      // nothing.
      job.progress(offset);
      job.current(f.name);
      return Status::success();
    };
    hooks.onData = [&](const char* data, size_t len) -> Status {
      count += len;
      // More bytes than the declared size stop the fetch; the part is deleted below.
      if (count > f.size) {
        tooLarge = true;
        return makeError("too large");
      }
      if (std::fwrite(data, 1, len, out) != len)
        return makeError(strf("download interrupted: could not write %s: %s (press Download again to continue)",
                              part.c_str(), std::strerror(errno)));
      sha.update(data, len);
      job.progress(len);
      return Status::success();
    };
    // With offset 0 the request carries no range (-1).
    FetchOutcome o = fetchUrl({url, offset > 0 ? static_cast<int64_t>(offset) : -1}, job.policy, hooks);
    // Only the first round may start over from zero; a later round goes on to the outcome checks.
    if (restart && round == 0) {
      if (Status s = restartFromZero(); !s) return {s};
      continue;
    }
    if (tooLarge) {
      std::fclose(out);
      out = nullptr;
      std::remove(part.c_str());
      return {Status(makeError(f.name + " is larger than expected; discarded"))};
    }
    switch (o.end) {
      case FetchEnd::complete: break;
      // Cancelling keeps the part, so the next Download resumes from it.
      case FetchEnd::cancelled: return {Status(makeError(kCancelled))};
      case FetchEnd::refused:
      case FetchEnd::tooManyRedirects:
      case FetchEnd::hookFailed: return {Status(makeError(o.error))};
      default:
        // Other endings count as network failures and are marked for retry; the wording depends on
        // whether any data had arrived.
        if (!o.started) return {Status(makeError("download failed: " + o.error)), true};
        return {Status(makeError("download interrupted: " + o.error + " (press Download again to continue)")), true};
    }
    // A full disk may fail the write only when the bytes go to the disk: the part counts once they are there.
    if (Status s = flushToDisk(out, part); !s)
      return {Status(makeError("download interrupted: " + s.error() + " (press Download again to continue)"))};
    bool closed = std::fclose(out) == 0;
    out = nullptr;
    if (!closed)
      return {Status(makeError(strf("download interrupted: could not write %s (press Download again to continue)", part.c_str())))};
    // A short body keeps the part and asks for a retry, which resumes from its end.
    if (count < f.size)
      return {Status(makeError(strf("%s ended early (%llu of %llu bytes; press Download again to continue)", f.name.c_str(),
                                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(f.size)))),
              true};
    std::string got = sha.hex();
    // A digest mismatch deletes the part, since resuming after bad bytes could never match.
    if (got != f.sha) {
      std::remove(part.c_str());
      return {Status(makeError(strf("SHA-256 MISMATCH on %s (got %s). Discarded.", f.name.c_str(), got.c_str())))};
    }
    // The size on disk is checked again after the close, before the rename makes the file final.
    if (sizeOr0(part) != f.size)
      return {Status(makeError(strf("download interrupted: %s is not complete on disk (press Download again to continue)", part.c_str())))};
    std::error_code ec;
    fs::rename(part, finalPath, ec);
    if (ec) return {Status(makeError(strf("could not move %s into place (%s)", f.name.c_str(), ec.message().c_str())))};
    return {Status::success()};
  }
}

}  // namespace

// With delays {2000, 5000}, up to three attempts run, pausing 2 s and then 5 s, and the last
// failure is returned. Failures not marked for retry return at once.
Status fetchResumable(const HubFile& f, const std::string& url, const std::string& finalPath, const ResumeJob& job) {
  for (size_t attempt = 0;; attempt++) {
    Fetched r = fetchOnce(f, url, finalPath, job);
    if (r.status) return r.status;
    if (!r.retry || attempt >= job.retryDelaysMillis.size()) return r.status;
    // A dropped connection: resume from the part after a pause, unless cancelled meanwhile.
    logf("WARN %s: %s; trying again in %d s", job.logName.c_str(), r.status.error().c_str(),
         job.retryDelaysMillis[attempt] / 1000);
    // pause returns true when cancel() comes during the wait, which ends the loop with the
    // cancelled message.
    if (job.pause && job.pause(job.retryDelaysMillis[attempt])) return makeError(kCancelled);
  }
}

HubFamily::HubFamily(HubFamilyDef def, std::string modelsDir, std::shared_ptr<ConsentStore> consent)
    : def_(std::move(def)), modelsDir_(std::move(modelsDir)), consent_(std::move(consent)) {
  // base_.overridden later decides whether hubHostRule allows loopback http.
  base_ = chooseBase(def_.builtInBase, def_.baseVar.c_str(), def_.hubHost);
  // freeSpace is a replaceable member that defaults to the platform's free-space call.
  freeSpace = [](const std::string& path) { return freeDiskBytes(path); };
}

// Cancels first so a running download stops, then waits until both the download and any addFile
// have ended.
HubFamily::~HubFamily() {
  cancel();
  wait();
}

std::string HubFamily::folder() const { return joinPath(modelsDir_, def_.id); }

// Empty means downloadable; otherwise the reason, checked in this order: a stated source problem,
// a missing digest, an empty file list.
std::string HubFamily::unavailable() const {
  const std::string prefix = "The " + def_.word + " is not available in this build: ";
  if (!def_.sourceProblem.empty()) return prefix + def_.sourceProblem + ".";
  for (const auto& f : def_.files)
    if (!isDigest(f.sha)) return prefix + "its SHA-256 checksums are not part of it, so a download could not be verified.";
  return def_.files.empty() ? "The " + def_.word + " is not available in this build." : "";
}

// Needs the .verified marker to equal the current list's setDigest and every file to have its
// declared size; files are not hashed here.
bool HubFamily::verified() const {
  auto marker = readFile(joinPath(folder(), ".verified"));
  if (!marker || trimSpace(*marker) != setDigest(def_.files)) return false;
  for (const auto& f : def_.files) {
    const std::string p = localPath(folder(), f.name);
    if (!exists(p) || sizeOr0(p) != f.size) return false;
  }
  return true;
}

Status HubFamily::start() {
  if (auto why = unavailable(); !why.empty()) return makeError(why);
  // Asked before anything is fetched: declining leaves no request and no file.
  if (Status s = consentNeeded(consent_.get(), def_.id, def_.licence, def_.word); !s) return s;
  {
    std::lock_guard lock(m_);
    // An addFile in progress blocks a download; when a download is already running, start returns
    // success without a second task.
    if (adding_) return makeError("A file is being added to the " + def_.word + "; try again when it is in.");
    if (running_) return Status::success();
    running_ = true;
    // Clears cancel_, progress and error so an earlier cancel or failure does not carry over.
    cancel_ = false;
    progress_ = 0;
    current_.clear();
    error_.clear();
  }
  startTask(def_.id + " download", [this] { run(); });
  return Status::success();
}

// Also wakes a retry pause in download so it returns at once.
void HubFamily::cancel() {
  std::lock_guard lock(m_);
  cancel_ = true;
  cv_.notify_all();
}

bool HubFamily::cancelled() const {
  std::lock_guard lock(m_);
  return cancel_;
}

void HubFamily::addProgress(uint64_t n) {
  std::lock_guard lock(m_);
  progress_ += n;
}

bool HubFamily::running() const {
  std::lock_guard lock(m_);
  return running_;
}

void HubFamily::wait() const {
  std::unique_lock lock(m_);
  // Waits for both the download and any addFile.
  cv_.wait(lock, [this] { return !running_ && !adding_; });
}

// Returns false while either one runs; otherwise deletes the folder with every file, part and
// marker.
bool HubFamily::remove() {
  std::lock_guard lock(m_);
  if (running_ || adding_) return false;
  std::error_code ec;
  fs::remove_all(folder(), ec);
  error_.clear();
  progress_ = 0;
  return true;
}

// Runs on the background task; running_ is cleared and waiters are woken only after the result is
// recorded.
void HubFamily::run() {
  auto t0 = std::chrono::steady_clock::now();
  Status s = download();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::lock_guard lock(m_);
  running_ = false;
  current_.clear();
  if (!s) {
    error_ = s.error();
    logf("ERROR %s download: %s", def_.word.c_str(), escapeLogText(s.error()).c_str());
  } else {
    logf("%s ready and verified in %.0fs (%s)", def_.logName.c_str(), secs, folder().c_str());
  }
  cv_.notify_all();
}

Status HubFamily::download() {
  const std::string dir = folder();
  if (Status s = makeDirs(dir); !s) return s;
  if (auto free = freeSpace(dir); free && *free < def_.needBytes) {
    // What is already on disk needs no new room: finished files of the right size and parts.
    uint64_t have = 0;
    for (const auto& f : def_.files) {
      const std::string p = localPath(dir, f.name);
      // A finished file counts its full size, otherwise its .part: with 3 GB free, 5 GB needed and
      // a 2.5 GB part, 3 + 2.5 is at least 5, so it proceeds.
      have += sizeOr0(p) == f.size ? f.size : sizeOr0(p + ".part");
    }
    if (*free + have < def_.needBytes)
      return makeError(strf("not enough free disk space: %.1f GB free, about %.1f GB needed on the drive holding %s",
                            static_cast<double>(*free) / 1e9, def_.needShownGB, dir.c_str()));
  }
  // The marker is removed before any fetch, so a download stopped midway never leaves a set that
  // still looks verified.
  std::remove(joinPath(dir, ".verified").c_str());
  ResumeJob job;
  job.policy.hostRule = hubHostRule(def_, base_.overridden);
  job.policy.maxRedirects = 5;
  job.policy.timeoutSeconds = 0;
  job.policy.stallMillis = stallMillis;
  // Reads of up to one block go to the part in one write each: far fewer, larger writes, and a shorter final
  // flush, than the library's 16 KiB.
  job.policy.bufferBytes = static_cast<long>(kResumeBlock);
  job.logName = def_.logName;
  job.cancelled = [this] { return cancelled(); };
  job.progress = [this](uint64_t n) { addProgress(n); };
  job.current = [this](const std::string& name) {
    std::lock_guard lock(m_);
    current_ = name;
  };
  job.retryDelaysMillis = retryDelaysMillis;
  // Waits on cv_ for the delay; returns true if cancel() set cancel_ in the meantime.
  job.pause = [this](int millis) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return cancel_; });
  };
  // Files are fetched in list order, and the first failure ends the run, leaving finished files
  // and parts for the next start.
  for (const auto& f : def_.files)
    if (Status s = fetchResumable(f, base_.url + f.remote(), localPath(dir, f.name), job); !s) return s;
  if (Status s = writeFileAtomic(joinPath(dir, ".verified"), setDigest(def_.files)); !s) return s;
  return Status::success();
}

Status HubFamily::addFile(Req& req, const std::string& named) {
  // Every refusal calls dropBody on the request before returning.
  auto refuse = [&req](Status s) {
    dropBody(req);
    return s;
  };
  if (auto why = unavailable(); !why.empty()) return refuse(makeError(409, why));
  if (Status s = consentNeeded(consent_.get(), def_.id, def_.licence, def_.word); !s) return refuse(s);
  // pickFile chooses the list entry from the given name and the body's length.
  auto file = pickFile(def_.files, named, contentLength(req), def_.word);
  if (!file) return refuse(file.failure());
  {
    std::lock_guard lock(m_);
    if (running_) return refuse(makeError(409, "A download of the " + def_.word + " is running; cancel it first."));
    if (adding_) return refuse(makeError(409, "Another file is being added to the " + def_.word + "; try again when it is in."));
    // adding_ blocks start, remove and another addFile until the body is written.
    adding_ = true;
  }
  Status s = addFromBody(req, {*file, localPath(folder(), file->name), def_.word});
  // The set is marked only if this file completed it.
  if (s) s = markIfComplete();
  std::lock_guard lock(m_);
  adding_ = false;
  if (s) error_.clear();
  cv_.notify_all();
  return s;
}

// Returns success whether or not it marks: an incomplete or mismatching set just stays unmarked.
// Sizes are checked first, so nothing is hashed while a file is still missing.
Status HubFamily::markIfComplete() {
  for (const auto& f : def_.files)
    if (sizeOr0(localPath(folder(), f.name)) != f.size) return Status::success();
  // Every file is there: the set counts as verified only once each one is hashed again, since a file of the right
  // size may have been put there by hand.
  for (const auto& f : def_.files) {
    auto got = fileSHA(localPath(folder(), f.name));
    if (!got || got->sha != f.sha) return Status::success();
  }
  return writeFileAtomic(joinPath(folder(), ".verified"), setDigest(def_.files));
}

ModelInfo HubFamily::info() const {
  ModelInfo m;
  m.id = def_.id;
  m.name = def_.name;
  m.purpose = def_.purpose;
  m.license = def_.license;
  m.source = def_.source;
  m.location = folder();
  for (const auto& f : def_.files) m.sizeBytes += f.size;
  m.canDownload = unavailable().empty();
  m.licence = def_.licence;
  // Consent is shown only for a licence that is not open, and only when a store is present.
  m.consent = consent_ && !def_.licence.open && consent_->given(def_.id, def_.licence);
  if (m.canDownload) m.files = def_.files;
  m.needs = def_.needs;
  bool running;
  uint64_t progress;
  {
    std::lock_guard lock(m_);
    running = running_;
    progress = progress_;
    m.error = error_;
  }
  if (running) {
    m.state = "downloading";
    // Capped at 100, and 0 when the list's size is 0: 750 MB received of 3000 MB gives 25.
    m.percent = m.sizeBytes ? static_cast<int>(std::min<uint64_t>(progress * 100 / m.sizeBytes, 100)) : 0;
  } else if (verified()) {
    m.state = "verified";
    m.percent = 100;
    // The shown digest is the first 16 hex characters of setDigest plus the family suffix, used
    // for both expected and got.
    m.expectSha = m.gotSha = setDigest(def_.files).substr(0, 16) + def_.suffix;
  } else {
    m.state = "missing";
    // Any file with a .part makes the row partial.
    for (const auto& f : def_.files)
      if (exists(localPath(folder(), f.name) + ".part")) m.state = "partial";
  }
  if (!m.canDownload && m.error.empty()) m.error = unavailable();
  return m;
}
