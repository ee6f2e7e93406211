#pragma once
// Remembered passwords of saved servers: one file "vault-KEY" per password in
// the settings folder, holding the password sealed for this user by the
// platform's data protection (platform/data_protection.h) and bound to its
// key, so a file copied under another key's name does not open either. No
// password is ever written anywhere in clear text, and none goes into an
// error, a log line or an answer.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "net/error.h"

namespace tarvolin {

struct vaultLimits {
  std::size_t secretBytes = 1048576;  // of a password, and of its sealed file less the sealing
};

// The file of `key` (64 lower-case hexadecimal digits) in `folder`.
std::string vaultFile(const std::string& folder, std::string_view key);

// Seals `password` and puts it in place of the file of `key`, through a
// temporary ".vault-<random>" that is removed again on every failure, so a
// failed store leaves the old entry (or none) and no temporary behind. An
// empty password, a malformed key or an unusable key file is refused before
// anything is written. Any thread; writers of one key take turns themselves.
status vaultSet(const std::string& folder, const std::string& keyFile, const std::string& key,
                std::string_view password, const vaultLimits& lim = {});
// The password stored under `key`, or an error: none stored, the file altered,
// the key file missing or unusable. Any thread.
result<std::string> vaultGet(const std::string& folder, const std::string& keyFile, const std::string& key,
                             const vaultLimits& lim = {});
// Removes the entry of `key`; a missing entry is no error. Any thread.
status vaultDelete(const std::string& folder, const std::string& key);

// The three vault operations every caller goes through, so tests can put a
// failing vault in their place.
struct secretVault {
  std::function<status(const std::string& key, const std::string& password)> store;
  std::function<result<std::string>(const std::string& key)> load;
  std::function<status(const std::string& key)> remove;
};
// The vault of files in `folder` sealed with the key in `keyFile`.
secretVault fileVault(std::string folder, std::string keyFile, vaultLimits lim = {});

}  // namespace tarvolin
