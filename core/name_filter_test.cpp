/*
 * Checks the filter rules from single patterns up to the filter a job receives. The early tests
 * call the checking functions directly with the default limits, so their numbers (100, 20, 128, 40
 * and 200) follow transferFilterLimits. Tests of stored settings work in a tempFolder of their
 * own, and within such a test each write sets the state for the expectations after it, so the
 * order of statements matters.
 */
#include "core/name_filter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

using texts = std::vector<std::string>;

// The piece may take several bytes: 128 times "é" is 256 bytes but 128 characters, which tells a
// character limit from a byte limit.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// No problem gives an empty string, so acceptance and refusal can both be checked with one
// comparison.
std::string codeOf(const std::optional<problem>& p) { return p ? p->code : ""; }

TEST(TransferFilters, PatternRules) {
  struct ruleCase {
    std::string pattern;
    bool valid;
  };
  // The rows come in pairs around a rule where possible, such as 128 and 129 characters, so that
  // moving a limit by one fails here.
  const ruleCase cases[] = {
      {"*.log", true},
      {"logs/", true},
      {".git", true},
      {"[ab]*", true},
      {"a/b", false},
      {"\\x", false},
      {"", false},
      {"[ab", false},
      {"/", false},
      {"logs//", false},  // only one trailing "/" comes off
      {"/logs", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},      // a C1 control character
      {"a\xef\xbf\xbd", false},  // U+FFFD
      {"a\xff", false},          // not UTF-8
      {repeat("a", 128), true},
      {repeat("a", 129), false},
      {repeat("é", 128), true},  // characters, not bytes
      {repeat("é", 129), false},
      {repeat("a", 128) + "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validTransferFilter(c.pattern), c.valid) << c.pattern;
}

TEST(TransferFilters, StoredListsAreTrimmedDeduplicatedAndBounded) {
  auto [cleaned, refused] = checkTransferFilters({"  *.log ", "*.log", "build/", "\t.git\n", "build/"});
  EXPECT_FALSE(refused);
  // Trimming comes before the comparison: "  *.log " is kept as "*.log", and the second entry is
  // then a repeat of it. The first "build/" keeps its place.
  EXPECT_EQ(cleaned, (texts{"*.log", "build/", ".git"}));

  // These 101 equal patterns would shrink to a single one, so the refusal also shows that the
  // limit is applied before repeats are dropped.
  auto [none, tooMany] = checkTransferFilters(texts(101, "*.x"));
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->code, "TRANSFER_FILTER_LIMIT");
  EXPECT_EQ(tooMany->stage, "Transfer filters");
  EXPECT_EQ(tooMany->title, "Too many filter patterns");
  EXPECT_EQ(tooMany->next, "Use at most 100 patterns, one per line.");
  EXPECT_FALSE(checkTransferFilters(texts(100, "*.x")).second);

  auto [bad, invalid] = checkTransferFilters({"*.log", "  a/b  "});
  ASSERT_TRUE(invalid);
  // The valid "*.log" ahead of the bad pattern must not come back: a refusal gives no partial
  // list.
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(invalid->code, "TRANSFER_FILTER_INVALID");
  EXPECT_EQ(invalid->title, "This filter pattern cannot be used: a/b");  // the trimmed pattern
  EXPECT_EQ(invalid->next,
            "Use one name per line, such as *.log or build/ for folders only. A pattern cannot be empty, "
            "longer than 128 characters or contain / except at the end.");

  // A long refused pattern is cut to 40 bytes at a character boundary.
  const std::string longOne = repeat("a", 39) + "é" + repeat("b", 100) + "/x";
  // The "é" takes bytes 39 and 40 counted from 0, so a cut at 40 would split it. The title keeps
  // the 39 letters before it and adds the ellipsis.
  auto [cut, longRefused] = checkTransferFilters({longOne});
  ASSERT_TRUE(longRefused);
  EXPECT_EQ(longRefused->title, "This filter pattern cannot be used: " + repeat("a", 39) + "\u2026");
  // 38 letters and "/x" are exactly 40 bytes, the longest pattern shown whole, so no ellipsis is
  // expected.
  auto [fits, shortRefused] = checkTransferFilters({repeat("a", 38) + "/x"});
  ASSERT_TRUE(shortRefused);
  EXPECT_EQ(shortRefused->title, "This filter pattern cannot be used: " + repeat("a", 38) + "/x");
}

TEST(TransferFilters, JobPatternsAreNeverTrimmed) {
  EXPECT_EQ(codeOf(checkJobExclude({"*.bak", "cache/"})), "");
  EXPECT_EQ(codeOf(checkJobExclude(texts(20, "*.bak"))), "");
  // 20 patterns pass just above; one more crosses the limit for a job, which is lower than the one
  // for the stored list.
  auto tooMany = checkJobExclude(texts(21, "*.bak"));
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->code, "TRANSFER_FILTER_LIMIT");
  EXPECT_EQ(tooMany->next, "Use at most 20 patterns for one transfer.");
  auto spaced = checkJobExclude({"*.bak", " *.log"});
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->code, "TRANSFER_FILTER_INVALID");
  // The two spaces before "*.log" are the one in the title's own text and the one that the pattern
  // begins with.
  EXPECT_EQ(spaced->title, "This filter pattern cannot be used:  *.log");  // shown as sent
  EXPECT_EQ(codeOf(checkJobExclude({"[x"})), "TRANSFER_FILTER_INVALID");
}

TEST(TransferFilters, StoredSettingsFallBackToTheDefaults) {
  testing::tempFolder dir;
  const texts defaults = {".git", "node_modules", ".DS_Store", "Thumbs.db", "*.tmp", "*.swp"};
  EXPECT_EQ(defaultTransferFilters(), defaults);
  // Nothing has been stored in this folder yet, so the settings key is missing.
  auto fresh = storedTransferFilters(dir.path());
  EXPECT_TRUE(fresh.enabled);
  EXPECT_EQ(fresh.patterns, defaults);
  EXPECT_TRUE(fresh.defaults.empty());

  ASSERT_TRUE(storeTransferFilters(dir.path(), false, {"*.log"}));
  auto stored = storedTransferFilters(dir.path());
  EXPECT_FALSE(stored.enabled);
  EXPECT_EQ(stored.patterns, texts{"*.log"});
  ASSERT_TRUE(storeTransferFilters(dir.path(), true, {}));
  // An empty list is a valid choice and must not be taken for a missing key, which would bring the
  // defaults back.
  EXPECT_EQ(storedTransferFilters(dir.path()).patterns, texts{});  // an empty list stays empty

  // Damaged stored values: the wrong shape, an unknown field, a pattern that fails the rules.
  for (const char* damaged : {R"("x")", R"({"enabled":false,"patterns":["a"],"size":1})",
                              R"({"enabled":false,"patterns":["a/b"]})", R"({"enabled":1,"patterns":[]})"}) {
    // Writing the raw JSON value gets past storeTransferFilters, which could not produce these
    // shapes. Two of the values carry enabled false, so expecting true below shows that no part of
    // a damaged value is used.
    ASSERT_TRUE(writeSettingsValue(dir.path(), transferFiltersKey, boost::json::parse(damaged)));
    auto s = storedTransferFilters(dir.path());
    EXPECT_TRUE(s.enabled) << damaged;
    EXPECT_EQ(s.patterns, defaults) << damaged;
  }
  // Stored patterns are cleaned on the way out too.
  ASSERT_TRUE(writeSettingsValue(dir.path(), transferFiltersKey,
                                 boost::json::parse(R"({"enabled":true,"patterns":[" a ","a","b/"]})")));
  // " a " becomes "a" once trimmed, which makes the second entry a repeat.
  EXPECT_EQ(storedTransferFilters(dir.path()).patterns, (texts{"a", "b/"}));
}

TEST(TransferFilters, SkipMatchesBaseNamesAndCountsEachItemOnce) {
  transferFilter f;
  // "thumbs.db" is in lower case on purpose: the "Thumbs.db" row below expects no match, so case
  // counts.
  f.patterns = compileFilterPatterns({"build/", "*.tmp", "thumbs.db"});
  struct skipCase {
    const char* path;
    bool folder;
    bool skipped;
  };
  const skipCase cases[] = {
      {"build", true, true},       {"build", false, false},  // folders only
      {"src/build", true, true},   {"a.tmp", false, true},         {"cache.tmp", true, true},
      {"Thumbs.db", false, false}, {"deep/er/x.tmp", false, true}, {"", true, false},
      {"a.tmp", false, true},  // asked again: still skipped, counted once
  };
  for (const auto& c : cases) EXPECT_EQ(f.skip(c.path, c.folder), c.skipped) << c.path;
  // Six rows are skipped, but "a.tmp" is among them twice, which leaves five distinct items. The
  // file "build" is not skipped and adds nothing.
  EXPECT_EQ(f.excluded.count, 5);
  EXPECT_EQ(f.excluded.items, (texts{"build/", "src/build/", "a.tmp", "cache.tmp/", "deep/er/x.tmp"}));
}

TEST(TransferFilters, SummaryListsTheFirstItemsAndCountsAll) {
  transferFilter f;
  f.patterns = compileFilterPatterns({"*.o"});
  // All 250 paths differ, so each one counts, while the list stops growing after obj/199.o.
  for (int i = 0; i < 250; ++i) EXPECT_TRUE(f.skip("obj/" + std::to_string(i) + ".o", false));
  EXPECT_EQ(f.excluded.count, 250);
  ASSERT_EQ(f.excluded.items.size(), 200u);
  EXPECT_EQ(f.excluded.items.front(), "obj/0.o");
  EXPECT_EQ(f.excluded.items.back(), "obj/199.o");
}

TEST(TransferFilters, JobFiltersJoinOrReplaceTheStoredOnes) {
  testing::tempFolder dir;
  // A missing filter gives false as well, so a negative result alone does not show that a filter
  // exists; has_value and ASSERT_TRUE cover that where it matters.
  auto names = [](const std::optional<transferFilter>& f, std::string_view name, bool folder) {
    return f && matchFilterPatterns(f->patterns, name, folder);
  };
  // Defaults apply on a fresh installation.
  auto plain = transferFilterFor(dir.path(), false, {}, {});
  EXPECT_TRUE(names(plain, ".git", true));
  EXPECT_TRUE(names(plain, "x.swp", false));
  // noFilters switches off only the stored patterns, never the job's own.
  EXPECT_FALSE(transferFilterFor(dir.path(), true, {}, {}).has_value());
  // With the stored patterns left out, the job's own "*.bak" is the only exclusion, so ".git" is
  // no longer matched.
  auto own = transferFilterFor(dir.path(), true, {"*.bak"}, {});
  EXPECT_TRUE(names(own, "old.bak", false));
  EXPECT_FALSE(names(own, ".git", true));
  // Stored patterns switched off leave only the job's.
  ASSERT_TRUE(storeTransferFilters(dir.path(), false, {"*.log"}));
  auto off = transferFilterFor(dir.path(), false, {"*.bak"}, {});
  // "*.log" is still stored but switched off, so it must not reach the filter.
  EXPECT_FALSE(names(off, "x.log", false));
  EXPECT_TRUE(names(off, "x.bak", false));
  ASSERT_TRUE(storeTransferFilters(dir.path(), true, {"*.log"}));
  auto both = transferFilterFor(dir.path(), false, {"*.bak"}, {"src/"});
  EXPECT_TRUE(names(both, "x.log", false));
  EXPECT_TRUE(names(both, "x.bak", false));
  ASSERT_TRUE(both);
  // "src/" is held in include, apart from the exclusions, and its trailing "/" limits it to
  // folders there too.
  EXPECT_TRUE(matchFilterPatterns(both->include, "src", true));
  EXPECT_FALSE(matchFilterPatterns(both->include, "src", false));
  // Include patterns alone still make a filter; lists that fail the job rules take no part.
  auto onlyInclude = transferFilterFor(dir.path(), true, {" bad"}, {"*.c"});
  ASSERT_TRUE(onlyInclude);
  // The leading space in " bad" gets the whole exclude list refused, so only the include pattern
  // is left.
  EXPECT_TRUE(onlyInclude->patterns.empty());
  EXPECT_TRUE(matchFilterPatterns(onlyInclude->include, "main.c", false));
}

}  // namespace
}  // namespace tarvolin
