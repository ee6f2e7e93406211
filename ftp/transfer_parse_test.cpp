/*
 * Checks the reply readers on literal text, with no server or file involved. Most tests walk a
 * table of inputs and exact results, and print the input of a row that fails. The tables pair
 * accepted forms with near misses, so that loosening a rule shows up as well as breaking it.
 */
#include "ftp/transfer_parse.h"

#include <gtest/gtest.h>

namespace tarvolin {
namespace {

TEST(FtpTransferParse, FtpNameRule) {
  struct row {
    std::string name;
    bool valid;
  };
  // The valid rows guard against too strict a rule: colons, outer spaces and non-ASCII letters
  // stay allowed. The row with a NUL gives its length, 3, because a string built from the bare
  // literal would stop after "a". The last two rows are malformed UTF-8: a byte that never occurs
  // in it, and a lead byte with nothing after it.
  const row rows[] = {
      {"report.txt", true},
      {"12:30.log", true},
      {" spaced ", true},
      {"\xc3\xa6\xc3\xb8\xc3\xa5.txt", true},  // æøå
      {"\xc2\xa0nbsp", true},                  // U+00A0 is not a control character
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\nbreak", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},  // U+0085
      {"c1\xc2\x9f", false},  // U+009F
      {"bad\xff", false},
      {"cut\xc3", false},
  };
  for (const auto& r : rows) EXPECT_EQ(validFTPName(r.name), r.valid) << r.name;
}

TEST(FtpTransferParse, IndexASCIIFold) {
  // "Opening BINARY" is 14 characters long, so the blank before FOR is at index 14.
  EXPECT_EQ(indexASCIIFold("Opening BINARY FOR x", " for "), 14u);
  EXPECT_EQ(indexASCIIFold("abc", ""), 0u);
  EXPECT_EQ(indexASCIIFold("ab", "abc"), std::string_view::npos);
  // Both " FOR " and " for " would match; the earlier one wins, whatever its case.
  EXPECT_EQ(indexASCIIFold("x FOR y for z", " for "), 1u);
  // Only ASCII letters fold: "Æ" and "æ" stay different.
  EXPECT_EQ(indexASCIIFold("\xc3\x86", "\xc3\xa6"), std::string_view::npos);
}

TEST(FtpTransferParse, UniqueNameLines) {
  struct row {
    const char* line;
    const char* requested;
    std::optional<std::string> name;
  };
  // The same "Opening" line appears with the requested name, with none and with another name: it
  // is believed in the first case alone. The quoted form needs no requested name, since the quotes
  // show where the name starts and ends.
  const row rows[] = {
      {"150 FILE: report.txt.1", "report.txt", "report.txt.1"},
      {"FILE: /up/report.txt.1", "report.txt", "/up/report.txt.1"},
      {"150-file:x", "", "x"},
      {"  150   FILE:  two blanks", "", " two blanks"},
      {"150 FILE: ", "", std::nullopt},
      {"150 FILE:", "", std::nullopt},
      {"150 Opening BINARY mode data connection for report.txt.1 (1234 bytes).", "report.txt",
       "report.txt.1"},
      {"150 Opening data connection for report.txt.1 1234 bytes", "report.txt", "report.txt.1 1234 bytes"},
      {"150 Opening BINARY mode data connection for report.txt.1 (1234 bytes).", "", std::nullopt},
      {"150 Opening BINARY mode data connection for other.txt (1234 bytes).", "report.txt", std::nullopt},
      {"150 opening ASCII connection FOR \"quoted name.txt\" (5 bytes)", "", "quoted name.txt"},
      {"150 Opening connection for \"unclosed", "", std::nullopt},
      {"150 Opening connection for \"\"", "", std::nullopt},
      {"150 Opening data connection.", "x", std::nullopt},
      {"150 Ok to send data.", "x", std::nullopt},
      {"150 (10 bytes)", "", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ftpUniqueName(r.line, r.requested), r.name) << r.line;
}

TEST(FtpTransferParse, UniquePathFromReply) {
  struct row {
    const char* folder;
    const char* reply;
    const char* requested;
    std::optional<std::string> path;
  };
  // "/up/../up/a.txt" and "/up//a.txt" lead to the upload folder once resolved, yet give none: a
  // path must already be in its simplest form. Relative names are joined to the folder, and the
  // row for "/" shows that this adds no second slash.
  const row rows[] = {
      {"/up", "FILE: /up/a.txt.1", "a.txt", "/up/a.txt.1"},
      {"/up", "FILE: /elsewhere/a.txt.1", "a.txt", std::nullopt},
      {"/up", "FILE: a.txt.1", "a.txt", "/up/a.txt.1"},
      {"/", "FILE: a.txt.1", "a.txt", "/a.txt.1"},
      {"/up", "FILE: sub/a.txt", "a.txt", std::nullopt},
      {"/up", "FILE: /up/../up/a.txt", "a.txt", std::nullopt},
      {"/up", "FILE: /up//a.txt", "a.txt", std::nullopt},
      {"/up", "FILE: /up/a.txt/", "a.txt", std::nullopt},
      {"/up", "FILE: ..", "", std::nullopt},
      {"/up", "FILE: bad\\name", "", std::nullopt},
      {"/up", "Opening BINARY mode data connection for a.txt.3 (9 bytes).", "a.txt", "/up/a.txt.3"},
      {"/up", "Opening BINARY mode data connection for a.txt.3 (9 bytes).", "", std::nullopt},
      {"/up", "Opening connection for \"a.txt.3\"", "", "/up/a.txt.3"},
      {"/up", "first line\nFILE: a.txt.1\nFILE: a.txt.1", "a.txt", "/up/a.txt.1"},
      {"/up", "FILE: a.txt.1\nFILE: a.txt.2", "a.txt", std::nullopt},
      {"/up", "Ok to send data.", "a.txt", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ftpUniquePath(r.folder, r.reply, r.requested), r.path) << r.reply;
}

// The first value is above 32 bits, and 18446744073709551615 is the largest that 64 bits hold; one
// more, in the refused list, has to fail rather than wrap round to 0.
TEST(FtpTransferParse, SizeAnswers) {
  EXPECT_EQ(parseFTPSize(" 4831838208 "), 4831838208u);
  EXPECT_EQ(parseFTPSize("0"), 0u);
  EXPECT_EQ(parseFTPSize("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "  ", "-1", "+5", "12 bytes", "18446744073709551616", "0x10"})
    EXPECT_EQ(parseFTPSize(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tarvolin
