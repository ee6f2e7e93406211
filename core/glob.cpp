#include "core/glob.h"

#include "core/text.h"

namespace tarvolin {
namespace {

// Bytes outside valid UTF-8 become values above every code point, so they
// never equal a real character and fall into no range of real characters.
constexpr char32_t strayByte = 0x110000;

std::size_t sequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::vector<char32_t> globCharacters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = sequenceLength(c);
    if (len == 0 || text.size() - i < len || !validUTF8(text.substr(i, len))) {
      out.push_back(strayByte + c);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::optional<globPattern> globPattern::compile(std::string_view pattern, bool backslashEscapes) {
  const std::vector<char32_t> chars = globCharacters(pattern);
  const auto escapeAt = [&](std::size_t at) {
    return backslashEscapes && at < chars.size() && chars[at] == U'\\';
  };
  globPattern g;
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    token t;
    if (escapeAt(i)) {
      if (i + 1 == chars.size()) return std::nullopt;
      t.c = chars[i + 1];
      i += 2;
    } else if (c == U'*') {
      ++i;
      // A run of stars matches what one does.
      if (!g.tokens_.empty() && g.tokens_.back().k == kind::star) continue;
      t.k = kind::star;
    } else if (c == U'?') {
      ++i;
      t.k = kind::any;
    } else if (c == U'[') {
      ++i;
      t.k = kind::set;
      if (i < chars.size() && chars[i] == U'^') {
        t.negated = true;
        ++i;
      }
      t.first = g.ranges_.size();
      bool closed = false;
      bool firstItem = true;
      // One character of the class at `at`: its value and how many pattern
      // characters it took, or none at a lone backslash at the end.
      const auto classChar = [&](std::size_t at) -> std::optional<std::pair<char32_t, std::size_t>> {
        if (escapeAt(at)) {
          if (at + 1 >= chars.size()) return std::nullopt;
          return std::pair{chars[at + 1], std::size_t{2}};
        }
        return std::pair{chars[at], std::size_t{1}};
      };
      while (i < chars.size()) {
        if (chars[i] == U']' && !firstItem) {
          closed = true;
          ++i;
          break;
        }
        auto low = classChar(i);
        if (!low) return std::nullopt;
        char32_t lo = low->first, hi = lo;
        std::size_t next = i + low->second;
        // A "-" after a character opens a range, which needs its upper end:
        // "[a-]" is malformed, while "[-a]" holds a plain "-".
        if (next + 1 < chars.size() && chars[next] == U'-' && chars[next + 1] == U']') return std::nullopt;
        if (next + 1 < chars.size() && chars[next] == U'-') {
          auto high = classChar(next + 1);
          if (!high) return std::nullopt;
          hi = high->first;
          if (hi < lo) return std::nullopt;
          next += 1 + high->second;
        }
        i = next;
        g.ranges_.emplace_back(lo, hi);
        firstItem = false;
      }
      if (!closed) return std::nullopt;
      t.count = g.ranges_.size() - t.first;
    } else {
      ++i;
      t.c = c;
    }
    g.tokens_.push_back(t);
  }
  return g;
}

bool globPattern::matchOne(const token& t, char32_t c) const {
  switch (t.k) {
    case kind::literal:
      return t.c == c;
    case kind::any:
      return true;
    case kind::set: {
      bool in = false;
      for (std::size_t r = t.first; r < t.first + t.count && !in; ++r)
        in = ranges_[r].first <= c && c <= ranges_[r].second;
      return in != t.negated;
    }
    case kind::star:
      return false;
  }
  return false;
}

namespace {

// An ASCII name seen as the characters globCharacters would give: one per
// byte, each its own value, without making the list.
struct globAsciiCharacters {
  std::string_view text;
  std::size_t size() const { return text.size(); }
  char32_t operator[](std::size_t at) const { return static_cast<unsigned char>(text[at]); }
};

}  // namespace

template <typename Characters>
bool globPattern::matchCharacters(const Characters& chars) const {
  // Every token but a star takes exactly one character, so going back to the
  // last star and letting it take one more is enough: an earlier star never
  // needs to be revisited.
  std::size_t p = 0, n = 0;
  std::optional<std::size_t> star;
  std::size_t starTook = 0;
  while (n < chars.size()) {
    if (p < tokens_.size() && tokens_[p].k == kind::star) {
      star = p++;
      starTook = n;
      continue;
    }
    if (p < tokens_.size() && matchOne(tokens_[p], chars[n])) {
      ++p;
      ++n;
      continue;
    }
    if (!star) return false;
    p = *star + 1;
    n = ++starTook;
  }
  while (p < tokens_.size() && tokens_[p].k == kind::star) ++p;
  return p == tokens_.size();
}

bool globPattern::matches(std::string_view name) const {
  // Most names are ASCII; a search matches every name of a tree, so those
  // are matched where they lie.
  if (asciiOnly(name)) return matchCharacters(globAsciiCharacters{name});
  return matchCharacters(globCharacters(name));
}

}  // namespace tarvolin
