#pragma once
// One pass over a text that finds every place where any of a set of short
// literals begins: what lets the secrets scanner pass over the lines that
// hold none of the words and token prefixes its findings need, without
// looking at each of their bytes. The set is built once; `find` has no state,
// so any number of threads search with one set at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin {

struct literalHit {
  std::size_t at = 0;
  std::uint32_t literal = 0;  // its index in the set
  bool operator==(const literalHit&) const = default;
};

// How many bytes of `text` are `byte`, 16 at a time where the processor can.
std::size_t countByte(std::string_view text, char byte);

class literalSearch {
 public:
  struct literal {
    std::string text;      // at least two bytes
    bool anyCase = false;  // ASCII letters match in either case
  };

  explicit literalSearch(std::vector<literal> literals);

  // Every place of every literal (overlapping ones too), by place; the
  // literals found at one place in no promised order.
  std::vector<literalHit> find(std::string_view text) const;
  // The same, one byte at a time: what a processor without the vector
  // instructions runs, and what the tests compare the vector search with.
  std::vector<literalHit> findByByte(std::string_view text) const;

  const literal& at(std::uint32_t index) const { return literals_[index]; }

 private:
  // Up to eight groups of literals; a place is a candidate when its first
  // three bytes could begin a literal of one of the groups, and only then are
  // the literals that begin with its first two bytes compared there.
  static constexpr std::size_t groups = 8;
  static constexpr std::size_t width = 3;

  // A literal's first (up to) eight bytes as one word, with the bits that
  // decide it: a letter that matches in either case leaves its case bit out.
  struct head {
    std::uint64_t value = 0;
    std::uint64_t mask = 0;
  };

  void compare(std::string_view text, std::size_t at, std::vector<literalHit>& out) const;
  bool same(std::string_view text, std::size_t at, std::uint32_t index, const head& h) const;
  void findByByte(std::string_view text, std::size_t from, std::vector<literalHit>& out) const;

  std::vector<literal> literals_;
  std::vector<head> heads_;
  // The literals by their first two bytes (as they may appear in a text):
  // those of pair v are byPair_[pairStart_[v]] up to byPair_[pairStart_[v + 1]],
  // each with its head beside it. Whether a pair begins any literal at all
  // is one bit of `pairs_`, small enough to stay in the nearest cache.
  struct pairEntry {
    head h;
    std::uint32_t index = 0;
  };
  std::vector<std::uint32_t> pairStart_;
  std::vector<pairEntry> byPair_;
  std::array<std::uint64_t, 65536 / 64> pairs_{};
  // Per byte of a fingerprint, the groups each value may belong to: by the
  // value's low and high half (what the vector search looks up), and whole.
  std::array<std::array<std::uint8_t, 16>, width> low_{};
  std::array<std::array<std::uint8_t, 16>, width> high_{};
  std::array<std::array<std::uint8_t, 256>, width> byValue_{};
};

}  // namespace tarvolin
