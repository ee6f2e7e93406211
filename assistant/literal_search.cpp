#include "assistant/literal_search.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tarvolin {
namespace {

char literalFold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool literalLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t countByte(std::string_view text, char byte) {
  std::size_t total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Up to 255 blocks of 16 are counted in bytes before they are added up.
  const __m128i wanted = _mm_set1_epi8(byte);
  while (text.size() - i >= 16) {
    __m128i sums = _mm_setzero_si128();
    const std::size_t blocks = std::min<std::size_t>(255, (text.size() - i) / 16);
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(v, wanted));
    }
    const __m128i wide = _mm_sad_epu8(sums, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si64(wide)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(wide, wide)));
  }
#endif
  for (; i < text.size(); ++i) total += text[i] == byte ? 1 : 0;
  return total;
}

literalSearch::literalSearch(std::vector<literal> literals) : literals_(std::move(literals)) {
  // A literal shorter than two bytes is a fault of the caller's table,
  // caught by its first test run.
  for (literal& l : literals_) {
    if (l.text.size() < 2) std::abort();
    if (l.anyCase) std::transform(l.text.begin(), l.text.end(), l.text.begin(), literalFold);
  }
  const auto variants = [](const literal& l, std::size_t k) {
    const char c = l.text[k];
    std::vector<unsigned char> out{static_cast<unsigned char>(c)};
    if (l.anyCase && literalLetter(c)) out.push_back(static_cast<unsigned char>(c - 'a' + 'A'));
    return out;
  };
  // Each literal joins the group whose fingerprint it widens least (by how
  // many byte values each place of it lets through), the shorter literals
  // first, so that a group's places stay narrow and a place of the text is
  // rarely a candidate for nothing.
  const auto widths = [&](const std::array<std::array<std::uint8_t, 16>, width>& lo,
                          const std::array<std::array<std::uint8_t, 16>, width>& hi, unsigned bit) {
    std::size_t product = 1;
    for (std::size_t k = 0; k < width; ++k)
      product *= static_cast<std::size_t>(
                     std::count_if(lo[k].begin(), lo[k].end(), [&](auto b) { return (b & bit) != 0; })) *
                 static_cast<std::size_t>(
                     std::count_if(hi[k].begin(), hi[k].end(), [&](auto b) { return (b & bit) != 0; }));
    return product;
  };
  std::vector<std::uint32_t> order(literals_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const bool shortA = literals_[a].text.size() < width, shortB = literals_[b].text.size() < width;
    if (shortA != shortB) return shortA;
    const std::string_view headA = std::string_view(literals_[a].text).substr(0, 2);
    const std::string_view headB = std::string_view(literals_[b].text).substr(0, 2);
    return headA != headB ? headA < headB : a < b;
  });
  std::array<std::size_t, groups> members{};
  for (const std::uint32_t index : order) {
    const literal& l = literals_[index];
    const auto add = [&](std::array<std::array<std::uint8_t, 16>, width>& lo,
                         std::array<std::array<std::uint8_t, 16>, width>& hi,
                         std::array<std::array<std::uint8_t, 256>, width>* whole, std::uint8_t bit) {
      for (std::size_t k = 0; k < width; ++k) {
        if (k >= l.text.size()) {
          // A literal shorter than the fingerprint takes any byte there.
          for (auto& b : lo[k]) b |= bit;
          for (auto& b : hi[k]) b |= bit;
          if (whole != nullptr)
            for (auto& b : (*whole)[k]) b |= bit;
          continue;
        }
        for (unsigned char u : variants(l, k)) {
          lo[k][u & 15u] |= bit;
          hi[k][u >> 4] |= bit;
          if (whole != nullptr) (*whole)[k][u] |= bit;
        }
      }
    };
    std::size_t best = 0;
    std::size_t bestCost = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const auto bit = static_cast<unsigned>(1u << g);
      const std::size_t before = members[g] == 0 ? 0 : widths(low_, high_, bit);
      auto lo = low_;
      auto hi = high_;
      add(lo, hi, nullptr, static_cast<std::uint8_t>(bit));
      const std::size_t cost = widths(lo, hi, bit) - before;
      if (g == 0 || cost < bestCost || (cost == bestCost && members[g] < members[best])) {
        best = g;
        bestCost = cost;
      }
    }
    ++members[best];
    add(low_, high_, &byValue_, static_cast<std::uint8_t>(1u << best));
  }
  std::vector<std::vector<std::uint32_t>> pairs(65536);
  heads_.resize(literals_.size());
  for (std::uint32_t index = 0; index < literals_.size(); ++index) {
    const literal& l = literals_[index];
    for (unsigned char a : variants(l, 0))
      for (unsigned char b : variants(l, 1)) pairs[a | (b << 8u)].push_back(index);
    head& h = heads_[index];
    for (std::size_t k = 0; k < std::min<std::size_t>(8, l.text.size()); ++k) {
      const auto u = static_cast<unsigned char>(l.text[k]);
      const bool either = l.anyCase && literalLetter(l.text[k]);
      // In either case a letter is its upper-case form with the case bit
      // (0x20) left out of the comparison.
      h.value |= std::uint64_t{either ? static_cast<unsigned char>(u & ~0x20u) : u} << (8 * k);
      h.mask |= std::uint64_t{either ? 0xDFu : 0xFFu} << (8 * k);
    }
  }
  pairStart_.reserve(pairs.size() + 1);
  for (std::size_t v = 0; v < pairs.size(); ++v) {
    pairStart_.push_back(static_cast<std::uint32_t>(byPair_.size()));
    for (const std::uint32_t index : pairs[v]) byPair_.push_back({heads_[index], index});
    if (!pairs[v].empty()) pairs_[v / 64] |= std::uint64_t{1} << (v % 64);
  }
  pairStart_.push_back(static_cast<std::uint32_t>(byPair_.size()));
}

// Both are inlined into the loops over candidates, which call them for
// every place the fingerprints let through.
[[gnu::always_inline]] inline bool literalSearch::same(std::string_view text, std::size_t at,
                                                       std::uint32_t index, const head& h) const {
  const std::size_t room = text.size() - at;
  std::size_t k = 0;
  if (room >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (((word ^ h.value) & h.mask) != 0) return false;
    // The head is the whole of a literal of up to eight bytes.
    if ((h.mask >> 56) == 0) return true;
    k = 8;
  }
  const literal& l = literals_[index];
  if (l.text.size() > room) return false;
  for (; k < l.text.size(); ++k)
    if ((l.anyCase ? literalFold(text[at + k]) : text[at + k]) != l.text[k]) return false;
  return true;
}

[[gnu::always_inline]] inline void literalSearch::compare(std::string_view text, std::size_t at,
                                                          std::vector<literalHit>& out) const {
  if (text.size() - at < 2) return;
  const unsigned pair = static_cast<unsigned char>(text[at]) |
                        (static_cast<unsigned>(static_cast<unsigned char>(text[at + 1])) << 8u);
  if (((pairs_[pair / 64] >> (pair % 64)) & 1) == 0) return;
  for (std::uint32_t i = pairStart_[pair]; i < pairStart_[pair + 1]; ++i)
    if (same(text, at, byPair_[i].index, byPair_[i].h)) out.push_back({at, byPair_[i].index});
}

void literalSearch::findByByte(std::string_view text, std::size_t from, std::vector<literalHit>& out) const {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = from; i < n; ++i) {
    unsigned bits = byValue_[0][s[i]];
    if (bits == 0) continue;
    if (i + 1 < n) bits &= byValue_[1][s[i + 1]];
    if (i + 2 < n) bits &= byValue_[2][s[i + 2]];
    if (bits != 0) compare(text, i, out);
  }
}

std::vector<literalHit> literalSearch::findByByte(std::string_view text) const {
  std::vector<literalHit> out;
  findByByte(text, 0, out);
  return out;
}

#if defined(__x86_64__)
namespace {

// 32 places at a time from `from` while 34 bytes are left, up to `to`: each
// byte's halves look up the groups it may belong to at its place in a
// fingerprint, and a place is a candidate when all three of its bytes allow
// one group. Writes the candidates to `places` (room for `to - from`) and
// gives how many, and where it stopped.
struct literalBlock {
  std::size_t count = 0;
  std::size_t end = 0;
};

__attribute__((target("avx2"))) literalBlock literalCandidatesAvx2(
    const unsigned char* s, std::size_t n, std::size_t from, std::size_t to,
    const std::array<std::array<std::uint8_t, 16>, 3>& low,
    const std::array<std::array<std::uint8_t, 16>, 3>& high, std::uint32_t* places) {
  // Each table in both halves of a register: the byte shuffle looks up
  // within each half.
#define TARVOLIN_LITERAL_TABLE(t) \
  _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>((t).data())))
  const __m256i low0 = TARVOLIN_LITERAL_TABLE(low[0]), low1 = TARVOLIN_LITERAL_TABLE(low[1]),
                low2 = TARVOLIN_LITERAL_TABLE(low[2]);
  const __m256i high0 = TARVOLIN_LITERAL_TABLE(high[0]), high1 = TARVOLIN_LITERAL_TABLE(high[1]),
                high2 = TARVOLIN_LITERAL_TABLE(high[2]);
#undef TARVOLIN_LITERAL_TABLE
  const __m256i halves = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  literalBlock out;
  std::size_t i = from;
  for (; i < to && i + 34 <= n; i += 32) {
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 2));
    __m256i m =
        _mm256_and_si256(_mm256_shuffle_epi8(low0, _mm256_and_si256(c0, halves)),
                         _mm256_shuffle_epi8(high0, _mm256_and_si256(_mm256_srli_epi16(c0, 4), halves)));
    m = _mm256_and_si256(m, _mm256_shuffle_epi8(low1, _mm256_and_si256(c1, halves)));
    m = _mm256_and_si256(m, _mm256_shuffle_epi8(high1, _mm256_and_si256(_mm256_srli_epi16(c1, 4), halves)));
    m = _mm256_and_si256(m, _mm256_shuffle_epi8(low2, _mm256_and_si256(c2, halves)));
    m = _mm256_and_si256(m, _mm256_shuffle_epi8(high2, _mm256_and_si256(_mm256_srli_epi16(c2, 4), halves)));
    auto bits = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
    while (bits != 0) {
      places[out.count++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(std::countr_zero(bits)));
      bits &= bits - 1;
    }
  }
  out.end = i;
  return out;
}

bool literalVectors() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace
#endif

std::vector<literalHit> literalSearch::find(std::string_view text) const {
  std::vector<literalHit> out;
  std::size_t from = 0;
#if defined(__x86_64__)
  // Places are written as 32-bit numbers relative to a block; candidates
  // are compared a block at a time, away from the vector loop.
  if (literalVectors()) {
    constexpr std::size_t block = 4096;
    std::array<std::uint32_t, block + 32> places;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    while (true) {
      const literalBlock b =
          literalCandidatesAvx2(s + from, text.size() - from, 0, block, low_, high_, places.data());
      // Most places the fingerprints let through begin no literal's first
      // two bytes: those are dropped without a branch each, which on text
      // full of near misses would mostly be guessed wrong.
      std::size_t kept = 0;
      for (std::size_t k = 0; k < b.count; ++k) {
        const std::size_t at = from + places[k];
        const unsigned pair = s[at] | (static_cast<unsigned>(s[at + 1]) << 8u);
        places[kept] = places[k];
        kept += static_cast<std::size_t>((pairs_[pair / 64] >> (pair % 64)) & 1);
      }
      for (std::size_t k = 0; k < kept; ++k) compare(text, from + places[k], out);
      from += b.end;
      if (b.end < block) break;
    }
  }
#endif
  findByByte(text, from, out);
  return out;
}

}  // namespace tarvolin
