#pragma once
// The update manifest: its signature, its fields and version numbers.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

struct Manifest {
  std::string version;  // as the site wrote it, trimmed
  std::string url;
  std::string sha256;   // 64 lower-case hexadecimal characters
  std::string notes;    // at most kNotesMax characters, shown as text
};

inline constexpr size_t kManifestMax = 65536;
inline constexpr size_t kSignatureMax = 4096;
inline constexpr size_t kNotesMax = 8000;

inline constexpr size_t kEd25519KeyBytes = 32;

// "" when `signature` (a detached Ed25519 signature, 64 bytes) is a signature of exactly `bytes` by the key
// whose 32 raw public bytes `publicKeyHex` spells in hexadecimal; otherwise the sentence that refuses the
// manifest.
std::string signatureProblem(std::string_view bytes, std::string_view signature, const std::string& publicKeyHex);

// The fields of a signed manifest (keys matched without regard to case). Refused: not JSON, a missing
// version, url or 64-character sha256, a digest that is not hexadecimal, a version that is not a number.
Result<Manifest> parseManifest(std::string_view bytes);

// A version's first four parts: trimmed, one leading "v" dropped, split at "."; each part with its leading and
// trailing non-digits removed and read as a decimal number (0 when it is still no number; missing parts 0).
// A part too large for a number refuses the version with a sentence.
Result<std::array<uint64_t, 4>> verParts(std::string_view version);
// Whether version `a` is newer than `b`.
Result<bool> newer(std::string_view a, std::string_view b);
// The version without its leading "v", as the program prints it with --version.
std::string plainVersion(std::string_view version);
// At most `max` characters (UTF-8 code points) of `text`.
std::string cutText(std::string_view text, size_t max);
