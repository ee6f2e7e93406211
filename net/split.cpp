/*
 * Cuts text into views without copying, so the text must outlive the result.
 */
#include "net/split.h"

namespace tarvolin {

std::vector<std::string_view> splitText(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    // Skips the separator too. After a final one the text is empty and gives one last empty piece:
    // "a:" yields "a" and "".
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isWordBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isWordBlank(line[i])) ++i;
    // Trailing blanks leave an empty run, which is dropped.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace tarvolin
