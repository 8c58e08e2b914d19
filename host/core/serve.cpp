/*
 * Turns a request's parsed Range pairs into checked byte ranges and hands them, with a reading
 * callback, to the HTTP library, which writes the 200 or 206 reply itself. serveBytes is the
 * common path: serveMemory and serveFile only wrap a buffer or an open file stream in a ByteSource
 * that writes the requested slice into the sink. contentTypeFor picks the Content-Type from a file
 * name's extension.
 */
#include "core/serve.h"

#include <fstream>
#include <map>

#include "base/text.h"

// Each pair is resolved on its own, in the order given, and every range put in `out` lies inside 0
// to size-1.
RangeOutcome resolveRanges(const std::vector<std::pair<int64_t, int64_t>>& ranges, uint64_t size, std::vector<ByteRange>& out) {
  out.clear();
  if (ranges.empty()) return RangeOutcome::whole;
  for (auto [a, b] : ranges) {
    ByteRange r;
    // With both ends missing there is no range at all, so the pair is skipped.
    if (a < 0 && b < 0) continue;
    if (a < 0) {  // suffix: the last b bytes
      // With size 1000, (-1, 200) becomes 800-999 and (-1, 5000) is clamped to 0-999; a zero
      // suffix or an empty body gives nothing.
      if (b <= 0 || size == 0) continue;
      uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(b), size);
      r = {size - n, size - 1};
    } else {
      // A start at or past the end is dropped, so every range asked of an empty body is dropped.
      if (static_cast<uint64_t>(a) >= size) continue;
      if (b >= 0 && b < a) continue;
      // With size 1000, (500, -1) becomes 500-999 and (900, 2000) becomes 900-999.
      uint64_t last = b < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(b), size - 1);
      r = {static_cast<uint64_t>(a), last};
    }
    out.push_back(r);
  }
  // Ranges were asked for but none survived, so the caller answers 416.
  return out.empty() ? RangeOutcome::unsatisfiable : RangeOutcome::partial;
}

void serveBytes(Req& req, Response& res, uint64_t size, const std::string& contentType, ByteSource source) {
  // The server library applies the request's ranges itself; it only gets ranges that were checked here.
  auto& ranges = const_cast<httplib::Request&>(req.http).ranges;
  std::vector<ByteRange> resolved;
  auto outcome = resolveRanges(req.ranges, size, resolved);
  // The library's own ranges are emptied before any return, so a 416 or a whole reply never has
  // them applied.
  ranges.clear();
  if (outcome == RangeOutcome::unsatisfiable) {
    setHeader(res, "Content-Range", "bytes */" + std::to_string(size));
    textError(res, 416, "The requested range is not satisfiable.");
    return;
  }
  // Only here are the checked ranges handed back; the library slices the provider's output by
  // them.
  for (auto& r : resolved) ranges.emplace_back(static_cast<ssize_t>(r.first), static_cast<ssize_t>(r.last));
  setHeader(res, "Accept-Ranges", "bytes");
  // No checked ranges means the whole body, sent as a plain 200.
  res.status = ranges.empty() ? 200 : 206;
  // An empty body gets empty content instead of a provider, which would have nothing to read.
  if (size == 0) {
    res.set_content("", contentType);
    return;
  }
  res.set_content_provider(static_cast<size_t>(size), contentType,
                           [source](size_t offset, size_t length, httplib::DataSink& sink) {
                             return source(offset, length, sink);
                           });
}

void serveMemory(Req& req, Response& res, std::shared_ptr<const void> keep, std::string_view data, const std::string& contentType) {
  // The lambda copies `keep`, so the buffer outlives this call for as long as the library holds
  // the provider; data goes out in chunks of at most 1 MiB.
  serveBytes(req, res, data.size(), contentType, [keep, data](uint64_t offset, uint64_t len, httplib::DataSink& sink) {
    const size_t chunk = 1 << 20;
    while (len > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(len, chunk));
      if (!sink.write(data.data() + offset, n)) return false;
      offset += n;
      len -= n;
    }
    return true;
  });
}

bool serveFile(Req& req, Response& res, const std::string& path, const std::string& contentType) {
  // Opening at the end makes tellg report the file's size; the same stream is shared by every call
  // of the provider.
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary | std::ios::ate);
  if (!*in) return false;
  auto size = static_cast<uint64_t>(in->tellg());
  serveBytes(req, res, size, contentType, [in](uint64_t offset, uint64_t len, httplib::DataSink& sink) {
    std::vector<char> buf(1 << 16);
    // A previous read may have left end-of-file or fail set, which would make the seek and the
    // reads after it do nothing.
    in->clear();
    in->seekg(static_cast<std::streamoff>(offset));
    while (len > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(len, buf.size()));
      in->read(buf.data(), static_cast<std::streamsize>(n));
      // A file that shrank after its size was taken reads short; the provider then fails instead
      // of looping forever.
      if (in->gcount() <= 0) return false;
      if (!sink.write(buf.data(), static_cast<size_t>(in->gcount()))) return false;
      len -= static_cast<uint64_t>(in->gcount());
    }
    return true;
  });
  return true;
}

std::string contentTypeFor(std::string_view name) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
      {".bmp", "image/bmp"}, {".avif", "image/avif"},
      {".mp4", "video/mp4"}, {".m4v", "video/x-m4v"}, {".webm", "video/webm"},
      {".mov", "video/quicktime"}, {".ogv", "video/ogg"}, {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"}, {".wav", "audio/wav"}, {".m4a", "audio/mp4"},
      {".wasm", "application/wasm"}, {".onnx", "application/octet-stream"},
      {".zip", "application/zip"}, {".gz", "application/gzip"}, {".bin", "application/octet-stream"},
      {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
  };
  // The extension runs from the last dot and is passed through toLower, so "clip.TAR.GZ" gives
  // ".gz"; a name without a dot, or with an unknown extension, is sent as
  // application/octet-stream.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto it = types.find(toLower(name.substr(dot)));
  return it == types.end() ? "application/octet-stream" : it->second;
}
