#pragma once
// The program's version as it is stored; "about" answers it trimmed, and the
// cloud assistant hears the same.

#include <string_view>

namespace tarvolin {

inline constexpr std::string_view versionFile = "0.18.0\n";

}  // namespace tarvolin
