// Not available: a secret store, a private configuration file and a machine identity on this system; keys
// that must be kept for the user cannot be stored here.
#include "platform/secrets.h"

namespace {
constexpr const char* kNone = "Keeping secrets for the user is not available on this system.";
}

SecretRead secretStoreRead(const std::string&) { return SecretRead{SecretLookup::unavailable, "", kNone}; }
Status secretStoreWrite(const std::string&, const std::string&, const std::string&) { return makeError(kNone); }
Status secretStoreRemove(const std::string&) { return {}; }
Result<std::string> machineId() { return makeError(kNone); }
std::string userConfigHome() { return ""; }
SecretRead readPrivateFile(const std::string&, const std::string&) {
  return SecretRead{SecretLookup::unavailable, "", kNone};
}
Status writePrivateFile(const std::string&, const std::string&, const std::string&) { return makeError(kNone); }
