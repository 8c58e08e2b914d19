/*
 * Checks and reads an update manifest. signatureProblem verifies the detached Ed25519 signature
 * over the raw bytes with OpenSSL, and parseManifest then takes the fields out of the JSON.
 * verParts, newer and plainVersion compare and print versions. signatureProblem returns each
 * refusal as a sentence in a string; the other functions return it as a Result error.
 */
#include "maintenance/manifest.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"
#include "core/digest.h"
#include "core/quote.h"

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two characters per byte, so an odd trailing character is never read. The final size check
// therefore fails for odd lengths as well as for any non-hex pair.
bool hexDecode(std::string_view hex, std::string* out) {
  out->clear();
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return out->size() * 2 == hex.size();
}

}  // namespace

std::string signatureProblem(std::string_view bytes, std::string_view signature, const std::string& publicKeyHex) {
  std::string raw;
  // The key is checked before the signature, so a build with a bad key reports that even when the
  // manifest is unsigned.
  if (publicKeyHex.size() != 2 * kEd25519KeyBytes || !hexDecode(publicKeyHex, &raw))
    return "this build's update key is not an Ed25519 public key";
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  if (!key) return "this build's update key could not be read";
  if (signature.empty()) return "the update manifest is not signed; it was not used";
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 signs the message itself: no separate digest is named.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return "the update manifest's signature could not be checked";
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Any result other than 1 refuses, including OpenSSL's error values, not only a clean mismatch.
  if (ok != 1) return "the update manifest is not signed with the maker's key; it was not used";
  return "";
}

Result<std::array<uint64_t, 4>> verParts(std::string_view version) {
  std::string v = trimSpace(version);
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  std::array<uint64_t, 4> out{0, 0, 0, 0};
  size_t start = 0;
  // Example: "v1.2.3-rc1" becomes "1.2.3-rc1". Its third part "3-rc1" ends in a digit, so nothing
  // is stripped; from_chars stops after the 3, and the part counts 0. The result is {1,2,0,0}. A
  // fifth part is never read.
  for (size_t i = 0; i < 4 && start <= v.size(); ++i) {
    size_t dot = v.find('.', start);
    std::string_view part = std::string_view(v).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    while (!part.empty() && !isDigit(part.front())) part.remove_prefix(1);
    while (!part.empty() && !isDigit(part.back())) part.remove_suffix(1);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec == std::errc::result_out_of_range)
      return makeError("the version " + quoteText(version) + " has a part too large for a number");
    // A part that still is no number (or holds more than one) counts 0.
    out[i] = (ec == std::errc() && end == part.data() + part.size()) ? n : 0;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

Result<bool> newer(std::string_view a, std::string_view b) {
  auto pa = verParts(a);
  if (!pa) return pa.failure();
  auto pb = verParts(b);
  if (!pb) return pb.failure();
  // std::array compares part by part, so "1.10" {1,10,0,0} is newer than "1.9" {1,9,0,0}. Equal
  // versions give false.
  return *pa > *pb;
}

std::string plainVersion(std::string_view version) {
  std::string v = trimSpace(version);
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  return v;
}

std::string cutText(std::string_view text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

Result<Manifest> parseManifest(std::string_view bytes) {
  auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded()) return makeError("update manifest is not valid JSON");
  if (!j.is_object()) return makeError("update manifest is not valid JSON: it is not an object");
  auto field = [&](const char* name) -> std::string {
    for (auto it = j.begin(); it != j.end(); ++it)
      if (iequals(it.key(), name) && it->is_string()) return it->get<std::string>();
    return "";
  };
  Manifest m;
  m.version = trimSpace(field("version"));
  m.url = trimSpace(field("url"));
  m.sha256 = toLower(trimSpace(field("sha256")));
  m.notes = cutText(field("notes"), kNotesMax);
  // sha256 is lower-cased before this check, so a digest written in upper case is accepted.
  if (m.version.empty() || m.url.empty() || m.sha256.size() != 64)
    return makeError("update manifest is missing version, url or a 64-character sha256");
  if (!isDigest(m.sha256)) return makeError("update manifest sha256 is not hex");
  // Only a part too large for a number refuses here; a version made of letters alone still parses
  // as zeros.
  if (auto parts = verParts(m.version); !parts) return makeError("update manifest refused: " + parts.error());
  return m;
}
