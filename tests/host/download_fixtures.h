#pragma once
// Split-part model fixtures for the download tests: pseudo-random model bytes, their gzip cut into parts, and
// the digest rows the site tables would carry for them.
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/site.h"

struct SplitFixture {
  std::string model;
  std::string gz;
  std::vector<std::string> parts;
  SplitDigests digests;
};

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 4) {
    uint32_t v = gen();
    for (size_t k = 0; k < 4 && i + k < n; k++) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

inline std::string gzipBytes(const std::string& in, int level = 1) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The gzip of `model` cut into parts of `partSize` bytes, named STEM-1.bin, STEM-2.bin ...
inline SplitFixture splitFixture(const std::string& stem, std::string model, size_t partSize) {
  SplitFixture f;
  f.model = std::move(model);
  f.gz = gzipBytes(f.model);
  for (size_t off = 0, i = 1; off < f.gz.size(); off += partSize, i++) {
    f.parts.push_back(f.gz.substr(off, partSize));
    f.digests.parts.push_back({stem + "-" + std::to_string(i) + ".bin", sha256Hex(f.parts.back())});
  }
  f.digests.joinedSha = sha256Hex(f.gz);
  f.digests.modelSha = sha256Hex(f.model);
  return f;
}
