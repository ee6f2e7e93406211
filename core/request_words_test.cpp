/*
 * Checks that the words of a request decode to enum values and are written back as the expected
 * text. One test record holds a field for each set, plus a list and an optional of a local set
 * that has no catch-all, so both ways of treating an unknown word are covered. The tables run
 * whole records through decoding and encoding, and the last test calls the word functions
 * directly.
 */
#include "core/request_words.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/fields.h"

namespace tarvolin {

// A set with no catch-all, for what the decoder itself refuses.
enum class wordsTestSide : std::uint8_t { none, local, remote };
// No entry carries the third argument true, which marks the catch-all in the sets of
// core/request_words.h. An unknown word therefore has no value to fall back on.
constexpr auto wordsOf(wordsTestSide) {
  using s = wordsTestSide;
  using w = fields::word<s>;
  return std::array{w{s::none, ""}, w{s::local, "local"}, w{s::remote, "remote"}};
}

namespace {

// The direction is marked always and so is written even when empty; the others are left out at
// their zero value. The order of this list is the order in the encoded text, and the rows below
// fill the record by position, so moving an entry changes what they say.
#define WORDS_TEST_FIELDS(X)                      \
  X(transferDirection, direction, always)         \
  X(itemKind, kind, omitEmpty)                    \
  X(conflictChoice, onConflict, omitEmpty)        \
  X(copyLanguage, copyNaming, omitEmpty)          \
  X(applyChoice, applyTo, omitEmpty)              \
  X(std::vector<wordsTestSide>, sides, omitEmpty) \
  X(std::optional<wordsTestSide>, side, omitEmpty)
struct wordsTestRecord {
  TARVOLIN_FIELDS(wordsTestRecord, WORDS_TEST_FIELDS)
};

TEST(RequestWords, EachWordDecodesToItsValueAndEncodesBackAsItWasWritten) {
  struct row {
    const char* text;       // the record as stored or sent
    const char* written;    // what encoding it writes
    wordsTestRecord value;  // what it decodes to
  };
  using d = transferDirection;
  using k = itemKind;
  // The fourth row sends kind last and gets it back second, after an empty direction. In the row
  // with unknown words "sideways" is written back as "other": the word that was sent is not kept.
  const row rows[] = {
      {R"({"direction":"upload"})", R"({"direction":"upload"})", {d::upload}},
      {R"({"direction":"download","kind":"folder"})",
       R"({"direction":"download","kind":"folder"})",
       {d::download, k::folder}},
      {R"({"direction":"relay","kind":"file","onConflict":"fail","copyNaming":"da","applyTo":"folders"})",
       R"({"direction":"relay","kind":"file","onConflict":"fail","copyNaming":"da","applyTo":"folders"})",
       {d::relay, k::file, conflictChoice::fail, copyLanguage::danish, applyChoice::folders}},
      {R"({"onConflict":"rename","copyNaming":"en","applyTo":"all","kind":"other"})",
       R"({"direction":"","kind":"other","onConflict":"rename","copyNaming":"en","applyTo":"all"})",
       {d::none, k::other, conflictChoice::rename, copyLanguage::english, applyChoice::all}},
      // Empty and null are the zero value, which the store writes as it did: empty.
      {R"({"direction":"","kind":"","onConflict":null,"copyNaming":""})", R"({"direction":""})", {}},
      {R"({"sides":["local","remote",""],"side":"remote"})",
       R"({"direction":"","sides":["local","remote",""],"side":"remote"})",
       {.sides = {wordsTestSide::local, wordsTestSide::remote, wordsTestSide::none},
        .side = wordsTestSide::remote}},
      // An unknown word where the action has its own problem for it: the
      // catch-all, which the action refuses; copy names fall back to English.
      {R"({"direction":"sideways","kind":"link","onConflict":"merge","copyNaming":"fr","applyTo":"links"})",
       R"({"direction":"other","kind":"other","onConflict":"other","copyNaming":"en","applyTo":"other"})",
       {d::other, k::other, conflictChoice::other, copyLanguage::english, applyChoice::other}},
      // Words are exact: letter case is not folded as it is for keys.
      {R"({"direction":"Upload","copyNaming":"DA"})",
       R"({"direction":"other","copyNaming":"en"})",
       {.direction = d::other, .copyNaming = copyLanguage::english}},
  };
  for (const row& r : rows) {
    wordsTestRecord got;
    ASSERT_TRUE(fields::decodeText(r.text, got)) << r.text;
    EXPECT_EQ(got.direction, r.value.direction) << r.text;
    EXPECT_EQ(got.kind, r.value.kind) << r.text;
    EXPECT_EQ(got.onConflict, r.value.onConflict) << r.text;
    EXPECT_EQ(got.copyNaming, r.value.copyNaming) << r.text;
    EXPECT_EQ(got.applyTo, r.value.applyTo) << r.text;
    EXPECT_EQ(got.sides, r.value.sides) << r.text;
    // This field is optional, so a record without it must leave it unset, which differs from
    // wordsTestSide::none.
    EXPECT_EQ(got.side, r.value.side) << r.text;
    EXPECT_EQ(fields::encodeText(got), r.written) << r.text;
    // What was written reads back as the same values.
    wordsTestRecord again;
    ASSERT_TRUE(fields::decodeText(fields::encodeText(got), again)) << r.text;
    // A second pass changes nothing more: "other" reads as the catch-all and is written as "other"
    // again.
    EXPECT_EQ(fields::encodeText(again), r.written) << r.text;
  }
}

TEST(RequestWords, ASetWithoutACatchAllRefusesAnyOtherWordWithItsKey) {
  struct row {
    const char* text;
    const char* problem;
  };
  // A message is built from the key, the zero-based index within a list and the reason, so "up" in
  // second place gives "sides: [1]:" and then the reason. A catch-all takes unknown words only: a
  // boolean or a list is refused for those sets too.
  const row rows[] = {
      {R"({"side":"elsewhere"})", R"(side: expected one of "", "local", "remote")"},
      {R"({"side":"Local"})", R"(side: expected one of "", "local", "remote")"},
      {R"({"sides":["local","up"]})", R"(sides: [1]: expected one of "", "local", "remote")"},
      {R"({"side":1})", "side: expected text"},
      {R"({"direction":true})", "direction: expected text"},
      {R"({"kind":["file"]})", "kind: expected text"},
  };
  for (const row& r : rows) {
    wordsTestRecord got;
    // A value other than the zero one is set beforehand, so a decoder that cleared the target
    // before failing would be noticed.
    got.kind = itemKind::folder;
    auto decoded = fields::decodeText(r.text, got);
    ASSERT_FALSE(decoded) << r.text;
    EXPECT_EQ(decoded.error(), r.problem) << r.text;
    EXPECT_EQ(got.kind, itemKind::folder) << r.text << ": a refused record leaves the target as it was";
  }
}

TEST(RequestWords, WordsAndValuesMapBothWays) {
  EXPECT_EQ(fields::wordOf(transferDirection::download), "download");
  EXPECT_EQ(fields::wordOf(itemKind::none), "");
  EXPECT_EQ(fields::fromWord<itemKind>("folder"), itemKind::folder);
  EXPECT_EQ(fields::fromWord<itemKind>("pipe"), itemKind::other);
  // Without a catch-all the answer is nullopt, where the same word gave itemKind::other above.
  EXPECT_EQ(fields::fromWord<wordsTestSide>("pipe"), std::nullopt);
  EXPECT_TRUE(namesFile(itemKind::none));
  EXPECT_TRUE(namesFile(itemKind::file));
  EXPECT_FALSE(namesFile(itemKind::folder));
  // An unknown word ends up as other, so it is not taken for a file, although an empty kind is.
  EXPECT_FALSE(namesFile(itemKind::other));
}

}  // namespace
}  // namespace tarvolin
