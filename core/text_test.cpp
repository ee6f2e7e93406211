#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarvolin {
namespace {

TEST(Text, LineBreaksAndControlCharacters) {
  struct row {
    std::string text;
    bool breaks;
    bool control;
  };
  const row rows[] = {
      {"plain name", false, false},
      {"", false, false},
      {"a\rb", true, true},
      {"a\nb", true, true},
      {std::string("a\0b", 3), true, true},
      {"tab\there", false, true},
      {"del\x7f", false, true},
      {"c1 \xc2\x85 next line", false, true},
      {"not c1 \xc2\xa0 no-break space", false, false},
      {"\xc3\xa6\xc3\xb8\xc3\xa5 Danish", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(breaksLine(r.text), r.breaks) << r.text;
    EXPECT_EQ(hasControlCharacter(r.text), r.control) << r.text;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct row {
    std::string text;
    std::string trimmed;
  };
  const row rows[] = {
      {"  Clients \t", "Clients"},
      {"\xc2\xa0no-break\xe2\x80\x80"
       "en quad\xe3\x80\x80",
       "no-break\xe2\x80\x80"
       "en quad"},
      {"\xe2\x80\xa8line separator\xc2\x85", "line separator"},
      // Letters whose encoding shares bytes with a space stay.
      {"\xe2\x80\x8b\xc3\xa5", "\xe2\x80\x8b\xc3\xa5"},
      {"\xa0 lone continuation \xa0", "\xa0 lone continuation \xa0"},
      {" \t\n", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(trimUnicodeSpace(r.text), r.trimmed) << r.text;
}

TEST(Text, LowersAsciiCapitalsAndNothingElse) {
  EXPECT_EQ(asciiLower("SHA-256 Example.COM"), "sha-256 example.com");
  // UTF-8 capitals and bytes above ASCII stay as they are.
  EXPECT_EQ(asciiLower("\xc3\x85RHUS\xff"), "\xc3\x85rhus\xff");
  EXPECT_EQ(asciiLower(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Text, LowersEveryLetterWithASmallForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"README.TXT", "readme.txt"},
      {"ÆØÅ", "æøå"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"Дом", "дом"},
      {"ß1€", "ß1€"},
      {"A\xff"
       "B",
       "a\xff"
       "b"},  // a stray byte stays
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unicodeLower(in), want) << in;
  EXPECT_EQ(codePoints("æøå"), 3u);
  EXPECT_EQ(codePoints("abc"), 3u);
}

// Names compared without regard to case must meet whenever Unicode says the
// texts differ only in case, also where small and capital forms differ in
// length, and must stay apart where they do not.
TEST(Text, UnicodeFoldMatchesTextsThatDifferOnlyInCase) {
  const std::vector<std::pair<std::string, std::string>> same = {
      {"Backup", "bACKUP"},
      {"\u0130", "i\u0307"},             // İ and i with a combining dot
      {"Stra\u00DFe", "STRASSE"},        // ß
      {"\u1E9E", "ss"},                  // capital sharp s
      {"\u03A3\u03C2", "\u03C3\u03C3"},  // Σ and final ς
      {"\u017F", "S"},                   // long s
      {"\u212A", "k"},                   // Kelvin sign
      {"\uFB01le", "FILE"},              // the fi ligature
      {"\u00C6BLE", "\u00E6ble"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(unicodeFold(a), unicodeFold(b)) << a << " / " << b;
  const std::vector<std::pair<std::string, std::string>> apart = {
      {"\u0130", "i"},  // a dotted capital I is not a plain i
      {"\u0131", "i"},  // nor is a dotless i
      {"a", "\u00E5"},
      {"\xff", "\xdf"},  // stray bytes stay themselves
  };
  for (const auto& [a, b] : apart) EXPECT_NE(unicodeFold(a), unicodeFold(b)) << a << " / " << b;
  EXPECT_EQ(unicodeFold("\u0130"), "i\u0307");
  EXPECT_EQ(unicodeFold("ABC\xff"), "abc\xff");
}

}  // namespace
}  // namespace tarvolin
