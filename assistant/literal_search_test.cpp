/*
 * Holds the vector search to two slower answers on the same random texts: the class's own
 * byte-at-a-time search and a naive comparison written here. The naive hits come out ordered by
 * place and then by index, so only the class's results are sorted before they are compared.
 * countByte is tested apart, on texts whose count is worked out while they are filled.
 */
#include "assistant/literal_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tarvolin {
namespace {

// Every place of every literal, the plain way.
std::vector<literalHit> naiveHits(const std::vector<literalSearch::literal>& literals,
                                  std::string_view text) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<literalHit> hits;
  for (std::size_t at = 0; at < text.size(); ++at)
    for (std::uint32_t i = 0; i < literals.size(); ++i) {
      const std::string& l = literals[i].text;
      // A literal that would run past the end is no hit: with one byte left, a two-byte literal is
      // skipped before text[at + k] could read beyond the text. The subtraction cannot wrap, as at
      // stays below text.size().
      if (l.size() > text.size() - at) continue;
      bool same = true;
      for (std::size_t k = 0; k < l.size() && same; ++k)
        same = literals[i].anyCase ? fold(text[at + k]) == fold(l[k]) : text[at + k] == l[k];
      if (same) hits.push_back({at, i});
    }
  return hits;
}

// Hits at one place, such as "pass" and "password", may come in either order, so ties are broken
// by index to match naiveHits.
std::vector<literalHit> sorted(std::vector<literalHit> hits) {
  std::sort(hits.begin(), hits.end(), [](const literalHit& a, const literalHit& b) {
    return a.at != b.at ? a.at < b.at : a.literal < b.literal;
  });
  return hits;
}

TEST(literalSearch, findsEveryPlaceOfEveryLiteralInEitherCaseWhereAsked) {
  // Sets with more literals than groups, short ones, ones that overlap or
  // begin alike, upper-case letters in a literal that matches either case,
  // and bytes outside ASCII.
  const std::vector<std::vector<literalSearch::literal>> sets{
      {{"ab", false}, {"ba", false}},
      {{"key", true}, {"KEY", false}, {"Key", true}, {"ey", true}},
      {{"password", true},
       {"pass", true},
       {"pw", true},
       {"://", false},
       {"</", false},
       {"AKIA", false},
       {"ASIA", false},
       {"sk-", false},
       {"sk_live_", false},
       {"eyJ", false},
       {"-----BEGIN ", false},
       {"hooks.slack.com/services/", false},
       {"session", true},
       {"seed", true},
       {"aaaa", false},
       {"\xe2\x80\xa2", false},
       {"xox", false},
       {"SG.", false},
       {"token", true}},
  };
  // A small alphabet, so that literals and near misses are everywhere.
  constexpr std::string_view alphabet = "abkeyKEYpPwWsS:/<-_ .AIJGxo\xe2\x80\xa2\n";
  // A fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const auto& literals : sets) {
    const literalSearch search(literals);
    for (int round = 0; round < 400; ++round) {
      std::string text;
      // Lengths around the vector search's 32 bytes and its blocks of 4096,
      // so that literals meet the ends of both.
      const std::size_t length = round < 100 ? static_cast<std::size_t>(round) : 4000 + random() % 300;
      for (std::size_t i = 0; i < length; ++i) {
        // About one step in eight adds a whole literal, which single random characters would
        // hardly ever spell. length therefore counts steps, and a text may be longer.
        if (random() % 8 == 0) {
          const std::string& l = literals[random() % literals.size()].text;
          text += l;
        } else {
          text += alphabet[random() % alphabet.size()];
        }
      }
      SCOPED_TRACE(text);
      const std::vector<literalHit> want = naiveHits(literals, text);
      const std::vector<literalHit> found = search.find(text);
      // Looked at before sorting, which would hide hits in the wrong order.
      EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                                 [](const literalHit& a, const literalHit& b) { return a.at < b.at; }));
      EXPECT_EQ(sorted(found), want);
      EXPECT_EQ(sorted(search.findByByte(text)), want);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(literalSearch, countsABytesPlacesAcrossItsBlocks) {
  // 255 * 16 bytes are 255 steps of 16, as many as a one-byte tally can count before it wraps; the
  // next length goes one byte beyond.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 255u * 16u, 255u * 16u + 1u, 70000u}) {
    std::string text(length, 'x');
    std::size_t want = 0;
    for (std::size_t i = 0; i < length; i += 3) {
      text[i] = '\n';
      ++want;
    }
    EXPECT_EQ(countByte(text, '\n'), want) << length;
    EXPECT_EQ(countByte(text, 'x'), length - want) << length;
  }
}

}  // namespace
}  // namespace tarvolin
