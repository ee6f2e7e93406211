/*
 * Checks the FTP reply and listing parsers against tables of literal server lines, each row
 * pairing an input with its expected result. The loops stream the input into the failure message,
 * so a broken row can be found by its text. Expected times mostly come from utc(), which itself
 * calls ftpListDate, so the last test pins that function to fixed numbers. LIST lines are read
 * against a clock the test passes in, which keeps the expected years independent of the day the
 * tests run.
 */
#include "ftp/listing_parse.h"

#include <gtest/gtest.h>

#include <utility>

namespace tarvolin {
namespace {

// Seconds are added afterwards because ftpListDate stops at minutes. The result is dereferenced
// unchecked, so pass only dates that exist; rows that expect no date use a plain 0 instead.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *ftpListDate(y, mo, d, h, mi) + s;
}

// 2026-06-15 12:00 UTC: the clock that LIST lines without a year are read against.
const std::int64_t now = utc(2026, 6, 15, 12, 0);

// The path ends at the first quote that is not doubled, and whatever follows is ignored, even
// without a blank: "/x"trailing gives /x. The two error texts are told apart by how far reading
// got: missing or unclosed quotes make an invalid reply, while a complete quoted part that is
// empty, relative or badly encoded makes an invalid path.
TEST(FtpPath, ReadsQuotedPathsAndRefusesOthers) {
  struct row {
    const char* text;
    const char* path;  // nullptr: an error
    const char* error;
  };
  const row rows[] = {
      {"\"/home/demo\" is the current folder", "/home/demo", nullptr},
      {"\"/a \"\"quoted\"\" b\" is current", "/a \"quoted\" b", nullptr},
      {"\"/\"", "/", nullptr},
      {"\"/x\"trailing", "/x", nullptr},
      {"/home/demo", nullptr, "invalid FTP directory reply"},
      {"\"/never closed", nullptr, "invalid FTP directory reply"},
      {"\"\" empty", nullptr, "invalid FTP directory path"},
      {"\"relative/dir\"", nullptr, "invalid FTP directory path"},
      {"\"/bad\xff\"", nullptr, "invalid FTP directory path"},
  };
  for (const auto& r : rows) {
    auto got = ftpPath(r.text);
    if (r.path) {
      // ASSERT ends the test here, since dereferencing a failed result on the next line would be
      // undefined.
      ASSERT_TRUE(got.has_value()) << r.text;
      EXPECT_EQ(*got, r.path) << r.text;
    } else {
      ASSERT_FALSE(got.has_value()) << r.text;
      EXPECT_EQ(got.error().message, r.error) << r.text;
    }
  }
}

// An unreadable fact costs only that fact, not the entry: size=huge, a short modify or mode 17777
// leave the field unset and the name still counts. The size limit is exact: 18446744073709551615
// fits 64 bits, one more overflows and becomes unknown. Fractions of a second are dropped, and a
// symlink keeps no mode even when the line gives 0777. The name is everything behind the first
// blank, so its inner and trailing blanks survive.
TEST(ParseMLSD, ReadsFactsOfRealServers) {
  struct row {
    const char* line;
    const char* name;  // nullptr: no entry
    const char* kind;
    std::uint64_t size;
    // False together with size 0 means the size was missing, unreadable or not kept, as for
    // folders.
    bool sizeKnown;
    // 0 stands for no usable time.
    std::int64_t modified;
    int mode;  // -1: none
    bool link;
  };
  const row rows[] = {
      {"type=file;size=1234;modify=20261031093000;unix.mode=0644; README.txt", "README.txt", "file", 1234,
       true, utc(2026, 10, 31, 9, 30), 0644, false},
      {"Type=dir;Modify=20250102030405.123;UNIX.mode=0755; public_html", "public_html", "folder", 0, false,
       utc(2025, 1, 2, 3, 4, 5), 0755, false},
      {"type=OS.unix=slink:/srv/target;size=9; current", "current", "other", 9, true, 0, -1, true},
      {"type=os.unix=symlink;unix.mode=0777; latest", "latest", "other", 0, false, 0, -1, true},
      {"type=file;size=huge;modify=2026; odd name with  spaces ", "odd name with  spaces ", "file", 0, false,
       0, -1, false},
      {"type=file;size=18446744073709551615; max", "max", "file", 18446744073709551615ull, true, 0, -1,
       false},
      {"type=file;size=18446744073709551616; over", "over", "file", 0, false, 0, -1, false},
      {"type=file;unix.mode=17777; badmode", "badmode", "file", 0, false, 0, -1, false},
      {"type=file;modify=20260230120000; nofeb30", "nofeb30", "file", 0, false, 0, -1, false},
      {"type=OS.unix=chr-13/29; tty", "tty", "other", 0, false, 0, -1, false},
      {"type=cdir;modify=20261031093000; /home/demo", nullptr, "", 0, false, 0, -1, false},
      {"type=PDIR; ..", nullptr, "", 0, false, 0, -1, false},
      {"type=file;size=1; a/b", nullptr, "", 0, false, 0, -1, false},
      {"type=file;size=1;noblank", nullptr, "", 0, false, 0, -1, false},
      {"type=file; ..", nullptr, "", 0, false, 0, -1, false},
      {"type=file; bad\xc3", nullptr, "", 0, false, 0, -1, false},
      {"", nullptr, "", 0, false, 0, -1, false},
  };
  for (const auto& r : rows) {
    // The folder ends in a slash on purpose: the expected path below has exactly one slash before
    // the name.
    auto e = parseMLSD(r.line, "/srv/www/");
    // Rows without a name expect no entry, so their remaining columns are fillers that are not
    // compared.
    if (!r.name) {
      EXPECT_FALSE(e.has_value()) << r.line;
      continue;
    }
    ASSERT_TRUE(e.has_value()) << r.line;
    EXPECT_EQ(e->name, r.name) << r.line;
    EXPECT_EQ(e->path, std::string("/srv/www/") + r.name) << r.line;
    EXPECT_EQ(fields::wordOf(e->kind), r.kind) << r.line;
    EXPECT_EQ(e->size, r.size) << r.line;
    EXPECT_EQ(e->sizeKnown, r.sizeKnown) << r.line;
    EXPECT_EQ(e->modified, r.modified) << r.line;
    EXPECT_EQ(e->isSymlink, r.link) << r.line;
    // An absent mode and mode 0 are different results, hence the -1 marker. The fallback 99999
    // lies above 07777 (4095), so a missing mode cannot match a row by accident.
    if (r.mode < 0)
      EXPECT_FALSE(e->mode.has_value()) << r.line;
    else
      EXPECT_EQ(e->mode.value_or(99999), static_cast<std::uint32_t>(r.mode)) << r.line;
  }
}

// The type fact counts at any position among the facts, as in the second line where Size comes
// first. A plain type=dir is a real subfolder and must not be taken for navigation.
TEST(ParseMLSD, NavigationLinesAreRecognisedWhateverTheirCase) {
  EXPECT_TRUE(mlsdNavigation("type=cdir;modify=20261031093000; /"));
  EXPECT_TRUE(mlsdNavigation("Size=0;TYPE=PDir; .."));
  EXPECT_FALSE(mlsdNavigation("type=dir; sub"));
  EXPECT_FALSE(mlsdNavigation(""));
  EXPECT_FALSE(mlsdNavigation("size=1; type=cdir"));  // the name part does not count
}

// Shared by the Unix and DOS tables. For skipped and unrecognised rows only the line and the
// outcome are compared; the other columns are fillers.
struct listRow {
  const char* line;
  listOutcome outcome;
  const char* name;
  const char* kind;
  std::uint64_t size;
  bool sizeKnown;
  std::int64_t modified;
  int mode;  // -1: none
  bool link;
};

// A failed ASSERT returns from this helper only, so the calling loop still goes on to the next
// row. `at` is the clock handed to parseLIST.
void checkList(const listRow& r, std::int64_t at) {
  auto got = parseLIST(r.line, "/pub", at);
  // The casts make a mismatch print as numbers: 0 entry, 1 skipped, 2 unrecognised.
  ASSERT_EQ(static_cast<int>(got.outcome), static_cast<int>(r.outcome)) << r.line;
  // The item is only set with an entry, so there is nothing more to compare.
  if (r.outcome != listOutcome::entry) return;
  const entry& e = got.item;
  EXPECT_EQ(e.name, r.name) << r.line;
  EXPECT_EQ(e.path, std::string("/pub/") + r.name) << r.line;
  EXPECT_EQ(fields::wordOf(e.kind), r.kind) << r.line;
  EXPECT_EQ(e.size, r.size) << r.line;
  EXPECT_EQ(e.sizeKnown, r.sizeKnown) << r.line;
  EXPECT_EQ(e.modified, r.modified) << r.line;
  EXPECT_EQ(e.isSymlink, r.link) << r.line;
  if (r.mode < 0)
    EXPECT_FALSE(e.mode.has_value()) << r.line;
  else
    EXPECT_EQ(e.mode.value_or(99999), static_cast<std::uint32_t>(r.mode)) << r.line;
}

// A date with a year but no clock time gives modified 0, while "Jun 14 09:30" gets its year from
// `now`. A link loses its " -> target" part, its size and its mode; a device has "5, 0" where the
// size would be, so its size stays unknown. An oversized number or refused permission letters
// leave only that field unset. Totals, blank lines and the dot folders are skipped, whereas an
// unsafe name, day 32, an unknown month or an unknown type letter makes the line unrecognised.
TEST(ParseLIST, UnixLinesOfRealServers) {
  const listRow rows[] = {
      // vsftpd, proftpd, pure-ftpd and busybox style lines
      {"-rw-r--r--    1 1000     1000         4096 Jun 14 09:30 notes.txt", listOutcome::entry, "notes.txt",
       "file", 4096, true, utc(2026, 6, 14, 9, 30), 0644, false},
      {"drwxr-xr-x   2 ftp ftp  4096 Mar  3  2019 old", listOutcome::entry, "old", "folder", 0, false, 0,
       0755, false},
      {"-rw-r--r-- 1 owner group 10 Jan 01 2024 a file with spaces.txt", listOutcome::entry,
       "a file with spaces.txt", "file", 10, true, 0, 0644, false},
      {"-rw-r--r-- 1 owner group 10 Jan 01 00:00 trailing blanks  ", listOutcome::entry, "trailing blanks  ",
       "file", 10, true, utc(2026, 1, 1), 0644, false},
      {"lrwxrwxrwx 1 root root 11 Feb  2 10:00 www -> /var/www/html", listOutcome::entry, "www", "other", 0,
       false, utc(2026, 2, 2, 10, 0), -1, true},
      {"-rwsr-sr-t 1 root root 1 Jan  5  2020 special", listOutcome::entry, "special", "file", 1, true, 0,
       07755, false},
      {"-rwSr-Sr-T 1 root root 1 Jan  5  2020 specialoff", listOutcome::entry, "specialoff", "file", 1, true,
       0, 07644, false},
      {"crw-rw-rw- 1 root tty 5, 0 Jan  5  2020 tty", listOutcome::entry, "tty", "other", 0, false, 0, 0666,
       false},
      {"prw-r--r-- 1 u g 0 Jan  5 2020 fifo", listOutcome::entry, "fifo", "other", 0, false, 0, 0644, false},
      // no link count, numeric owner only (some embedded servers)
      {"-rw-r--r-- 1 ftp 77 Jun 10 08:00 short.txt", listOutcome::entry, "short.txt", "file", 77, true,
       utc(2026, 6, 10, 8, 0), 0644, false},
      // a group named like a month, followed by a size: the date after the size wins
      {"-rw-r--r-- 1 owner Jan 123 Feb 28 2025 grouped.txt", listOutcome::entry, "grouped.txt", "file", 123,
       true, 0, 0644, false},
      {"-rw-r--r-- 1 owner May 5 Jun 1 10:00 tricky", listOutcome::entry, "tricky", "file", 5, true,
       utc(2026, 6, 1, 10, 0), 0644, false},
      // 'L' and 'l' are permission letters of some servers that the mode reader refuses
      {"-rw-r-lr-- 1 u g 9 Jan 5 2020 locked", listOutcome::entry, "locked", "file", 9, true, 0, -1, false},
      {"-rw-r--r-- 1 u g 99999999999999999999 Jun 1 10:00 bigsize", listOutcome::entry, "bigsize", "file", 0,
       false, utc(2026, 6, 1, 10, 0), 0644, false},
      {"total 48", listOutcome::skipped, "", "", 0, false, 0, -1, false},
      {"TOTAL 0", listOutcome::skipped, "", "", 0, false, 0, -1, false},
      {"   ", listOutcome::skipped, "", "", 0, false, 0, -1, false},
      {"drwxr-xr-x 2 u g 4096 Jun 14 09:30 .", listOutcome::skipped, "", "", 0, false, 0, -1, false},
      {"drwxr-xr-x 2 u g 4096 Jun 14 09:30 ..", listOutcome::skipped, "", "", 0, false, 0, -1, false},
      {"-rw-r--r-- 1 u g 1 Jun 14 09:30 a/b", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"-rw-r--r-- 1 u g 1 Jun 14 09:30 bad\xff", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"-rw-r--r-- 1 u g 1 Jun 32 09:30 noday", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"-rw-r--r-- 1 u g 1 Jun 14 09:30", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"-rw-r--r-- 1 u g 1 Foo 14 09:30 x", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"?rw-r--r-- 1 u g 1 Jun 14 09:30 x", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
  };
  for (const auto& r : rows) checkList(r, now);
}

// With `now` at 15 June 2026 12:00, 16 June is exactly one day ahead and stays in 2026, while 18
// June is three days ahead and moves to 2025. 29 February does not exist in 2026, so that row
// keeps its entry with modified 0.
TEST(ParseLIST, ClockTimesWithoutYearArePlacedNearNow) {
  // three days ahead of now: last year; one day ahead: this year
  const listRow rows[] = {
      {"-rw-r--r-- 1 u g 1 Jun 18 12:00 future3", listOutcome::entry, "future3", "file", 1, true,
       utc(2025, 6, 18, 12, 0), 0644, false},
      {"-rw-r--r-- 1 u g 1 Jun 16 12:00 future1", listOutcome::entry, "future1", "file", 1, true,
       utc(2026, 6, 16, 12, 0), 0644, false},
      {"-rw-r--r-- 1 u g 1 Feb 29 12:00 leapday", listOutcome::entry, "leapday", "file", 1, true, 0, 0644,
       false},
  };
  for (const auto& r : rows) checkList(r, now);
  // In a leap year the same line has a date.
  const std::int64_t leapNow = utc(2028, 6, 1);
  checkList({"-rw-r--r-- 1 u g 1 Feb 29 12:00 leapday", listOutcome::entry, "leapday", "file", 1, true,
             utc(2028, 2, 29, 12, 0), 0644, false},
            leapNow);
  // New Year: a December clock time read early in January belongs to the year before.
  checkList({"-rw-r--r-- 1 u g 1 Dec 31 23:59 eve", listOutcome::entry, "eve", "file", 1, true,
             utc(2025, 12, 31, 23, 59), 0644, false},
            utc(2026, 1, 2));
}

// Dates are month-day-year, and two-digit years turn over at 70: 69 is 2069, 70 is 1970. With AM
// or PM the hour must be 1 to 12, so 12:00AM is 0:00, 12:15PM stays 12:15 and 01:05 PM is 13:05,
// but 13:05PM and 00:05AM are refused; without them 18:05 is read as it stands. Commas in a size
// are dropped. A 30 February costs only the time, not the entry. Blanks before the name are
// separators, those inside and behind it belong to it.
TEST(ParseLIST, DosAndIisLines) {
  const listRow rows[] = {
      {"10-31-26  09:30AM       <DIR>          public_html", listOutcome::entry, "public_html", "folder", 0,
       false, utc(2026, 10, 31, 9, 30), -1, false},
      {"02-14-95  12:00AM                 1,234,567 Valentine Report.doc", listOutcome::entry,
       "Valentine Report.doc", "file", 1234567, true, utc(1995, 2, 14, 0, 0), -1, false},
      {"02-14-2024  12:15PM  88 noon.txt", listOutcome::entry, "noon.txt", "file", 88, true,
       utc(2024, 2, 14, 12, 15), -1, false},
      {"07-04-2026  01:05 PM  7 spaced-meridiem.txt", listOutcome::entry, "spaced-meridiem.txt", "file", 7,
       true, utc(2026, 7, 4, 13, 5), -1, false},
      {"07-04-2026  18:05  7 twentyfour.txt", listOutcome::entry, "twentyfour.txt", "file", 7, true,
       utc(2026, 7, 4, 18, 5), -1, false},
      {"02-30-2026  10:00AM  7 nofeb30.txt", listOutcome::entry, "nofeb30.txt", "file", 7, true, 0, -1,
       false},
      {"01-01-69  10:00AM  <dir>  sixtynine", listOutcome::entry, "sixtynine", "folder", 0, false,
       utc(2069, 1, 1, 10, 0), -1, false},
      {"01-01-70  10:00AM  5   seventy  two  ", listOutcome::entry, "seventy  two  ", "file", 5, true,
       utc(1970, 1, 1, 10, 0), -1, false},
      {"07-04-2026  01:05PM  99999999999999999999 big.bin", listOutcome::entry, "big.bin", "file", 0, false,
       utc(2026, 7, 4, 13, 5), -1, false},
      {"07-04-2026  13:05PM  7 bad-hour.txt", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"07-04-2026  00:05AM  7 zero-hour.txt", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"07-04-2026  01:05PM  7", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"07-04-206  01:05PM  7 three-digit-year", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"07/04/2026  01:05PM  7 slashes", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"07-04-2026  1:5PM  7 badclock", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"07-04-2026  01:05PM  7x weird", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
      {"07-04-2026  01:05PM  <DIR>  .", listOutcome::skipped, "", "", 0, false, 0, -1, false},
      {"garbage line here", listOutcome::unrecognised, "", "", 0, false, 0, -1, false},
  };
  for (const auto& r : rows) checkList(r, now);
}

// Calls the small parsers directly, at the edges of the ranges they accept.
TEST(ListHelpers, ModesClocksDatesAndPaths) {
  // An empty optional compares unequal to a value, so these checks need no has_value first.
  EXPECT_EQ(parseOctalMode("0644"), 0644u);
  EXPECT_EQ(parseOctalMode("07777"), 07777u);
  // Octal 10000 is the first value past the limit of 07777.
  EXPECT_FALSE(parseOctalMode("10000"));
  // Refused for its length, six digits, although its value would be 0.
  EXPECT_FALSE(parseOctalMode("000000"));
  EXPECT_FALSE(parseOctalMode("8"));
  EXPECT_FALSE(parseOctalMode(""));
  EXPECT_EQ(parseListMode("rwxr-x---"), 0750u);
  // Lower-case s and t also mean execute: 0777 plus 07000 for the three special bits.
  EXPECT_EQ(parseListMode("rwsrwsrwt"), 07777u);
  // Eight characters; the text must have exactly nine.
  EXPECT_FALSE(parseListMode("rwxr-x--"));
  EXPECT_FALSE(parseListMode("rwxr-x--s"));  // set-id letters belong to owner and group only
  // A t is valid only in the last position.
  EXPECT_FALSE(parseListMode("rwtr-x---"));
  const std::pair<const char*, std::uint32_t> listModes[] = {
      {"rw-r--r--", 0644},  {"rwsr-xr-x", 04755}, {"rwxr-sr-x", 02755}, {"rwxr-xr-t", 01755},
      {"rwxrwxrwT", 01776}, {"rwSr-Sr-T", 07644}, {"---------", 0},
  };
  // Capital S and T set the special bit without execute, so rwxrwxrwT is 01000 + 0776 = 01776.
  for (const auto& [text, mode] : listModes) EXPECT_EQ(parseListMode(text), mode) << text;
  // The nine characters come without a type letter in front or a "+" behind, and upper-case RWX is
  // not accepted.
  for (const char* refused : {"rwxr-xr-s", "rw-r--r--+", "rwxr-xr-", "rwx-r-xr-x", "RWXR-XR-X"})
    EXPECT_FALSE(parseListMode(refused)) << refused;
  EXPECT_EQ(parseOctalMode("644"), 0644u);
  EXPECT_EQ(parseOctalMode("00755"), 0755u);
  // Digits only: no prefix, sign or blank, and no sixth digit.
  for (const char* refused : {"0o644", "-644", "6 44", "000755"})
    EXPECT_FALSE(parseOctalMode(refused)) << refused;

  // The hour may have one digit, but the minute needs two, as "12:5" below shows.
  EXPECT_TRUE(ftpClock("9:05"));
  EXPECT_TRUE(ftpClock("23:59"));
  EXPECT_FALSE(ftpClock("24:00"));
  EXPECT_FALSE(ftpClock("12:60"));
  EXPECT_FALSE(ftpClock("123:00"));
  EXPECT_FALSE(ftpClock("12:5"));
  EXPECT_FALSE(ftpClock(":30"));

  EXPECT_EQ(ftpListDate(1970, 1, 1, 0, 0), 0);
  // A literal number rather than utc(), which would only compare ftpListDate with itself.
  EXPECT_EQ(ftpListDate(2026, 10, 31, 9, 30), 1793439000);
  // 2026 is not a leap year; 2024 on the next line is.
  EXPECT_FALSE(ftpListDate(2026, 2, 29, 0, 0));
  EXPECT_TRUE(ftpListDate(2024, 2, 29, 0, 0));
  EXPECT_FALSE(ftpListDate(2026, 13, 1, 0, 0));
  EXPECT_FALSE(ftpListDate(2026, 4, 31, 0, 0));

  // names must be well-formed UTF-8
  const char* badNames[] = {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"};
  // In order: an overlong slash, a surrogate, a three-byte sequence cut short and a value above
  // U+10FFFF.
  for (const char* bad : badNames) EXPECT_FALSE(parseMLSD(std::string("type=file; x") + bad, "/")) << bad;
  // Valid two-byte and four-byte characters must pass.
  EXPECT_TRUE(parseMLSD("type=file; \xc3\xa6\xc3\xb8\xc3\xa5 \xf0\x9f\x98\x80", "/"));
  // The folder is cleaned before the name is added: the double slash collapses and b/.. cancels
  // out, leaving /a/c.
  EXPECT_EQ(parseMLSD("type=file; x", "/a//b/../c/")->path, "/a/c/x");
}

}  // namespace
}  // namespace tarvolin
