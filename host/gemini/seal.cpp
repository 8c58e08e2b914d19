// The sealing of the Gemini key: the sealing key's places, AES-256-GCM with the machine id bound in.
#include "gemini/seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace {

// Item name in the desktop secret store.
constexpr const char* kStoreItem = "gemini-sealing-key";
// File name of the sealing key under keyFolder.
constexpr const char* kKeyFile = "gemini-sealing.key";
// Every sealed blob starts with these four bytes, then a 12-byte nonce, the ciphertext and a
// 16-byte tag.
constexpr const char* kMagic = "GKS1";
// 32-byte keys for AES-256.
constexpr size_t kNonce = 12, kTag = 16, kKeyLen = 32;

std::mutex gMutex;  // one sealing key is made at a time; held only here, never with the settings lock
// Where a key created in this process was stored, as reported by sealingKeyPlace. It stays empty
// until sealingKey creates a key, and it is written while sealSecret holds gMutex.
std::string gPlace;

// Compares the normalised paths element by element: "/a/b/c" and "/a/b" itself are inside "/a/b",
// while "/a/bc" is not. An empty folder contains nothing.
bool inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // the empty element after a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// Bound into every seal as additional data, so a blob opens only with the same machine id.
std::string aad(const SealPlaces& pl) { return std::string("glimmerkin gemini key\n") + pl.machineId; }

// Only a found entry whose trimmed text decodes to exactly 32 bytes counts as a key.
std::optional<std::string> keyFrom(const SecretRead& r) {
  if (r.state != SecretLookup::found) return std::nullopt;
  auto k = base64Decode(trimSpace(r.value));
  if (!k || k->size() != kKeyLen) return std::nullopt;
  return k;
}

// Every sealing key this user has on this machine, the secret store's first.
std::vector<std::string> knownKeys(const SealPlaces& pl, SecretLookup* storeState, std::string* storeWhy,
                                   std::string* fileWhy) {
  // At most two keys, the store's first. When there is no config folder, or it lies inside
  // dataDir, the file is not read and fileWhy gets the reason. Any non-empty fileWhy later stops
  // sealingKey from writing the file.
  std::vector<std::string> keys;
  // A missing storeRead is treated as an unavailable store.
  SecretRead s = pl.storeRead ? pl.storeRead() : SecretRead{SecretLookup::unavailable, "", "no secret store"};
  if (storeState) *storeState = s.state;
  if (storeWhy) *storeWhy = s.why;
  if (auto k = keyFrom(s)) keys.push_back(*k);
  if (pl.keyFolder.empty()) {
    if (fileWhy) *fileWhy = "there is no configuration folder for this user";
  } else if (inside(pl.keyFolder, pl.dataDir)) {
    if (fileWhy) *fileWhy = strf("the configuration folder %s is inside the data folder", pl.keyFolder.c_str());
  } else {
    SecretRead f = readPrivateFile(pl.keyFolder, kKeyFile);
    if (fileWhy) *fileWhy = f.why;
    if (auto k = keyFrom(f)) keys.push_back(*k);
  }
  return keys;
}

// Returns the first known key. Only when none can be read is a fresh random 32-byte key made,
// stored in the secret store unless that reported unavailable, else in the key file. A new key
// that could be kept nowhere is returned as an error, never used.
Result<std::string> sealingKey(const SealPlaces& pl) {
  SecretLookup storeState;
  std::string storeWhy, fileWhy;
  auto keys = knownKeys(pl, &storeState, &storeWhy, &fileWhy);
  if (!keys.empty()) return keys.front();
  std::string key(kKeyLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeyLen)) != 1)
    return makeError("The system's random source failed, so the key was not saved.");
  std::string encoded = base64Encode(key);
  // A store that answered "missing" is still tried for writing.
  if (storeState != SecretLookup::unavailable && pl.storeWrite) {
    auto stored = pl.storeWrite(encoded);
    if (stored) {
      gPlace = "the desktop's secret store";
      logLine("NOTE A new sealing key for the Gemini key is kept in the desktop's secret store");
      return key;
    }
    // The write failure replaces the read reason in the final message.
    storeWhy = stored.error();
  }
  // The file is written only when the read step left no reason in fileWhy.
  if (fileWhy.empty()) {
    auto written = writePrivateFile(pl.keyFolder, kKeyFile, encoded);
    if (written) {
      gPlace = pl.keyFolder + "/" + kKeyFile;
      logf("NOTE A new sealing key for the Gemini key is kept in %s (the desktop's secret store did not answer: %s)",
           gPlace.c_str(), storeWhy.empty() ? "no store" : storeWhy.c_str());
      return key;
    }
    fileWhy = written.error();
  }
  return makeError(strf("No safe place was found to keep the key for this user: the desktop's secret store did not "
                        "answer (%s), and %s. The key was not saved.",
                        storeWhy.empty() ? "no store" : storeWhy.c_str(), fileWhy.c_str()));
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
// Views a string's bytes as unsigned char for OpenSSL calls.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The smallest accepted blob is 4 + 12 + 16 = 32 bytes, with an empty ciphertext. Any failure,
// including a tag mismatch from a wrong key, a different machine id or altered bytes, gives
// nullopt.
std::optional<std::string> openWith(const std::string& key, const std::string& blob, const std::string& ad) {
  size_t head = 4 + kNonce;
  if (blob.size() < head + kTag || blob.compare(0, 4, kMagic) != 0) return std::nullopt;
  std::string nonce = blob.substr(4, kNonce);
  std::string tag = blob.substr(blob.size() - kTag);
  std::string ct = blob.substr(head, blob.size() - head - kTag);
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM outputs as many bytes as it takes in; the spare 16 leave room for the final call.
  std::string out(ct.size() + 16, '\0');
  int len = 0, fin = 0;
  // Order matters: the nonce length is set before key and nonce, the additional data is fed with a
  // null output before the ciphertext, and the tag is set before DecryptFinal, which is where the
  // tag check fails.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(ad), static_cast<int>(ad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u(out), &len, u(ct), static_cast<int>(ct.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u(out) + len, &fin) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

}  // namespace

// Gathers everything sealing needs: store closures, keyFolder under the user config home (empty
// when that is unknown), dataDir, and the machine id (empty when unreadable).
SealPlaces sealPlaces(const std::string& dataDir) {
  SealPlaces pl;
  pl.storeRead = [] { return secretStoreRead(kStoreItem); };
  pl.storeWrite = [](const std::string& v) { return secretStoreWrite(kStoreItem, "Glimmerkin Gemini key sealing key", v); };
  std::string config = userConfigHome();
  pl.keyFolder = config.empty() ? "" : config + "/glimmerkin";
  pl.dataDir = dataDir;
  auto id = machineId();
  pl.machineId = id ? *id : "";
  return pl;
}

// Needs a machine id. The key is found or created under gMutex, and each call draws a fresh random
// nonce, so sealing the same text twice gives different output.
Result<std::string> sealSecret(const SealPlaces& pl, const std::string& plain) {
  if (pl.machineId.empty()) return makeError("This computer has no machine id, so the key cannot be sealed for it. The key was not saved.");
  std::string key;
  {
    // The lock covers only finding or creating the key; encryption runs after it is released.
    std::lock_guard lock(gMutex);
    auto k = sealingKey(pl);
    if (!k) return k.failure();
    key = *k;
  }
  std::string nonce(kNonce, '\0');
  if (RAND_bytes(u(nonce), static_cast<int>(kNonce)) != 1) return makeError("The system's random source failed, so the key was not saved.");
  std::string ad = aad(pl);
  std::string ct(plain.size() + 16, '\0');
  std::string tag(kTag, '\0');
  int len = 0, fin = 0;
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The tag can only be read after EncryptFinal, so it is fetched last.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(ad), static_cast<int>(ad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), u(ct), &len, u(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), u(ct) + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag.data()) != 1)
    return makeError("The key could not be sealed (OpenSSL failed). The key was not saved.");
  ct.resize(static_cast<size_t>(len + fin));
  // For example, a 39-byte secret gives 4 + 12 + 39 + 16 = 71 bytes, which encode to 96 Base64
  // characters.
  return base64Encode(std::string(kMagic) + nonce + ct + tag);
}

// Tries every known key, store key first, and the first that opens the blob with this machine's
// additional data wins. Otherwise why says the encoding is damaged, no key fitted, or no key could
// be read.
std::optional<std::string> unsealSecret(const SealPlaces& pl, const std::string& sealed, std::string* why) {
  auto say = [why](std::string text) {
    if (why) *why = std::move(text);
  };
  if (pl.machineId.empty()) {
    say("this computer has no machine id");
    return std::nullopt;
  }
  auto blob = base64Decode(sealed);
  if (!blob) {
    say("the sealed form is damaged");
    return std::nullopt;
  }
  std::vector<std::string> keys;
  SecretLookup storeState = SecretLookup::unavailable;
  std::string storeWhy, fileWhy;
  {
    std::lock_guard lock(gMutex);
    // Reading under gMutex keeps the lookup from overlapping a key being created by sealSecret;
    // decryption runs after release.
    keys = knownKeys(pl, &storeState, &storeWhy, &fileWhy);
  }
  for (const auto& k : keys)
    if (auto plain = openWith(k, *blob, aad(pl))) return plain;
  if (!keys.empty()) {
    say("it was sealed for another user, computer or sealing key");
  } else {
    // Nothing to try: say what each place answered, since a passing condition (a locked store, no session bus,
    // a key file whose permissions were loosened) is the usual cause and is worth fixing.
    std::string store = storeState == SecretLookup::missing ? "holds no sealing key"
                        : storeWhy.empty()                  ? "did not answer"
                                                            : "did not answer (" + storeWhy + ")";
    // The file's own reason wins; otherwise the text depends on whether a key folder exists at
    // all.
    std::string file = !fileWhy.empty() ? fileWhy : pl.keyFolder.empty() ? "there is no key file" : "the key file is missing";
    say("no sealing key could be read: the desktop's secret store " + store + "; " + file);
  }
  return std::nullopt;
}

// Empty unless a sealing key was created during this process.
std::string sealingKeyPlace() {
  std::lock_guard lock(gMutex);
  return gPlace;
}

// EVP_EncodeBlock writes 4 characters per 3 bytes plus a terminating NUL, hence the extra byte,
// and returns the length without it. For example, 32 bytes give 44 characters.
std::string base64Encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(u(out), u(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Strict standard Base64: the length is a multiple of 4, the alphabet is A–Z, a–z, 0–9, '+' and
  // '/', and there is no whitespace.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // '=' is allowed only in the last two positions, and any later non-'=' fails through pad. So
      // "QQ=A" is refused, and "QQ==" decodes to 3 − 2 = 1 byte.
      if (i + 2 < text.size()) return std::nullopt;
      ++pad;
    } else if (!ok || pad) {
      return std::nullopt;
    }
  }
  // Empty text decodes to an empty string without calling OpenSSL.
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(u(out), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the "=" padding as bytes of output.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}
