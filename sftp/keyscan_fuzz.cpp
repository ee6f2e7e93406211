// Feeds any bytes to the parser of `ssh-keyscan` output.
#include <cstdint>
#include <string_view>

#include "sftp/keyscan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto keys = tarvolin::sftp::parseKeyscan(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& k : keys) {
    if (k.fingerprint.size() != 50) __builtin_trap();
  }
  return 0;
}
