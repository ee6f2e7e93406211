#include "core/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvolin {
namespace {

struct globCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(Glob, MatchesWholeNamesByCharacter) {
  const globCase cases[] = {
      {"*.tmp", "a.tmp", true},
      {"*.tmp", ".tmp", true},
      {"*.tmp", "a.tmp.bak", false},
      {"*.tmp", "a.TMP", false},  // case counts
      {"thumbs.db", "Thumbs.db", false},
      {"Thumbs.db", "Thumbs.db", true},
      {".git", ".git", true},
      {".git", ".github", false},  // the whole name, not a prefix
      {".git", "x.git", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "é", true},  // one character of two bytes
      {"??", "é", false},
      {"a?c", "a€c", true},
      {"*", "", true},
      {"*", "anything at all", true},
      {"**", "x", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*ab", "aab", true},  // the star has to give a character back
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"[ab]", "a", true},
      {"[ab]", "c", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[^a-c]", "", false},
      {"[]a]", "]", true},  // "]" first in a class is one of its characters
      {"[-a]", "-", true},
      {"[α-ω]", "λ", true},  // ranges of code points
      {"[α-ω]", "a", false},
      {"[!a]", "!", true},  // only "^" negates
      {"a]", "a]", true},   // a "]" outside a class is itself
      {"-", "-", true},
      {"build", "build", true},
  };
  for (const auto& c : cases) {
    auto g = globPattern::compile(c.pattern);
    ASSERT_TRUE(g.has_value()) << c.pattern;
    EXPECT_EQ(g->matches(c.name), c.matches) << c.pattern << " against " << c.name;
  }
}

TEST(Glob, RefusesMalformedPatterns) {
  for (const char* bad : {"[", "[ab", "a[", "[]", "[^]", "[^", "[z-a]", "x[b-a]y", "[a-]", "*[^a-]*"}) {
    EXPECT_FALSE(globPattern::compile(bad).has_value()) << bad;
  }
  for (const char* good : {"", "[[]", "[a-a]", "*[*]*", "[]]", "[^]]", "[-a]"}) {
    EXPECT_TRUE(globPattern::compile(good).has_value()) << good;
  }
}

TEST(Glob, BackslashesEscapeOnlyWhenAskedFor) {
  const globCase escaped[] = {
      {"\\*", "*", true},     {"\\*", "a", false},     {"a\\?", "a?", true},     {"a\\?", "ab", false},
      {"\\[x]", "[x]", true}, {"[\\]]", "]", true},  // an escaped "]" inside a class does not close it
      {"[a\\-c]", "-", true}, {"[a\\-c]", "b", false}, {"[\\a-\\c]", "b", true}, {"\\\\", "\\", true},
      {"\\x", "x", true},
  };
  for (const auto& c : escaped) {
    auto g = globPattern::compile(c.pattern, true);
    ASSERT_TRUE(g.has_value()) << c.pattern;
    EXPECT_EQ(g->matches(c.name), c.matches) << c.pattern << " against " << c.name;
  }
  for (const char* bad : {"\\", "a\\", "[a\\", "[\\", "[a-\\"}) {
    EXPECT_FALSE(globPattern::compile(bad, true).has_value()) << bad;
  }
  // Without escapes a backslash is an ordinary character.
  auto plain = globPattern::compile("a\\");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->matches("a\\"));
}

TEST(Glob, BytesOutsideUtf8AreCharactersOfTheirOwn) {
  const std::string stray =
      "a\xff"
      "b";
  auto any = globPattern::compile("a?b");
  ASSERT_TRUE(any);
  EXPECT_TRUE(any->matches(stray));
  auto literal = globPattern::compile(stray);
  ASSERT_TRUE(literal);
  EXPECT_TRUE(literal->matches(stray));
  EXPECT_FALSE(
      literal->matches("a\xfe"
                       "b"));
  // A cut-off sequence is one stray byte per byte, never a whole character.
  auto two = globPattern::compile("??");
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->matches("\xe2\x82"));
  // No class of real characters holds a stray byte, and a negated one does.
  auto all = globPattern::compile("[\x01-\xf4\x8f\xbf\xbf]");
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->matches("\xff"));
  auto none = globPattern::compile("[^a]");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->matches("\xff"));
}

}  // namespace
}  // namespace tarvolin
