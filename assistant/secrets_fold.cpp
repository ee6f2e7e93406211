#include "assistant/secrets_fold.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assistant/secrets_fold_table.h"

namespace tarvolin {
namespace {

struct codeRange {
  char32_t first;
  char32_t last;
};

// Unicode's default ignorable code points: format characters, fillers and
// variation selectors that show nothing.
constexpr std::array<codeRange, 16> ignorableRanges{{{0x00AD, 0x00AD},
                                                     {0x034F, 0x034F},
                                                     {0x061C, 0x061C},
                                                     {0x115F, 0x1160},
                                                     {0x17B4, 0x17B5},
                                                     {0x180B, 0x180F},
                                                     {0x200B, 0x200F},
                                                     {0x202A, 0x202E},
                                                     {0x2060, 0x206F},
                                                     {0x3164, 0x3164},
                                                     {0xFE00, 0xFE0F},
                                                     {0xFEFF, 0xFEFF},
                                                     {0xFFA0, 0xFFA0},
                                                     {0x1BCA0, 0x1BCA3},
                                                     {0x1D173, 0x1D17A},
                                                     {0xE0000, 0xE0FFF}}};

const secretFoldEntry* foldEntry(char32_t c) {
  const std::span<const secretFoldEntry> all(secretFoldEntries);
  const auto at = std::lower_bound(all.begin(), all.end(), c,
                                   [](const secretFoldEntry& e, char32_t v) { return e.codePoint < v; });
  return at != all.end() && at->codePoint == c ? &*at : nullptr;
}

// For each character of the Basic Multilingual Plane, whether folding
// changes it: one look instead of a search for nearly every character.
struct bmpChanges {
  std::array<std::uint64_t, 0x10000 / 64> bits{};
  bmpChanges() {
    for (const secretFoldEntry& e : secretFoldEntries)
      if (e.codePoint < 0x10000) bits[e.codePoint / 64] |= std::uint64_t{1} << (e.codePoint % 64);
    for (const codeRange& r : ignorableRanges)
      for (char32_t c = r.first; c <= r.last && c < 0x10000; ++c)
        bits[c / 64] |= std::uint64_t{1} << (c % 64);
  }
  bool operator()(char32_t c) const { return ((bits[c / 64] >> (c % 64)) & 1) != 0; }
};

const bmpChanges& bmp() {
  static const bmpChanges built;
  return built;
}

bool changes(char32_t c) {
  if (c < 0x10000) return bmp()(c);
  return secretIgnorable(c) || foldEntry(c) != nullptr;
}

// The character at `i` (a byte that begins none counts as itself, unchanged)
// and its length.
struct decoded {
  char32_t c;
  std::size_t size;
};

decoded decodeAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t size = 0;
  char32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    size = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    size = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    size = 4;
    c = b & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (s.size() - i < size) return {0xFFFD, 1};
  for (std::size_t k = 1; k < size; ++k) {
    const auto n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (n & 0x3F);
  }
  const bool overlong = (size == 3 && c < 0x800) || (size == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
  return {c, size};
}

// Whether the 64 bytes at `p` are all ASCII.
bool asciiBlock(const char* p) {
#if defined(__SSE2__)
  const auto load = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)); };
  const __m128i any = _mm_or_si128(_mm_or_si128(load(0), load(1)), _mm_or_si128(load(2), load(3)));
  return _mm_movemask_epi8(any) == 0;
#else
  std::uint64_t words[8];
  std::memcpy(words, p, sizeof words);
  std::uint64_t any = 0;
  for (std::uint64_t w : words) any |= w;
  return (any & 0x8080808080808080ull) == 0;
#endif
}

// Where the first character that folding changes begins, or the text's size.
std::size_t firstChange(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII, a block at a time, is the common case.
    if (size - i >= 64 && asciiBlock(text.data() + i)) {
      i += 64;
      continue;
    }
    const std::size_t blockEnd = std::min(size, i + 64);
    while (i < blockEnd) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      const decoded d = decodeAt(text, i);
      if (d.size > 1 && changes(d.c)) return i;
      i += d.size;
    }
  }
  return size;
}

}  // namespace

bool secretIgnorable(char32_t c) {
  return std::any_of(ignorableRanges.begin(), ignorableRanges.end(),
                     [&](const codeRange& r) { return c >= r.first && c <= r.last; });
}

std::optional<secretReading> secretReading::of(std::string_view text) {
  std::size_t i = firstChange(text);
  if (i == text.size()) return std::nullopt;
  secretReading r;
  r.text_.reserve(text.size());
  r.text_.append(text.substr(0, i));
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      r.text_ += text[i++];
      continue;
    }
    const decoded d = decodeAt(text, i);
    if (d.size == 1 || !changes(d.c)) {
      r.text_.append(text.substr(i, d.size));
    } else {
      const std::size_t at = r.text_.size();
      if (!secretIgnorable(d.c)) {
        const secretFoldEntry* e = foldEntry(d.c);
        r.text_.append(secretFoldBytes + e->at, e->size);
      }
      r.changes_.push_back({at, r.text_.size() - at, i, d.size});
    }
    i += d.size;
  }
  return r;
}

const secretReading::change* secretReading::changeAt(std::size_t at) const {
  const auto after = std::upper_bound(changes_.begin(), changes_.end(), at,
                                      [](std::size_t v, const change& c) { return v < c.folded; });
  return after == changes_.begin() ? nullptr : &*(after - 1);
}

std::size_t secretReading::originalStart(std::size_t at) const {
  const change* c = changeAt(at);
  if (c == nullptr) return at;
  if (at < c->folded + c->foldedSize) return c->original;
  return c->original + c->originalSize + (at - c->folded - c->foldedSize);
}

std::size_t secretReading::originalEnd(std::size_t end) const {
  if (end == 0) return 0;
  const change* c = changeAt(end - 1);
  if (c == nullptr) return end;
  if (end - 1 < c->folded + c->foldedSize) return c->original + c->originalSize;
  return c->original + c->originalSize + (end - c->folded - c->foldedSize);
}

}  // namespace tarvolin
