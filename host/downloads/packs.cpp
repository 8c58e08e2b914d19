/*
 * Downloads each picture pack's parts from the base address into one in-memory archive, checking
 * every part's SHA-256 and then the joined bytes' SHA-256. It unpacks the zip entry by entry into
 * a "<id>.tmp" folder and swaps that folder in for the old pack folder. startPackDownload runs
 * packDownload on a background task and records progress and errors in states_ under m_; packInfos
 * and list read that state together with the ".pack-sha" marker that packInstalled checks. remove
 * refuses while a download runs, and waitAll blocks on cv_ until no state is running.
 * registerPacks exposes list, download and remove as JSON routes and serves the unpacked files
 * under /packs/.
 */
#include "downloads/packs.h"

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/filename.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/zipentry.h"
#include "core/digest.h"
#include "core/quote.h"
#include "core/serve.h"
#include "core/tasks.h"
#include "downloads/splitpart.h"
#include "platform/disk.h"

namespace fs = std::filesystem;

namespace {

// Only these extensions may appear in a pack; extensionOf lowercases, so "A.PNG" counts as ".png".
const std::set<std::string> kAllowed = {".json", ".mp4", ".webm", ".webp", ".jpg", ".png", ".svg"};

// Takes everything from the last dot on, so "a.b.JSON" gives ".json"; a name without a dot gives
// "", which kAllowed does not hold.
std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : toLower(name.substr(dot));
}

// A bare, non-hidden file name of an allowed type: no separators, no "..", no control characters, not empty.
bool acceptableName(const std::string& name) { return nameFaults(name).none() && kAllowed.count(extensionOf(name)) > 0; }

// Errors are swallowed: a missing folder or a failed delete is not reported.
void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string unexpected(const std::string& name) {
  return "pack contains an unexpected file (" + quoteText(name) + "); nothing was installed";
}

// A write into the working folder failed: a full disk says so plainly; `detail` reads "could not write ...: why".
Error writeFailed(std::string detail, bool diskFull) {
  // Drops a trailing full stop and lowercases the first letter so the detail reads well inside the
  // parenthesised message, e.g. "Disk full." becomes "disk full".
  if (!detail.empty() && detail.back() == '.') detail.pop_back();
  if (!detail.empty()) detail[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(detail[0])));
  // kDiskFullStatus lets the caller tell a full disk from other write failures.
  if (diskFull)
    return makeError(kDiskFullStatus,
                     "there is not enough free disk space to unpack the pack (" + detail + "); nothing was installed");
  return makeError("the pack could not be unpacked (" + detail + "); nothing was installed");
}

// Built from errno right after the failing call; isDiskFull chooses which of the two messages is
// used.
Error writeFailed(const std::string& name, int err) {
  return writeFailed("could not write " + quoteText(name) + ": " + std::strerror(err), isDiskFull(err));
}

// Writes one archive entry, checking its bytes against the declared size; libzip checks the CRC at the end.
Status writeEntry(zip_t* za, zip_uint64_t index, const std::string& name, uint64_t declared, const std::string& path) {
  // The output file is opened before the entry is read, so an unwritable path fails without
  // touching the archive.
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return writeFailed(name, errno);
  // readZipEntry streams the entry through this callback and stops at kPackFileLimit; a short
  // fwrite becomes the sink fault, whose error is returned unchanged.
  ZipEntryRead read = readZipEntry(za, index, declared, kPackFileLimit, [&](const char* data, size_t len) -> Status {
    if (std::fwrite(data, 1, len, out) != len) return writeFailed(name, errno);
    return Status::success();
  });
  Status result = Status::success();
  // Each fault maps to its own message; longer and overLimit share one, since both mean more bytes
  // than declared.
  switch (read.fault) {
    case ZipEntryFault::none: break;
    case ZipEntryFault::unopened: result = makeError(strf("could not read %s from the pack: %s", name.c_str(), read.detail.c_str())); break;
    case ZipEntryFault::damaged:
      result = makeError("pack entry " + quoteText(name) + " is damaged (" + read.detail + "); nothing was installed");
      break;
    case ZipEntryFault::longer:
    case ZipEntryFault::overLimit:
      result = makeError("pack entry " + quoteText(name) + " holds more bytes than it declares; nothing was installed");
      break;
    case ZipEntryFault::shorter:
      result = makeError("pack entry " + quoteText(name) + " holds fewer bytes than it declares; nothing was installed");
      break;
    case ZipEntryFault::sink: result = read.sinkError; break;
  }
  if (result) {
    // A full disk often shows only here, when the buffered bytes go out.
    if (Status s = flushToDisk(out, quoteText(name)); !s) result = writeFailed(s.error(), s.failure().status == kDiskFullStatus);
  }
  // fclose also flushes, so its failure still counts, but only when no earlier error is already
  // being returned.
  if (std::fclose(out) != 0 && result) result = writeFailed(name, errno);
  return result;
}

}  // namespace

// renamer defaults to a plain filesystem rename that returns the error code instead of throwing.
Packs::Packs(std::vector<PackEntry> table, std::string packsDir, BaseAddress base, std::string makerHost)
    : table_(std::move(table)), dir_(std::move(packsDir)), base_(std::move(base)), makerHost_(std::move(makerHost)) {
  renamer = [](const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
}

// Waits for running downloads, since their tasks capture this and write into states_.
Packs::~Packs() { waitAll(); }

// Linear search over the table; the pointer stays valid as long as table_ is unchanged.
const PackEntry* Packs::find(const std::string& id) const {
  for (const auto& p : table_)
    if (p.id == id) return &p;
  return nullptr;
}

bool Packs::packInstalled(const PackEntry& p) const {
  const std::string folder = joinPath(dir_, p.id);
  auto marker = readFile(joinPath(folder, ".pack-sha"));
  return !p.zipSha.empty() && marker && trimSpace(*marker) == p.zipSha && fileExists(joinPath(folder, "index.json"));
}

std::string Packs::unavailable(const PackEntry& p) const {
  // Needs at least one part, and every digest must be a digest string; an empty result means
  // available, and anything else is the reason shown.
  bool complete = isDigest(p.zipSha) && !p.parts.empty();
  for (const auto& part : p.parts) complete = complete && isDigest(part.sha);
  if (complete) return "";
  return "This picture pack is not available in this build: its SHA-256 checksums are not part of it, so a download "
         "could not be verified.";
}

Status Packs::startPackDownload(const std::string& id) {
  const PackEntry* p = find(id);
  if (!p) return makeError(404, "unknown pack");
  if (auto why = unavailable(*p); !why.empty()) return makeError(why);
  {
    // Checking and setting running under one lock makes a second start for the same id return
    // success without starting a second task.
    std::lock_guard lock(m_);
    State& st = states_[id];
    if (st.running) return Status::success();
    // Clears pct and err so an earlier failure no longer shows.
    st = State{true, 0, ""};
  }
  // The task captures the table entry pointer and this; the destructor's waitAll keeps both alive
  // until the task ends.
  startTask("pack " + id, [this, p] {
    auto t0 = std::chrono::steady_clock::now();
    // Progress goes into states_ under m_ because packInfos reads it from request threads.
    Status s = packDownload(*p, [this, p](int pct) {
      std::lock_guard lock(m_);
      states_[p->id].pct = pct;
    });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::lock_guard lock(m_);
    State& st = states_[p->id];
    st.running = false;
    if (!s) {
      st.err = s.error();
      logf("ERROR pack %s download: %s", p->id.c_str(), escapeLogText(s.error()).c_str());
    } else {
      st.pct = 100;
      logf("Pack %s ready in %.0fs", p->id.c_str(), secs);
    }
    // Wakes waitAll, which waits until every state has stopped running.
    cv_.notify_all();
  });
  return Status::success();
}

void Packs::waitAll() const {
  std::unique_lock lock(m_);
  // Returns at once when no download has ever run or all have finished.
  cv_.wait(lock, [this] {
    for (const auto& [id, st] : states_)
      if (st.running) return false;
    return true;
  });
}

Status Packs::remove(const std::string& id) {
  const PackEntry* p = find(id);
  if (!p) return makeError(404, "unknown pack");
  // Deleting while the download runs would be undone by its last step: the pack would return after "ok".
  std::lock_guard lock(m_);
  if (auto it = states_.find(id); it != states_.end() && it->second.running) return makeError(409, "a download is running");
  // Removes the installed folder and any working or set-aside folder left by an interrupted
  // install; a pack that was never installed still succeeds.
  removeAll(joinPath(dir_, id));
  removeAll(joinPath(dir_, id + ".tmp"));
  removeAll(joinPath(dir_, id + ".old"));
  return Status::success();
}

// Either installs the pack or leaves the installed folder as it was. Progress runs 0 to 80 over
// the parts and 80 to 99 over the entries; the caller sets 100.
Status Packs::packDownload(const PackEntry& p, const std::function<void(int)>& pct) {
  std::string archive;
  Sha256 whole;
  FetchPolicy policy;
  // The rule travels in policy, so it also applies to the fetch itself, redirects included.
  policy.hostRule = makerHostRule(makerHost_, base_.overridden);
  for (size_t i = 0; i < p.parts.size(); i++) {
    const PartDigest& part = p.parts[i];
    const std::string url = base_.url + part.name;
    // Each part's URL is checked before any request is sent for it.
    if (Status s = policy.hostRule(url); !s) return s;
    logf("Pack %s: downloading part %zu of %zu (%s)", p.id.c_str(), i + 1, p.parts.size(), url.c_str());
    Sha256 partSha;
    FetchHooks hooks;
    hooks.onStart = [&](int status, const std::string&) -> Status {
      if (status != 200) return makeError(strf("download answered %d for %s", status, part.name.c_str()));
      return Status::success();
    };
    // Each chunk goes to the archive, the part digest and the whole digest at once, so nothing is
    // read twice.
    hooks.onData = [&](const char* d, size_t n) -> Status {
      archive.append(d, n);
      partSha.update(d, n);
      whole.update(d, n);
      return Status::success();
    };
    // -1 asks for no range; kPartLimit caps the bytes of one part.
    FetchOutcome out = fetchUrl({url, -1, kPartLimit}, policy, hooks);
    // Refusals, redirect loops and hook errors carry their own message, such as the non-200 answer
    // from onStart.
    if (out.end == FetchEnd::refused || out.end == FetchEnd::tooManyRedirects || out.end == FetchEnd::hookFailed)
      return makeError(out.error);
    if (out.end != FetchEnd::complete) {
      // A failure before any data arrived reads as a failed download; a later one, or overLimit,
      // reads as interrupted or too large.
      if (!out.started && out.end != FetchEnd::overLimit) return makeError("download failed: " + out.error);
      return makeError("download interrupted or too large (" + out.error + ")");
    }
    std::string got = partSha.hex();
    if (got != part.sha) return makeError(strf("SHA-256 MISMATCH on %s (got %s). Discarded.", part.name.c_str(), got.c_str()));
    // Parts fill 0 to 80 percent: with 4 parts, the second one gives 2*80/4 = 40.
    pct(static_cast<int>((i + 1) * 80 / p.parts.size()));
  }
  std::string got = whole.hex();
  // Checked once all parts are in, over the bytes in the order they were appended.
  if (got != p.zipSha) return makeError(strf("SHA-256 MISMATCH on the joined pack (got %s). Discarded.", got.c_str()));

  zip_error_t zerr;
  zip_error_init(&zerr);
  // The last argument 0 means the source does not free archive's bytes; archive is declared before
  // closer, so it outlives the open archive.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &zerr) : nullptr;
  if (!za) {
    std::string why = zip_error_strerror(&zerr);
    // If opening fails the source is still ours to free; once opened, the archive owns it.
    if (src) zip_source_free(src);
    zip_error_fini(&zerr);
    return makeError("the pack is not a readable zip archive (" + why + ")");
  }
  zip_error_fini(&zerr);
  // zip_discard closes the read-only archive on every return below without writing anything.
  struct Closer {
    zip_t* za;
    ~Closer() { zip_discard(za); }
  } closer{za};

  const std::string folder = joinPath(dir_, p.id), work = folder + ".tmp";
  // A working folder left by an earlier failed run is cleared first.
  removeAll(work);
  if (Status s = makeDirs(work); !s) return s;
  // Every failure from here on removes the working folder: nothing half-unpacked is ever left.
  struct Cleanup {
    std::string path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) removeAll(path);
    }
  } cleanup{work};

  zip_int64_t m = zip_get_num_entries(za, 0);
  uint64_t total = 0;
  std::set<std::string> seen;
  for (zip_int64_t k = 0; k < m; k++) {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW takes name bytes as stored, so the checks below see exactly the name that is
    // written to disk.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(k), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return makeError("the pack's list of files could not be read");
    std::string name = st.name;
    // Folder entries are skipped; a file inside a folder has a separator in its name and is
    // refused by acceptableName.
    if (!name.empty() && name.back() == '/') continue;  // a folder entry
    // An unknown size counts as one past the limit, so such an entry is refused.
    uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : kPackFileLimit + 1;
    // Names that differ only in case are one file on some systems: they count as duplicates.
    if (!acceptableName(name) || size > kPackFileLimit || !seen.insert(toLower(name)).second) return makeError(unexpected(name));
    // Sums declared sizes; writeEntry holds each entry to its declared size, so this sum also
    // bounds the bytes written.
    total += size;
    if (total > kPackTotalLimit) return makeError("pack is too large unpacked");
    if (Status s = writeEntry(za, static_cast<zip_uint64_t>(k), name, size, joinPath(work, name)); !s) return s;
    // Entries fill 80 to 99 percent: entry 5 of 10 gives 80 + 5*19/10 = 89.
    pct(80 + static_cast<int>((k + 1) * 19 / m));
  }
  if (!fileExists(joinPath(work, "index.json"))) return makeError("pack has no index.json");
  // Written last, so a working folder that holds a marker has passed every check.
  if (Status s = writeFileAtomic(joinPath(work, ".pack-sha"), p.zipSha); !s) return s;

  // The old pack moves aside first and is deleted only once the new one is in place: a failed rename puts it back.
  const std::string old = folder + ".old";
  removeAll(old);
  // hadOld records whether there is an old pack to put back if the second rename fails.
  bool hadOld = isDirectory(folder);
  if (hadOld) {
    if (auto ec = renamer(folder, old)) return makeError("could not replace the old pack (" + ec.message() + ")");
  }
  if (auto ec = renamer(work, folder)) {
    if (hadOld) (void)renamer(old, folder);
    return makeError("could not move the pack into place (" + ec.message() + ")");
  }
  // From here the working folder has become the pack folder, so Cleanup must not delete it.
  cleanup.keep = true;
  removeAll(old);
  logf("Pack %s: installed and verified (%llu bytes unpacked, %s)", p.id.c_str(), static_cast<unsigned long long>(total),
       folder.c_str());
  return Status::success();
}

// One row per offered pack; ids get a "pack:" prefix to keep them apart from model ids in the same
// list.
std::vector<ModelInfo> Packs::packInfos() const {
  std::vector<ModelInfo> rows;
  for (const auto& p : table_) {
    // A pack the table gives no source for can never be downloaded: it is not offered until it has one.
    if (!unavailable(p).empty()) continue;
    ModelInfo m;
    m.id = "pack:" + p.id;
    m.name = p.name;
    m.purpose = p.desc;
    m.license = "Made for this app (procedural / AI generated at build time)";
    m.licence = {"Made for this app", "", true};
    m.source = base_.url + " (one time, button)";
    m.location = joinPath(dir_, p.id);
    m.sizeBytes = p.zipSize;
    m.expectSha = p.zipSha;
    m.canDownload = unavailable(p).empty();
    bool running = false;
    {
      std::lock_guard lock(m_);
      if (auto it = states_.find(p.id); it != states_.end()) {
        running = it->second.running;
        m.percent = it->second.pct;
        m.error = it->second.err;
      }
    }
    // A running download wins over what is on disk. Otherwise an installed pack shows verified, a
    // leftover working folder partial and anything else missing; the stored error stays on the row
    // in every state.
    if (running) {
      m.state = "downloading";
    } else if (packInstalled(p)) {
      m.state = "verified";
      m.gotSha = p.zipSha;
      m.percent = 100;
    } else {
      m.state = isDirectory(joinPath(dir_, p.id + ".tmp")) ? "partial" : "missing";
    }
    if (!m.canDownload && m.error.empty()) m.error = unavailable(p);
    rows.push_back(m);
  }
  return rows;
}

// installed lists ids whose marker matches; available counts packs with complete digests,
// installed or not.
Json Packs::list() const {
  Json ids = Json::array();
  size_t offered = 0;
  for (const auto& p : table_) {
    if (packInstalled(p)) ids.push_back(p.id);
    if (unavailable(p).empty()) offered++;
  }
  return Json{{"installed", ids}, {"available", offered}};
}

namespace {

// Escapes the five characters that have meaning in HTML text and attribute values.
std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps letters, digits, "-_.~" and "/"; every other byte becomes %XX in upper case, e.g. a space
// becomes %20.
std::string percentEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else out += strf("%%%02X", c);
  }
  return out;
}

// A path under the packs folder, resolved and checked to stay inside it.
bool insideFolder(const std::string& root, const std::string& rel, std::string* out) {
  std::error_code ec;
  // weakly_canonical resolves ".", ".." and the symlinks of the existing part of the path, so
  // "../x" ends up outside root and fails the prefix test.
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  // relative_path drops any root, so an absolute rel such as "/x" is taken under base.
  fs::path p = fs::weakly_canonical(base / fs::path(rel).relative_path(), ec);
  if (ec) return false;
  auto b = base.string(), s = p.string();
  // Requiring base plus "/" keeps a sibling such as "packs2" from passing as inside "packs".
  if (s != b && !startsWith(s, b + "/")) return false;
  *out = s;
  return true;
}

void servePacks(const Packs& packs, Req& req, Response& res) {
  // The route is registered as "/packs/", and what follows that prefix is taken relative to the
  // packs folder.
  const std::string rel = req.path().substr(std::string("/packs/").size());
  std::string path;
  if (!insideFolder(packs.dir(), rel, &path) || !fs::exists(path)) {
    textError(res, 404, "404 page not found");
    return;
  }
  // A folder gets a sorted HTML listing with subfolders marked by a trailing slash; names are
  // percent-encoded for the href and escaped for the text.
  if (isDirectory(path)) {
    std::string html = "<!doctype html>\n<pre>\n";
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    for (const auto& n : names) html += "<a href=\"" + htmlEscape(percentEncode(n)) + "\">" + htmlEscape(n) + "</a>\n";
    html += "</pre>\n";
    res.set_content(html, "text/html; charset=utf-8");
    return;
  }
  // A false return from serveFile also becomes a 404.
  if (!serveFile(req, res, path, contentTypeFor(path))) textError(res, 404, "404 page not found");
}

}  // namespace

// download and remove take the pack id from the query string; a failed Status is written as a JSON
// error with its status code.
void registerPacks(Router& r, std::shared_ptr<Packs> packs) {
  r.get("/api/packs/list", ReplyForm::json, [packs](Req&, Response& res) { writeJSON(res, packs->list()); });
  r.post("/api/packs/download", ReplyForm::json, Refusal::json, [packs](Req& req, Response& res) {
    if (Status s = packs->startPackDownload(req.query("id")); !s) return writeError(res, s.failure(), ReplyForm::json);
    writeOk(res);
  });
  r.post("/api/packs/remove", ReplyForm::json, Refusal::json, [packs](Req& req, Response& res) {
    if (Status s = packs->remove(req.query("id")); !s) return writeError(res, s.failure(), ReplyForm::json);
    writeOk(res);
  });
  r.get("/packs/", ReplyForm::text, [packs](Req& req, Response& res) { servePacks(*packs, req, res); });
}
