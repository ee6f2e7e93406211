// Feeds any bytes to the reader of a trust file's text.
#include <cstdint>
#include <string_view>

#include "sftp/trust_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view id = "0000000000000000000000000000000000000000000000000000000000000000";
  auto row = tarvolin::sftp::pinnedHostOf(id, text);
  if (row.id != id) __builtin_trap();
  // The kind and the fingerprint come from the same accepted line, so they are both set or both
  // empty.
  if (row.fingerprint.empty() != row.kind.empty()) __builtin_trap();
  if (!row.fingerprint.empty() && row.fingerprint.size() != 50) __builtin_trap();
  // An endpoint is stored only after its line gave a fingerprint, so it cannot stand alone.
  if (!row.endpoint.empty() && row.fingerprint.empty()) __builtin_trap();
  return 0;
}
