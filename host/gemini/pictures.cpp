// Returned pictures: their place in the answer, their bytes checked against their stated type, their file.
#include "gemini/pictures.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/text.h"
#include "gemini/seal.h"
#include "platform/claim.h"
#include "platform/fsops.h"

using Json = nlohmann::json;

namespace {

uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
         (uint32_t(uint8_t(b[at + 3])) << 24);
}

// PNG: the signature, then chunks each with a correct CRC, starting with IHDR of a non-empty size, holding
// image data and ending with IEND.
bool wellFormedPng(const std::string& b) {
  static const char sig[] = "\x89PNG\r\n\x1a\n";
  if (b.size() < 8 + 25 || b.compare(0, 8, std::string(sig, 8)) != 0) return false;
  size_t at = 8;
  bool first = true, idat = false;
  while (at + 12 <= b.size()) {
    uint32_t len = be32(b, at);
    if (len > b.size() - at - 12) return false;
    std::string type = b.substr(at + 4, 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(b.data() + at + 4), len + 4);
    if (crc != be32(b, at + 8 + len)) return false;
    if (first && (type != "IHDR" || len != 13 || be32(b, at + 8) == 0 || be32(b, at + 12) == 0)) return false;
    first = false;
    if (type == "IDAT") idat = true;
    if (type == "IEND") return idat;
    at += 12 + len;
  }
  return false;
}

// JPEG: start of image, then marker segments up to a frame header with a non-empty size and the start of
// scan, and an end-of-image marker at the end.
bool wellFormedJpeg(const std::string& b) {
  if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return false;
  size_t end = b.size();
  while (end > 2 && (uint8_t(b[end - 1]) == 0x00 || uint8_t(b[end - 1]) == 0x0A)) --end;  // trailing padding
  if (uint8_t(b[end - 2]) != 0xFF || uint8_t(b[end - 1]) != 0xD9) return false;
  size_t at = 2;
  bool frame = false;
  while (at + 4 <= b.size()) {
    if (uint8_t(b[at]) != 0xFF) return false;
    uint8_t m = uint8_t(b[at + 1]);
    if (m == 0xFF) { ++at; continue; }
    size_t len = (size_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
    if (len < 2 || at + 2 + len > b.size()) return false;
    if ((m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)) {
      if (len < 8) return false;
      size_t h = (size_t(uint8_t(b[at + 5])) << 8) | uint8_t(b[at + 6]);
      size_t w = (size_t(uint8_t(b[at + 7])) << 8) | uint8_t(b[at + 8]);
      if (w == 0 || h == 0) return false;
      frame = true;
    }
    if (m == 0xDA) return frame;
    at += 2 + len;
  }
  return false;
}

// WebP: a RIFF container of the stated size whose first chunk is a VP8, VP8L or VP8X chunk that fits and
// begins with its own signature.
bool wellFormedWebp(const std::string& b) {
  if (b.size() < 21 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WEBP") != 0) return false;
  if (size_t(le32(b, 4)) + 8 != b.size()) return false;
  std::string chunk = b.substr(12, 4);
  size_t len = le32(b, 16);
  if (len > b.size() - 20) return false;
  if (chunk == "VP8 ") return len >= 10 && uint8_t(b[23]) == 0x9D && uint8_t(b[24]) == 0x01 && uint8_t(b[25]) == 0x2A;
  if (chunk == "VP8L") return len >= 5 && uint8_t(b[20]) == 0x2F;
  if (chunk == "VP8X") return len >= 10;
  return false;
}

}  // namespace

std::optional<ReturnedPicture> findPicture(const Json& answer) {
  if (!answer.is_object() || !answer.contains("candidates") || !answer["candidates"].is_array()) return std::nullopt;
  for (const Json& c : answer["candidates"]) {
    if (!c.is_object() || !c.contains("content") || !c["content"].is_object()) continue;
    const Json& content = c["content"];
    if (!content.contains("parts") || !content["parts"].is_array()) continue;
    for (const Json& p : content["parts"]) {
      if (!p.is_object()) continue;
      const Json* inl = p.contains("inlineData") ? &p["inlineData"] : p.contains("inline_data") ? &p["inline_data"] : nullptr;
      if (!inl || !inl->is_object() || !inl->contains("data") || !(*inl)["data"].is_string()) continue;
      auto bytes = base64Decode((*inl)["data"].get<std::string>());
      if (!bytes || bytes->empty()) continue;
      std::string mime;
      for (const char* k : {"mimeType", "mime_type"})
        if (inl->contains(k) && (*inl)[k].is_string()) mime = (*inl)[k].get<std::string>();
      return ReturnedPicture{mime, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

Result<std::string> pictureExtension(const std::string& mime, const std::string& bytes) {
  std::string low = toLower(mime);
  std::string ext, kind;
  bool ok = false;
  if (low.find("jpeg") != std::string::npos || low.find("jpg") != std::string::npos) {
    ext = ".jpg", kind = "JPEG", ok = wellFormedJpeg(bytes);
  } else if (low.find("webp") != std::string::npos) {
    ext = ".webp", kind = "WebP", ok = wellFormedWebp(bytes);
  } else if (low.find("png") != std::string::npos) {
    ext = ".png", kind = "PNG", ok = wellFormedPng(bytes);
  } else {
    return makeError(strf("The model returned a picture of a kind this program does not keep (%s); nothing was saved.",
                          mime.empty() ? "no type given" : mime.c_str()));
  }
  if (!ok) return makeError(strf("The model returned picture bytes that are not a valid %s picture; nothing was saved.", kind.c_str()));
  return ext;
}

Result<std::string> savePicture(const std::string& dir, const std::string& bytes, const std::string& ext, int64_t unixTime) {
  // The bytes go to a temporary file first; each candidate name is then taken with link(), which fails
  // rather than replace a file, so two pictures of the same second never overwrite each other.
  AtomicFile tmp(joinPath(dir, strf(".ai-%lld", static_cast<long long>(unixTime))), ".part");
  if (auto s = tmp.open(); !s) return s.failure();
  if (auto s = tmp.write(bytes.data(), bytes.size()); !s) return s.failure();
  std::string temp = tmp.tempPath();
  if (auto synced = syncFile(temp); !synced) return makeError("Could not write the picture: " + synced.error());
  shareReadable(temp);
  for (int n = 1; n < 10000; ++n) {
    std::string name = n == 1 ? strf("ai-%lld%s", static_cast<long long>(unixTime), ext.c_str())
                              : strf("ai-%lld-%d%s", static_cast<long long>(unixTime), n, ext.c_str());
    std::string target = joinPath(dir, name);
    bool taken = false, noLinks = false;
    auto linked = claimByLink(temp, target, &taken, &noLinks);
    if (linked) return name;  // tmp's destructor removes the temporary
    if (taken) continue;
    if (!noLinks) return makeError(strf("Could not write the picture %s: %s", name.c_str(), linked.error().c_str()));
    // A file system without hard links: the name is reserved first, then the finished file renamed over it.
    auto reserved = claimEmpty(target, &taken);
    if (!reserved) {
      if (taken) continue;
      return makeError(strf("Could not write the picture %s: %s", name.c_str(), reserved.error().c_str()));
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
      std::string why = std::strerror(errno);
      std::remove(target.c_str());
      return makeError(strf("Could not write the picture %s: %s.", name.c_str(), why.c_str()));
    }
    return name;
  }
  return makeError("Could not find a free name for the picture.");
}
