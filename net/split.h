#pragma once
// The one text splitter of the program. It lives this low because the program
// search of the spawner needs it; everything above uses it too. Pure; any thread.

#include <string_view>
#include <vector>

namespace tarvolin {

// The pieces of `text` between the separators, empty ones included: "a::b"
// gives "a", "", "b"; "" gives one empty piece. The views point into `text`.
std::vector<std::string_view> splitText(std::string_view text, char separator);

// True for the blanks that separate the words of a line in the OpenSSH files
// and tools' output: space, tab, CR, VT and FF (a line feed ends the line).
constexpr bool isWordBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of `line`: the runs between blanks, never an empty one. The views
// point into `line`.
std::vector<std::string_view> splitWords(std::string_view line);

}  // namespace tarvolin
