#pragma once
// Server host keys as `ssh-keyscan` prints them, and their fingerprints. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"

namespace tarvolin::sftp {

#define TARVOLIN_HOST_KEY_FIELDS(X)   \
  X(std::string, kind, always)        \
  X(std::string, fingerprint, always) \
  X(std::string, address, omitEmpty)
// One scanned server key.
struct hostKey {
  TARVOLIN_FIELDS(hostKey, TARVOLIN_HOST_KEY_FIELDS)
  // The key blob in standard base64 as printed; never sent to the page.
  std::string publicKey;
};

// The keys of `ssh-keyscan` output: lines of exactly three fields whose type is
// one of the five accepted key types and whose blob decodes (standard base64
// with padding) to more than 15 bytes, in output order. Any thread.
std::vector<hostKey> parseKeyscan(std::string_view output);

// "SHA256:" and the unpadded standard base64 of the SHA-256 digest of `blob`.
std::string fingerprintOf(std::string_view blob);

// Strict standard base64 with padding; false on any other form.
bool decodeBase64(std::string_view text, std::string& out);
// Standard base64, padded or not.
std::string encodeBase64(std::string_view bytes, bool pad = true);

}  // namespace tarvolin::sftp
