#pragma once
// Data protection for the current user: small secrets sealed with AES-256-GCM
// under a random key that only this user can read. The key lives in a file of
// its own outside the settings folder, so a copy of the settings folder (a
// backup, an export, a support report) never carries what opens the secrets,
// and a sealed secret that was altered, or sealed for another purpose, fails
// to open instead of giving wrong bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "net/error.h"

namespace tarvolin::platform {

struct protectionLimits {
  std::size_t plainBytes = 1048576;  // of one secret
};

// Where the current user's key file lives: "Tarvolin/data-protection.key" in
// $XDG_DATA_HOME when it is set and absolute, else in $HOME/.local/share.
// Any thread.
result<std::string> userProtectionKeyFile();

// The bytes `plain` sealed under the key in `keyFile` and bound to `purpose`
// (only the same purpose opens them again). The key file is created on first
// use: 32 random bytes, mode 0600, in a folder made 0700, created exclusively
// so two engines starting at once agree on one key. An existing key file is
// used only when it is a regular file of this user with no access for anyone
// else and holds exactly a key; otherwise the call fails and nothing is
// sealed. Empty or oversized input is refused. Errors never hold the input or
// the key. Any thread.
result<std::string> protectData(const std::string& keyFile, std::string_view plain, std::string_view purpose,
                                const protectionLimits& lim = {});

// The plain bytes of `sealed`, or an error when the key file is unusable (as
// above; a missing key file is not created here) or the bytes were altered,
// cut short, sealed under another key or for another purpose. Any thread.
result<std::string> unprotectData(const std::string& keyFile, std::string_view sealed,
                                  std::string_view purpose, const protectionLimits& lim = {});

// Overwrites `bytes` with zeros in a way the compiler keeps, then empties it.
void wipe(std::string& bytes);

}  // namespace tarvolin::platform
