#pragma once
// SHA-256 in the form every download compares: 64 lower-case hexadecimal characters.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t len);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest of everything fed so far; the running state starts again afterwards.
  std::string hex();
  void reset();

 private:
  EVP_MD_CTX* ctx_;
};

std::string sha256Hex(std::string_view data);

struct FileDigest {
  std::string sha;
  uint64_t bytes = 0;
};

// The digest of a whole file, read in one streaming pass.
Result<FileDigest> fileSHA(const std::string& path);

// True for 64 lower-case hexadecimal characters.
bool isDigest(std::string_view s);
