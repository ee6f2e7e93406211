#pragma once
// Shell-style name patterns, matched against one name (never a path): "*" any
// run of characters, "?" any one character, "[...]" one character of a class
// (ranges with "-", negated by a leading "^"). Characters are UTF-8 code
// points; a byte that is not part of valid UTF-8 counts as one character of
// its own, so a name from a server that is not UTF-8 is still matched
// byte-for-byte. Matching is case-sensitive and covers the whole name. There
// is no escape character unless the caller asks for one. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvolin {

class globPattern {
 public:
  // The compiled pattern, or none when it is not well formed: an unclosed
  // "[", an empty class ("[]" and "[^]" are unclosed, since a "]" first in a
  // class is one of its characters) or a range whose ends are reversed.
  // A "-" first or last in a class is one of its characters.
  // With `backslashEscapes`, as in the shell, a backslash takes the next
  // character literally, also inside a class, and a backslash at the very end
  // is not well formed.
  static std::optional<globPattern> compile(std::string_view pattern, bool backslashEscapes = false);

  // True when the whole of `name` matches. Time grows with the product of
  // the two lengths at worst, never exponentially.
  bool matches(std::string_view name) const;

 private:
  enum class kind : std::uint8_t { literal, any, star, set };
  struct token {
    kind k = kind::literal;
    char32_t c = 0;  // a literal's character
    bool negated = false;
    std::size_t first = 0, count = 0;  // a class's ranges in `ranges_`
  };
  bool matchOne(const token& t, char32_t c) const;
  // The match over a name's characters, as a list or as ASCII bytes.
  template <typename Characters>
  bool matchCharacters(const Characters& chars) const;

  std::vector<token> tokens_;
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

// The characters of `text` as globPattern sees them, in order. Pure.
std::vector<char32_t> globCharacters(std::string_view text);

}  // namespace tarvolin
