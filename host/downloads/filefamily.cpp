/*
 * Downloads, checks, removes and adds the file of one single-file model. A hub row goes through
 * the resumable fetch and a split-part row through the parts download. start launches run on a
 * background task. run picks the path by kind, then clears running_ and notifies done_. Every
 * flag, counter and error is guarded by m_. A download and an add exclude each other through
 * running_ and adding_. wait and the destructor return only once both are clear.
 */
#include "downloads/filefamily.h"

#include <chrono>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/digest.h"
#include "core/tasks.h"
#include "downloads/addfile.h"
#include "downloads/resumable.h"

namespace fs = std::filesystem;

namespace {

// Gives 0 for a missing or unreadable file, so callers treat absent and empty alike.
uint64_t sizeOf(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

FileFamily::FileFamily(FileFamilyDef def, std::string modelsDir, BaseAddress base, std::string makerHost,
                       std::shared_ptr<ConsentStore> consent)
    : def_(std::move(def)),
      modelsDir_(std::move(modelsDir)),
      base_(std::move(base)),
      makerHost_(std::move(makerHost)),
      consent_(std::move(consent)) {}

// Sets cancel_ and wakes any retry pause in fetchHub so a running download stops early. It must
// then wait for the download and any add, because the task's lambda captures this.
FileFamily::~FileFamily() {
  {
    std::lock_guard lock(m_);
    cancel_ = true;
    done_.notify_all();
  }
  wait();
}

std::string FileFamily::modelPath() const { return joinPath(modelsDir_, def_.model.file); }

bool FileFamily::ready() const {
  // A hub file is checked by size only, not hashed. A split-part file must be strictly larger than
  // readyBytes: with the default 20 << 20, a file of exactly 20971520 bytes is not ready.
  if (def_.kind == SourceKind::hub) return fs::is_regular_file(modelPath()) && sizeOf(modelPath()) == def_.file.size;
  return sizeOf(modelPath()) > def_.readyBytes;
}

std::string FileFamily::unavailable() const {
  const std::string prefix = "The " + def_.errorName + " is not available in this build: ";
  if (!def_.sourceProblem.empty()) return prefix + def_.sourceProblem + ".";
  // A hub row needs a well-formed digest and a non-zero size, and a split-part row needs all its
  // digests. Any other kind is never complete, so it always gets the checksum sentence.
  bool complete = def_.kind == SourceKind::hub ? isDigest(def_.file.sha) && def_.file.size > 0
                                               : def_.kind == SourceKind::makerParts && digestsComplete(def_.model.digests);
  if (complete) return "";
  return prefix + "its SHA-256 checksums are not part of it, so a download could not be verified.";
}

Status FileFamily::start() {
  // Refused before any request: what was fetched could never be verified, or the user has not accepted the
  // licence (declining leaves no request and no file).
  if (auto why = unavailable(); !why.empty()) return makeError(why);
  if (Status s = consentNeeded(consent_.get(), def_.id, def_.licence, def_.errorName); !s) return s;
  {
    std::lock_guard lock(m_);
    if (adding_) return makeError("A file is being added to the " + def_.errorName + "; try again when it is in.");
    // Another start while one runs, or once the file is in place, succeeds without doing anything.
    // Otherwise the state is reset so a retry after an error or a cancel starts from zero.
    if (running_ || ready()) return Status::success();
    running_ = true;
    cancel_ = false;
    percent_ = 0;
    progress_ = 0;
    error_.clear();
  }
  startTask(def_.id + " download", [this] { run(); });
  return Status::success();
}

Status FileFamily::fetchHub() {
  if (Status s = makeDirs(modelsDir_); !s) return s;
  ResumeJob job;
  job.policy.hostRule = hubHostRule(def_.hosts, def_.hubHost, def_.errorName, base_.overridden);
  job.policy.maxRedirects = 5;
  // No overall time limit is set; a stalled transfer is caught by stallMillis instead.
  job.policy.timeoutSeconds = 0;
  job.policy.stallMillis = stallMillis;
  job.policy.bufferBytes = static_cast<long>(kResumeBlock);  // as the folder models: fewer, larger writes
  job.logName = def_.model.logName;
  job.cancelled = [this] {
    std::lock_guard lock(m_);
    return cancel_;
  };
  // Percent is accumulated bytes over the pinned size, capped at 99. For example, 300 of 400 bytes
  // gives 75. A zero size is treated as 1, so there is no division by zero.
  job.progress = [this](uint64_t n) {
    std::lock_guard lock(m_);
    progress_ += n;
    // 100 is kept for the file in place.
    percent_ = static_cast<int>(std::min<uint64_t>(progress_ * 100 / std::max<uint64_t>(def_.file.size, 1), 99));
  };
  job.current = [](const std::string&) {};
  job.retryDelaysMillis = retryDelaysMillis;
  // Returns true as soon as cancel_ is set, so a cancel or the destructor does not sit out a retry
  // delay of up to 60000 ms.
  job.pause = [this](int millis) {
    std::unique_lock lock(m_);
    return done_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return cancel_; });
  };
  if (Status s = fetchResumable(def_.file, base_.url + def_.file.remote(), modelPath(), job); !s) return s;
  logf("%s: installed and verified (%s)", def_.model.logName.c_str(), modelPath().c_str());
  return Status::success();
}

void FileFamily::run() {
  auto t0 = std::chrono::steady_clock::now();
  Status s;
  if (def_.kind == SourceKind::hub) {
    s = fetchHub();
  } else {
    SplitJob job;
    job.modelsDir = modelsDir_;
    job.base = base_.url;
    job.policy.hostRule = makerHostRule(makerHost_, base_.overridden);
    job.policy.maxRedirects = 4;
    job.policy.timeoutSeconds = 600;
    job.progress = [this](int p) {
      std::lock_guard lock(m_);
      percent_ = p;
    };
    s = splitDownload(def_.model, job);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::lock_guard lock(m_);
  // On failure percent_ keeps its last value, so the row can still show how far the download got.
  running_ = false;
  if (!s) {
    error_ = s.error();
    logf("ERROR %s download: %s", def_.errorName.c_str(), escapeLogText(s.error()).c_str());
  } else {
    percent_ = 100;
    logf("%s ready in %.0fs", def_.model.logName.c_str(), secs);
  }
  done_.notify_all();
}

bool FileFamily::running() const {
  std::lock_guard lock(m_);
  return running_;
}

void FileFamily::wait() const {
  std::unique_lock lock(m_);
  done_.wait(lock, [this] { return !running_ && !adding_; });
}

Json FileFamily::status() const {
  std::lock_guard lock(m_);
  return Json{{"ready", ready()}, {"running", running_}, {"percent", percent_}, {"error", error_}};
}

ModelInfo FileFamily::info() const {
  const bool hub = def_.kind == SourceKind::hub;
  ModelInfo m;
  m.id = def_.id;
  m.name = def_.name;
  m.purpose = def_.purpose;
  m.license = def_.license;
  // An address a test put in place of the table's is shown as it is.
  m.source = base_.overridden || def_.source.empty() ? base_.url + " (one time, button)" : def_.source;
  m.location = modelPath();
  m.expectSha = hub ? def_.file.sha : def_.model.digests.modelSha;
  m.canDownload = unavailable().empty();
  m.licence = def_.licence;
  // Reports consent only for a closed licence; an open one shows false even though nothing needs
  // accepting.
  m.consent = consent_ && !def_.licence.open && consent_->given(def_.id, def_.licence);
  // Only a hub row that can be downloaded lists its file. That list is what makes the page offer
  // adding a file.
  if (hub && m.canDownload) m.files = {def_.file};
  m.needs = def_.needs;
  bool running;
  {
    std::lock_guard lock(m_);
    running = running_;
    m.percent = percent_;
    m.error = error_;
  }
  if (running) {
    m.state = "downloading";
    m.sizeBytes = hub ? def_.file.size : def_.missingSize;
    return m;
  }
  // Hashed outside the lock: the list must not hold up a download's progress.
  auto got = fileSHA(modelPath());
  if (!got) {
    m.state = "missing";
    m.sizeBytes = hub ? def_.file.size : def_.missingSize;
    if (hub) {
      // Any error left by the last run is kept in place of the generic hint.
      if (sizeOf(modelPath() + ".part") > 0) {
        m.state = "partial";
        if (m.error.empty()) m.error = "An interrupted download was found. Use Download to finish.";
      }
    } else if (def_.showsPartial) {
      // When both working files exist, the size shown is that of the .gz.tmp file.
      uint64_t gz = sizeOf(modelPath() + ".gz.tmp"), tmp = sizeOf(modelPath() + ".tmp");
      if (gz > 0 || tmp > 0) {
        m.state = "partial";
        m.sizeBytes = gz > 0 ? gz : tmp;
        m.error = "An interrupted download was found. Use Download to finish.";
      }
    }
  } else if (!m.expectSha.empty() && got->sha == m.expectSha) {
    // The file is verified only when an expected digest exists and matches. With no expected
    // digest, any file that is present counts as corrupt.
    m.state = "verified";
    m.gotSha = got->sha;
    m.sizeBytes = got->bytes;
    m.percent = 100;
  } else {
    m.state = "corrupt";
    m.gotSha = got->sha;
    m.sizeBytes = got->bytes;
    m.error = "File does not match the expected SHA-256. Use Re-download.";
  }
  // Gives the reason a row cannot be downloaded, unless a more specific error is already set.
  if (!m.canDownload && m.state != "verified" && m.error.empty()) m.error = unavailable();
  return m;
}

bool FileFamily::remove() {
  std::lock_guard lock(m_);
  if (running_ || adding_) return false;
  // Under the lock, so no download can start half-way through; a reader of the file keeps its open copy.
  removeFile(modelPath());
  removeFile(modelPath() + ".tmp");
  removeFile(modelPath() + ".gz.tmp");
  removeFile(modelPath() + ".part");
  percent_ = 0;
  error_.clear();
  return true;
}

Status FileFamily::addFile(Req& req, const std::string& named) {
  // Every refusal drains the body first, so the page receives the answer instead of a broken
  // connection.
  auto refuse = [&req](Status s) {
    dropBody(req);
    return s;
  };
  if (def_.kind != SourceKind::hub)
    return refuse(makeError(409, "The " + def_.errorName + " cannot be added from a file in this build."));
  if (auto why = unavailable(); !why.empty()) return refuse(makeError(409, why));
  if (Status s = consentNeeded(consent_.get(), def_.id, def_.licence, def_.errorName); !s) return refuse(s);
  // The single pinned file is matched by name, or, when no name is given, by the announced body
  // length.
  auto file = pickFile({def_.file}, named, contentLength(req), def_.errorName);
  if (!file) return refuse(file.failure());
  {
    std::lock_guard lock(m_);
    if (running_) return refuse(makeError(409, "A download of the " + def_.errorName + " is running; wait for it to end."));
    if (adding_) return refuse(makeError(409, "Another file is being added to the " + def_.errorName + "; try again when it is in."));
    adding_ = true;
  }
  // The body is streamed with the lock released, so status and info stay responsive during a long
  // upload. adding_ keeps start, remove and a second add out in the meantime.
  Status s = addFromBody(req, {*file, modelPath(), def_.errorName});
  std::lock_guard lock(m_);
  // adding_ is cleared and done_ notified on every outcome, because wait and the destructor block
  // until no add is left.
  adding_ = false;
  if (s) {
    // A part an earlier download left is of no use now.
    removeFile(modelPath() + ".part");
    percent_ = 100;
    error_.clear();
  }
  done_.notify_all();
  return s;
}
