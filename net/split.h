#pragma once
// The one text splitter of the program. It lives this low because the program
// search of the spawner needs it; everything above uses it too. Pure; any thread.

#include <string_view>
#include <vector>

namespace tarvolin {

// The pieces of `text` between the separators, empty ones included: "a::b"
// gives "a", "", "b"; "" gives one empty piece. The views point into `text`.
std::vector<std::string_view> splitText(std::string_view text, char separator);

}  // namespace tarvolin
