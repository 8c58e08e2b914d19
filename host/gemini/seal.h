#pragma once
// Sealing a secret (the user's Gemini key) for this user on this machine: AES-256-GCM under a 32-byte sealing
// key that lives in the desktop's secret store when one answers, else in a private file of the user's
// configuration folder, never inside the data folder (backups and diagnostics archives copy that folder). The
// sealed form also binds the machine id, so a settings file copied to another machine or user cannot be
// opened there.
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/secrets.h"

// Where the sealing key may be kept and what the sealed form is bound to. The program uses sealPlaces();
// tests build their own.
struct SealPlaces {
  std::function<SecretRead()> storeRead;
  std::function<Status(const std::string&)> storeWrite;
  std::string keyFolder;  // the private folder of the file fallback
  std::string dataDir;    // the sealing key is never kept inside it
  std::string machineId;  // empty: this machine has none, and nothing can be sealed
};

SealPlaces sealPlaces(const std::string& dataDir);

// The sealed form as standard Base64, or a sentence saying why no safe place exists.
Result<std::string> sealSecret(const SealPlaces& places, const std::string& plain);
// The secret, or nothing when the sealed form was made for another user, machine or sealing key, when no
// sealing key can be read just now, or when it is damaged; `why` then says which, in words for the log.
std::optional<std::string> unsealSecret(const SealPlaces& places, const std::string& sealed, std::string* why = nullptr);

// Where the sealing key was last found or made ("the desktop's secret store", or the file's path), for the log.
std::string sealingKeyPlace();

std::string base64Encode(const std::string& bytes);
// Strict standard Base64 (padding required, no white space); nothing for anything else.
std::optional<std::string> base64Decode(std::string_view text);
