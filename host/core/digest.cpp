/*
 * Wraps an OpenSSL EVP context for SHA-256, turns the digest into lower-case hex, and builds the
 * string and file digests on it. hex finalises and then resets, so one object can hash several
 * inputs in turn.
 */
#include "core/digest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text.h"

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { reset(); }

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }

void Sha256::update(const void* data, size_t len) {
  if (len > 0) EVP_DigestUpdate(ctx_, data, len);
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, md, &n);
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; i++) {
    out += digits[md[i] >> 4];
    out += digits[md[i] & 15];
  }
  reset();
  return out;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hex();
}

Result<FileDigest> fileSHA(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return makeError(strf("Could not read %s: %s.", path.c_str(), std::strerror(errno)));
  Sha256 h;
  FileDigest out;
  std::vector<char> buf(1 << 20);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    h.update(buf.data(), n);
    out.bytes += n;
    // A short read means end of file or an error; ferror below tells them apart, so an empty file
    // yields the digest of no bytes.
    if (n < buf.size()) break;
  }
  bool failed = std::ferror(f) != 0;
  // errno is kept before fclose, which may change it.
  int err = errno;
  std::fclose(f);
  if (failed) return makeError(strf("Could not read %s: %s.", path.c_str(), std::strerror(err)));
  out.sha = h.hex();
  return out;
}

bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
