#pragma once
// Small text rules shared by parsers and listings. Pure; any thread.

#include <string_view>

namespace tarvolin {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
bool validUTF8(std::string_view s);

}  // namespace tarvolin
