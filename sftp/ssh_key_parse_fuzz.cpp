// Feeds any bytes to the readers of public key lines and authorized_keys.
#include <cstdint>
#include <string_view>

#include "sftp/ssh_key_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvolin::sftp;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = parsePublicKey(text)) {
    if (key->fingerprint.size() != 50 || !validKeyComment(key->comment)) __builtin_trap();
    // A rebuilt line reads back as the same key, and a file given it holds it.
    auto again = parsePublicKey(key->publicLine);
    if (!again || again->publicLine != key->publicLine) __builtin_trap();
    if (!hasAuthorizedKey(withAuthorizedKey(text, key->publicLine), key->type, key->blob)) __builtin_trap();
  }
  (void)hasAuthorizedKey(text, "ssh-ed25519", "AAAA");
  (void)cleanKeyComment(text);
  return 0;
}
