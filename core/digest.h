#pragma once
// Digests of short texts. Any thread.

#include <string>
#include <string_view>

namespace tarvolin {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace tarvolin
