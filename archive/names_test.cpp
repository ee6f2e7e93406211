/*
 * Checks the path and name rules and the expansion limit with tables of inputs and expected
 * results, plus single calls for decoding, shortening and extensions. Each table row prints its
 * input on a mismatch. Nothing here opens an archive or touches the disk.
 */
#include "archive/names.h"

#include <gtest/gtest.h>

#include "archive/limits.h"

namespace tarvolin {
namespace {

// Spelled out here instead of taken from archiveSeparator, so a change of the separator makes
// these rows fail. As a std::string it also joins with literals by +.
const std::string namesSep = " \u203A";

TEST(ArchivePaths, SplitTakesTheFirstSeparatorAfterZip) {
  struct row {
    std::string display;
    bool ok;
    std::string archive, inner;
  };
  // Refused rows leave the expected parts empty, as they are not compared. The row with two
  // separators shows that one inside a folder name is passed over, and the "docs/" row that the
  // final slash is not kept in `inner`.
  const row rows[] = {
      {"/home/a/x.zip" + namesSep, true, "/home/a/x.zip", ""},
      {"/home/a/x.zip" + namesSep + " docs/", true, "/home/a/x.zip", "docs"},
      {"/home/a/X.ZIP" + namesSep + " docs/a\\b", true, "/home/a/X.ZIP", "docs/a/b"},
      {"/home/a/x.zip" + namesSep + "docs", false, "", ""},
      {"/home/a" + namesSep + "/x.zip" + namesSep + " y", true, "/home/a" + namesSep + "/x.zip", "y"},
      {"/home/a/x.zip", false, "", ""},
      {"/home/a/x.zip" + namesSep + " ../y", false, "", ""},
      {"/home/a/x.zip" + namesSep + " a\nb", false, "", ""},
      {"relative/x.zip" + namesSep, false, "", ""},
      // The archive is a file of this computer: Linux names are fine.
      {"/home/a/con.zip" + namesSep, true, "/home/a/con.zip", ""},
      {"/home/a/backup 10:30.zip" + namesSep + " 12:30.log", true, "/home/a/backup 10:30.zip", "12:30.log"},
      {"/home/./x.zip" + namesSep, false, "", ""},
  };
  for (const auto& r : rows) {
    auto got = splitArchivePath(r.display);
    // ASSERT ends the whole test at the first wrong verdict, so later rows do not run; the EXPECT
    // lines below let the loop continue.
    ASSERT_EQ(got.has_value(), r.ok) << r.display;
    if (!got) continue;
    EXPECT_EQ(got->archive, r.archive) << r.display;
    EXPECT_EQ(got->inner, r.inner) << r.display;
  }
  EXPECT_EQ(archiveDisplayPath("/a/x.zip", "", true), "/a/x.zip" + namesSep);
  EXPECT_EQ(archiveDisplayPath("/a/x.zip", "d/e", true), "/a/x.zip" + namesSep + " d/e/");
  EXPECT_EQ(archiveDisplayPath("/a/x.zip", "f", false), "/a/x.zip" + namesSep + " f");
}

TEST(ArchivePaths, StoredNamesAreScreenedBeforeTheyBecomeLocalPaths) {
  struct row {
    std::string name;
    std::optional<std::string> normal, local;
  };
  const std::string long256(256, 'a');
  // `normal` without `local` marks a name that can be shown but not written, such as "con" or
  // "/x". The drive rows differ by position: "./u:" is refused as its first real element is a
  // drive, while "a/u:" passes. The lengths 255 and 256 sit on both sides of the element limit,
  // and the NUL row needs its explicit length, or the string would end after "a".
  const row rows[] = {
      {"a/b.txt", "a/b.txt", "a/b.txt"},
      {"a\\b\\", "a/b", "a/b"},
      {"./a//b/", "a/b", "a/b"},
      {"a:b", "a:b", "a:b"},
      {"12:30.log", "12:30.log", "12:30.log"},
      {"../x", std::nullopt, std::nullopt},
      {"a/../../x", std::nullopt, std::nullopt},
      {"/x", "x", std::nullopt},
      {"\\x", "x", std::nullopt},
      {"C:/x", "C:/x", std::nullopt},
      {"C:", "C:", std::nullopt},
      {"./u:", "u:", std::nullopt},
      {".//C:/x", "C:/x", std::nullopt},
      {"a/u:", "a/u:", "a/u:"},
      {"con", "con", std::nullopt},
      {"d/aux.txt", "d/aux.txt", std::nullopt},
      {"a\tb", std::nullopt, std::nullopt},
      {std::string("a\0b", 3), std::nullopt, std::nullopt},
      {"\xff", std::nullopt, std::nullopt},
      {long256, std::nullopt, std::nullopt},
      {std::string(255, 'b'), std::string(255, 'b'), std::string(255, 'b')},
      {"/", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(normalizeArchiveName(r.name), r.normal) << r.name;
    EXPECT_EQ(zipEntryPath(r.name), r.local) << r.name;
  }
}

TEST(ArchivePaths, LegacyNamesReadAsCodePage437AndShownSafely) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one. 0x86 and 0x91 are invalid as UTF-8 here, so the table is used.
  EXPECT_EQ(decodeStoredName("bl\x86"
                             "b\x91r.txt",
                             false),
            "bl\u00E5b\u00E6r.txt");
  EXPECT_EQ(decodeStoredName("\x9b\xff", false), "\u00A2\u00A0");
  // Valid UTF-8 is kept even without the flag; the next line shows that the flag keeps invalid
  // bytes too.
  EXPECT_EQ(decodeStoredName("bl\xc3\xa5", false), "bl\u00E5");
  EXPECT_EQ(decodeStoredName("bl\x86", true), "bl\x86");
  // The control character and the invalid byte each become one "?".
  EXPECT_EQ(shownArchiveName("a\x01\xff"
                             "b"),
            "a??b");
  EXPECT_EQ(shownArchiveName(std::string(201, 'x')), std::string(200, 'x') + "\u2026");
  // Four bytes against a limit of 3: a cut at 3 would split the second character, so it moves back
  // to 2.
  EXPECT_EQ(shownArchiveName("\u00E6\u00E6", 3), "\u00E6\u2026");
  EXPECT_EQ(localExtension("/a/b.tar.ZIP"), ".ZIP");
  EXPECT_EQ(localExtension("/a.b/c"), "");
}

TEST(ArchiveLimits, ExpansionFollowsTheArchiveSizeBetweenFloorAndCeiling) {
  const archiveLimits lim;
  struct row {
    std::int64_t size;
    std::uint64_t limit;
  };
  // Sizes are multiplied by 100, then held between 1 MiB and 20 GiB. 10 KiB gives 1024000, still
  // under the floor of 1048576, while 100 KiB gives 10240000 and stands. 300 MiB would give about
  // 29 GiB and meets the ceiling. A negative size counts as 0.
  const row rows[] = {
      {-5, 1048576},
      {0, 1048576},
      {10 * 1024, 1048576},
      {100 * 1024, 10000 * 1024},
      {std::int64_t{300} << 20, std::uint64_t{20} << 30},
      {std::int64_t{1} << 40, std::uint64_t{20} << 30},
  };
  for (const auto& r : rows) EXPECT_EQ(lim.expansionLimit(r.size), r.limit) << r.size;
}

}  // namespace
}  // namespace tarvolin
