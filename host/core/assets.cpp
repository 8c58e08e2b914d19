/*
 * Serves the front end from an override folder or the embedded tree. It also serves a large
 * embedded asset that is bzip2-decompressed on first request and then held in a process-wide cache
 * keyed by asset name. Every route hands serveMemory both the bytes and an owner pointer, so
 * override files and cached assets stay alive while a reply is being sent.
 */
#include "core/assets.h"

#include <bzlib.h>

#include <map>
#include <mutex>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/bundle.h"
#include "core/serve.h"

namespace {
std::mutex gAssetMutex;
std::map<std::string, std::shared_ptr<const std::string>> gAssetCache;

}  // namespace

std::optional<FileBytes> FrontEnd::read(const std::string& name) const {
  if (!overrideDir.empty()) {
    auto path = joinPath(overrideDir, name);
    // A directory name yields no file, which lets the handler go on to look for its index.html.
    if (isDirectory(path)) return std::nullopt;
    auto data = readFile(path);
    if (!data) return std::nullopt;
    // The file's bytes move into a shared string whose pointer becomes the owner, so the view
    // stays valid after this returns.
    auto owned = std::make_shared<const std::string>(std::move(*data));
    return FileBytes{owned, *owned};
  }
  auto view = bundleFile("web/" + name);
  if (!view) return std::nullopt;
  return FileBytes{nullptr, *view};
}

bool FrontEnd::exists(const std::string& name) const {
  if (!overrideDir.empty()) {
    auto path = joinPath(overrideDir, name);
    return fileExists(path) && !isDirectory(path);
  }
  return bundleFile("web/" + name).has_value();
}

FrontEnd chooseFrontEnd(const std::string& dataDir) {
  FrontEnd fe;
  auto dir = joinPath(dataDir, "web");
  if (isDirectory(dir)) {
    logLine("Using override web folder next to the program");
    fe.overrideDir = dir;
  }
  return fe;
}

Result<std::string> bunzip2(std::string_view compressed) {
  bz_stream strm{};
  if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) return makeError("Could not start bzip2 decompression.");
  std::string out;
  std::vector<char> buf(1 << 20);
  strm.next_in = const_cast<char*>(compressed.data());
  strm.avail_in = static_cast<unsigned>(compressed.size());
  int rc = BZ_OK;
  // Decompresses in 1 MiB output chunks until the library reports the stream's end or an error.
  while (rc == BZ_OK) {
    strm.next_out = buf.data();
    strm.avail_out = static_cast<unsigned>(buf.size());
    rc = BZ2_bzDecompress(&strm);
    out.append(buf.data(), buf.size() - strm.avail_out);
    // All input is consumed and the output chunk was not filled, yet no stream end came: the data
    // is cut short. rc stays BZ_OK, so it is reported as damaged below.
    if (rc == BZ_OK && strm.avail_in == 0 && strm.avail_out != 0) break;
  }
  BZ2_bzDecompressEnd(&strm);
  if (rc != BZ_STREAM_END) return makeError(strf("The compressed asset is damaged (bzip2 error %d).", rc));
  return out;
}

Result<std::shared_ptr<const std::string>> embBz(const std::string& name) {
  // Held through the whole decompression: a second request for the same asset waits and then reads the cache.
  std::lock_guard lock(gAssetMutex);
  if (auto it = gAssetCache.find(name); it != gAssetCache.end()) return it->second;
  auto packed = bundleFile("embedgz/" + name);
  if (!packed) return makeError(strf("The program does not contain %s.", name.c_str()));
  auto data = bunzip2(*packed);
  if (!data) return data.failure();
  auto shared = std::make_shared<const std::string>(std::move(*data));
  gAssetCache[name] = shared;
  return shared;
}

namespace {

void serveAsset(Req& req, Response& res, const std::string& name, const std::string& type) {
  auto data = embBz(name);
  if (!data) {
    writeError(res, data.failure(), ReplyForm::text);
    return;
  }
  // The copy of the shared pointer is the owner that keeps the cached bytes alive for the reply.
  auto keep = *data;
  serveMemory(req, res, keep, *keep, type);
}

void staticHandler(const FrontEnd& fe, Req& req, Response& res) {
  const std::string& path = req.path();
  // Pack pictures are stored gzip-compressed and sent as they are, for the browser to unpack.
  if (startsWith(path, "/pack/") && endsWith(path, ".svg") && path.find("..") == std::string::npos) {
    // "/pack/a.svg" reads "pack/a.svg.gz"; with no such file the request falls through to the
    // ordinary lookup of "pack/a.svg".
    if (auto gz = fe.read(path.substr(1) + ".gz")) {
      // Sent whole through a provider of known length, which the server never compresses a second time.
      req.ranges.clear();
      setHeader(res, "Content-Encoding", "gzip");
      setHeader(res, "Cache-Control", "no-cache");
      serveMemory(req, res, gz->owner, gz->data, "image/svg+xml");
      return;
    }
  }
  std::string name = path.substr(1);
  // "/" becomes "index.html" and "/docs/" becomes "docs/index.html".
  if (name.empty() || name.back() == '/') name += "index.html";
  auto data = fe.read(name);
  if (!data) {
    // "/docs" with a docs/index.html redirects to "/docs/", so relative links in that page resolve
    // inside the folder.
    if (path.back() != '/' && fe.exists(name + "/index.html")) {
      res.set_redirect(path + "/", 301);
      return;
    }
    textError(res, 404, "404 page not found");
    return;
  }
  serveMemory(req, res, data->owner, data->data, contentTypeFor(name));
}

}  // namespace

void registerAssets(Router& r, const FrontEnd& frontEnd) {
  // The front end is copied into the handler, which keeps its own overrideDir.
  r.get("/", ReplyForm::text, [frontEnd](Req& req, Response& res) { staticHandler(frontEnd, req, res); });
  r.get("/vendor/ort-wasm-simd-threaded.jsep.wasm", ReplyForm::text, [](Req& req, Response& res) {
    serveAsset(req, res, "ort-wasm-simd-threaded.jsep.wasm.bz2", "application/wasm");
  });
  r.get("/api/assets", ReplyForm::json, [](Req&, Response& res) { writeJSON(res, Json{{"ready", true}, {"percent", 100}}); });
}
