#pragma once
// Keeping a small secret for the current user on this machine: the desktop's secret store, a private file in
// the user's configuration folder, and the machine's identity the secret is bound to. One implementation per
// system: secrets_linux.cpp (libsecret, XDG folders, /etc/machine-id), secrets_unsupported.cpp.
#include <string>

#include "base/result.h"

enum class SecretLookup { found, missing, unavailable };

struct SecretRead {
  SecretLookup state = SecretLookup::unavailable;
  std::string value;  // when found
  std::string why;    // a sentence when unavailable
};

// The value stored under `name` for this program in the desktop's secret store. `unavailable` when no store
// answers (no session bus, no secret service, a locked store the user declined to open).
SecretRead secretStoreRead(const std::string& name);
// Stores (or replaces) the value; an error when no store answers or it refused.
Status secretStoreWrite(const std::string& name, const std::string& label, const std::string& value);
// Removes the value (for tests and uninstall); succeeding when nothing was stored.
Status secretStoreRemove(const std::string& name);

// This machine's identity (a stable text set when the system was installed), or an error when it has none.
Result<std::string> machineId();
// The user's own configuration folder ($XDG_CONFIG_HOME, else ~/.config on Linux).
std::string userConfigHome();

// Reads a file only this user may read: it must be a regular file owned by the user with no group or other
// permission bits, in a folder with the same rule. `missing` when it does not exist, `unavailable` (with
// the reason) when it exists in any other form.
SecretRead readPrivateFile(const std::string& folder, const std::string& name);
// Creates `folder` (mode 0700, with missing parents) when needed, checks it as above, and writes the file
// atomically with mode 0600. An existing folder with looser modes is refused, not changed.
Status writePrivateFile(const std::string& folder, const std::string& name, const std::string& value);
