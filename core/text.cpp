/*
 * Checks, trims, counts and case-maps UTF-8 text held as plain bytes. The case mappings share one
 * path: eachCodePoint walks the text, sequenceAt asks validUTF8 whether a sequence may be decoded,
 * and the decoded code point goes to a small mapper that appends its replacement. The mappers of
 * unicodeLower and unicodeFold use the wide-character table from unicodeCase, which is set up on
 * first use and kept. Folding looks in multiFolds first and falls back to foldedPoint.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <locale>
#include <optional>

namespace tarvolin {

// The lead byte fixes the length and the range of the second byte; any later byte need only be
// 0x80-0xBF. Overlong forms, surrogates and values that are too high all show in the first two
// bytes, so no code point has to be decoded.
bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Runs of ASCII, most of most texts, are passed eight bytes at a time.
      ++i;
      // In a text of nine ASCII letters the first is passed alone and the other eight in one step.
      while (n - i >= 8) {
        std::uint64_t word;
        // Copying avoids an unaligned read. The mask tests the top bit of each byte, so byte order
        // does not matter.
        std::memcpy(&word, s.data() + i, 8);
        // `i` still points at the start of the block, so the outer loop takes it up from there and
        // finds the byte that is not ASCII.
        if ((word & 0x8080808080808080u) != 0) break;
        i += 8;
      }
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // E0 A0 80 is U+0800, the first code point that needs three bytes; a lower second byte would
      // be overlong.
      if (c == 0xE0) lo = 0xA0;
      // ED 9F BF is U+D7FF, the last code point before the surrogates.
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      // F0 90 80 80 is U+10000, the first that needs four bytes, and F4 8F BF BF is U+10FFFF, the
      // last there is.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Must come before the second byte is read, since a cut-off sequence may end right after its
    // lead byte.
    if (n - i < len) return false;
    const unsigned char second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// The length 3 is given because a plain C string would end at the NUL and leave it out of the set.
bool breaksLine(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool hasControlCharacter(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls are encoded as C2 80 to C2 9F, so C2 85 counts and C2 A0, the no-break space,
    // does not. 0xC2 is never a continuation byte, so this cannot match in the middle of another
    // character.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

namespace {

// The length of the white-space character at the start of `s`, or 0.
std::size_t spaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  // The remaining spaces all take three bytes, and this check keeps b(2) within the text.
  if (s.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                  // U+2000-200A, U+2028, U+2029, U+202F
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the white-space character ending `s`, or 0.
std::size_t spaceAtEnd(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    // The space must fill the whole tail. For "x a" the two-byte tail " a" starts with a space of
    // length 1, and without the comparison the letter would be cut off.
    if (spaceAtStart(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

// The result points into the caller's text and is valid only as long as that text is. Text that is
// all white space ends as an empty view, for which both helpers give 0.
std::string_view trimUnicodeSpace(std::string_view s) {
  while (std::size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (std::size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

bool asciiOnly(std::string_view s) {
  for (char c : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// The wide-character case table, looked up once; none when the locale is missing.
const std::ctype<wchar_t>* unicodeCase() {
  static const std::ctype<wchar_t>* table = []() -> const std::ctype<wchar_t>* {
    try {
      // Static because the facet belongs to the locale: the returned pointer stays valid only
      // while a locale holding it exists.
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(utf8);
    } catch (const std::exception&) {
      // The locale constructor throws when the system does not know the name; the null is kept
      // too, so the lookup is not repeated.
      return nullptr;
    }
  }();
  return table;
}

// Expects a code point that is no surrogate and at most 0x10FFFF, and does not check it. U+00E6
// gives 0xC0 | 3 = C3 and 0x80 | 0x26 = A6.
void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed sequence at the start of `s`, or 0.
std::size_t sequenceAt(std::string_view s) {
  // `s` must not be empty; the loop in eachCodePoint sees to that.
  const auto c = static_cast<unsigned char>(s[0]);
  std::size_t len = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
  // Only this sequence is validated, so damage further on in the text does not affect it.
  if (len == 0 || s.size() < len || !validUTF8(s.substr(0, len))) return 0;
  return len;
}

}  // namespace

namespace {

// `s` with each code point of valid UTF-8 handed to `each` (which appends
// what it becomes to the text) and every other byte kept, A-Z made small.
template <class Each>
std::string eachCodePoint(std::string_view s, Each&& each) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = sequenceAt(s.substr(i));
    // Covers ASCII (1) and a byte that starts no valid sequence (0). Moving on by one byte lets
    // decoding pick up again right after a stray byte, and `each` is given only code points from
    // U+0080 up.
    if (len <= 1) {
      const char c = s[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. For C3 85 the lead gives 3, and (3 << 6) | 5 is U+00C5.
    char32_t cp = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    each(cp, out);
    i += len;
  }
  return out;
}

}  // namespace

std::string unicodeLower(std::string_view s) {
  const std::ctype<wchar_t>* table = unicodeCase();
  if (table == nullptr) return asciiLower(s);
  return eachCodePoint(s, [table](char32_t cp, std::string& out) {
    const auto lower = static_cast<char32_t>(table->tolower(static_cast<wchar_t>(cp)));
    // A result that is no valid code point is dropped for the original, since appendUTF8 would
    // turn it into malformed text.
    appendUTF8(out, lower <= 0x10FFFF && !(lower >= 0xD800 && lower <= 0xDFFF) ? lower : cp);
  });
}

namespace {

// The code points whose full case folding is more than one code point, with
// what they fold to (the "F" rows of Unicode's case folding table). Sorted.
struct multiFold {
  char32_t from;
  std::string_view to;
};
// Rows must stay in ascending order of `from`, or the binary search in unicodeFold can miss them.
// `to` is appended as it stands and not folded again, so it must already be in folded form, as the
// row for 0x1F88 is with its small letters.
constexpr multiFold multiFolds[] = {
    {0x00DF, "ss"},
    {0x0130, "i\u0307"},
    {0x0149, "\u02BCn"},
    {0x01F0, "j\u030C"},
    {0x0390, "\u03B9\u0308\u0301"},
    {0x03B0, "\u03C5\u0308\u0301"},
    {0x0587, "\u0565\u0582"},
    {0x1E96, "h\u0331"},
    {0x1E97, "t\u0308"},
    {0x1E98, "w\u030A"},
    {0x1E99, "y\u030A"},
    {0x1E9A, "a\u02BE"},
    {0x1E9E, "ss"},
    {0x1F50, "\u03C5\u0313"},
    {0x1F52, "\u03C5\u0313\u0300"},
    {0x1F54, "\u03C5\u0313\u0301"},
    {0x1F56, "\u03C5\u0313\u0342"},
    {0x1F80, "\u1F00\u03B9"},
    {0x1F81, "\u1F01\u03B9"},
    {0x1F82, "\u1F02\u03B9"},
    {0x1F83, "\u1F03\u03B9"},
    {0x1F84, "\u1F04\u03B9"},
    {0x1F85, "\u1F05\u03B9"},
    {0x1F86, "\u1F06\u03B9"},
    {0x1F87, "\u1F07\u03B9"},
    {0x1F88, "\u1F00\u03B9"},
    {0x1F89, "\u1F01\u03B9"},
    {0x1F8A, "\u1F02\u03B9"},
    {0x1F8B, "\u1F03\u03B9"},
    {0x1F8C, "\u1F04\u03B9"},
    {0x1F8D, "\u1F05\u03B9"},
    {0x1F8E, "\u1F06\u03B9"},
    {0x1F8F, "\u1F07\u03B9"},
    {0x1F90, "\u1F20\u03B9"},
    {0x1F91, "\u1F21\u03B9"},
    {0x1F92, "\u1F22\u03B9"},
    {0x1F93, "\u1F23\u03B9"},
    {0x1F94, "\u1F24\u03B9"},
    {0x1F95, "\u1F25\u03B9"},
    {0x1F96, "\u1F26\u03B9"},
    {0x1F97, "\u1F27\u03B9"},
    {0x1F98, "\u1F20\u03B9"},
    {0x1F99, "\u1F21\u03B9"},
    {0x1F9A, "\u1F22\u03B9"},
    {0x1F9B, "\u1F23\u03B9"},
    {0x1F9C, "\u1F24\u03B9"},
    {0x1F9D, "\u1F25\u03B9"},
    {0x1F9E, "\u1F26\u03B9"},
    {0x1F9F, "\u1F27\u03B9"},
    {0x1FA0, "\u1F60\u03B9"},
    {0x1FA1, "\u1F61\u03B9"},
    {0x1FA2, "\u1F62\u03B9"},
    {0x1FA3, "\u1F63\u03B9"},
    {0x1FA4, "\u1F64\u03B9"},
    {0x1FA5, "\u1F65\u03B9"},
    {0x1FA6, "\u1F66\u03B9"},
    {0x1FA7, "\u1F67\u03B9"},
    {0x1FA8, "\u1F60\u03B9"},
    {0x1FA9, "\u1F61\u03B9"},
    {0x1FAA, "\u1F62\u03B9"},
    {0x1FAB, "\u1F63\u03B9"},
    {0x1FAC, "\u1F64\u03B9"},
    {0x1FAD, "\u1F65\u03B9"},
    {0x1FAE, "\u1F66\u03B9"},
    {0x1FAF, "\u1F67\u03B9"},
    {0x1FB2, "\u1F70\u03B9"},
    {0x1FB3, "\u03B1\u03B9"},
    {0x1FB4, "\u03AC\u03B9"},
    {0x1FB6, "\u03B1\u0342"},
    {0x1FB7, "\u03B1\u0342\u03B9"},
    {0x1FBC, "\u03B1\u03B9"},
    {0x1FC2, "\u1F74\u03B9"},
    {0x1FC3, "\u03B7\u03B9"},
    {0x1FC4, "\u03AE\u03B9"},
    {0x1FC6, "\u03B7\u0342"},
    {0x1FC7, "\u03B7\u0342\u03B9"},
    {0x1FCC, "\u03B7\u03B9"},
    {0x1FD2, "\u03B9\u0308\u0300"},
    {0x1FD3, "\u03B9\u0308\u0301"},
    {0x1FD6, "\u03B9\u0342"},
    {0x1FD7, "\u03B9\u0308\u0342"},
    {0x1FE2, "\u03C5\u0308\u0300"},
    {0x1FE3, "\u03C5\u0308\u0301"},
    {0x1FE4, "\u03C1\u0313"},
    {0x1FE6, "\u03C5\u0342"},
    {0x1FE7, "\u03C5\u0308\u0342"},
    {0x1FF2, "\u1F7C\u03B9"},
    {0x1FF3, "\u03C9\u03B9"},
    {0x1FF4, "\u03CE\u03B9"},
    {0x1FF6, "\u03C9\u0342"},
    {0x1FF7, "\u03C9\u0342\u03B9"},
    {0x1FFC, "\u03C9\u03B9"},
    {0xFB00, "ff"},
    {0xFB01, "fi"},
    {0xFB02, "fl"},
    {0xFB03, "ffi"},
    {0xFB04, "ffl"},
    {0xFB05, "st"},
    {0xFB06, "st"},
    {0xFB13, "\u0574\u0576"},
    {0xFB14, "\u0574\u0565"},
    {0xFB15, "\u0574\u056B"},
    {0xFB16, "\u057E\u0576"},
    {0xFB17, "\u0574\u056D"},
};

// The one code point a code point folds to when it has no multi-point fold:
// the small form of its capital form, which maps every case variant of a
// letter (final sigma, the long s, the Kelvin sign, ...) to one. The dotless
// i is the one letter whose capital belongs to another small letter.
char32_t foldedPoint(const std::ctype<wchar_t>* table, char32_t cp) {
  if (table == nullptr) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
  if (cp == 0x131) return cp;
  auto valid = [](char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); };
  const auto upper = static_cast<char32_t>(table->toupper(static_cast<wchar_t>(cp)));
  if (!valid(upper)) return cp;
  // Final sigma U+03C2 goes to the capital U+03A3 and from there to U+03C3, the same as an
  // ordinary small sigma.
  const auto lower = static_cast<char32_t>(table->tolower(static_cast<wchar_t>(upper)));
  return valid(lower) ? lower : cp;
}

}  // namespace

std::string unicodeFold(std::string_view s) {
  const std::ctype<wchar_t>* table = unicodeCase();
  return eachCodePoint(s, [table](char32_t cp, std::string& out) {
    const auto* hit = std::lower_bound(std::begin(multiFolds), std::end(multiFolds), cp,
                                       [](const multiFold& f, char32_t c) { return f.from < c; });
    // The search gives the first row not below `cp`, which need not be a match: U+00E6 lands on
    // the row for 0x0130.
    if (hit != std::end(multiFolds) && hit->from == cp) {
      out += hit->to;
      return;
    }
    appendUTF8(out, foldedPoint(table, cp));
  });
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so each character counts once, by
    // its lead byte: C3 A6 adds one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace tarvolin
