/*
 * Runs the check of one listed item, the move check, the name and path rules and the number
 * formatters over sample input with known results. A row of the largest table is turned by
 * fieldsOf into the request that validateEntryChange receives, and an empty code means the request
 * passes. No file or server is involved, so paths such as /home/ann need not exist.
 */
#include "files/entry_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvolin {
namespace {

using namespace std::string_literals;

// One request and its expected answer. The strings own their text, which lets a row hold a NUL or
// 256 repeated letters and gives the views of entryFields something to point into.
struct entryRow {
  const char* what;
  bool local;
  std::string action, path, name, kind, newName;
  std::string code;  // empty: passes
  // Expected on success as well, since the check sets the stage before it tests anything.
  std::string stage;
  bool controlNames = false;  // the server's protocol carries them
};

// The result only points into the row and the destination, so both must outlive it.
entryFields fieldsOf(const entryRow& r, std::string_view destination = {}) {
  // The order follows the declaration of entryFields; several neighbours are text, so a swap would
  // still compile.
  return {r.action,  r.path,      r.name,        *fields::fromWord<itemKind>(r.kind),
          r.newName, destination, r.controlNames};
}

// Existing local names may be whatever Linux holds, while a new name meets the stricter rule for
// typed names: "a:b" may be renamed, but not to ".env".
TEST(EntryChecks, OneItemBeforeItIsTouched) {
  const std::string invalidEntry(codes::invalidEntry), invalidName(codes::invalidName);
  const entryRow rows[] = {
      {"plain local file", true, "delete-local", "/home/ann", "notes.txt", "file", "", "", "Delete item"},
      {"root folder", true, "delete-local", "/", "tmp", "folder", "", "", "Delete item"},
      // Linux holds these names, so they can be changed like any other.
      {"device name", true, "delete-local", "/home/ann", "aux.c", "file", "", "", "Delete item"},
      {"colon", true, "rename-local", "/home/ann", "a:b", "file", "a-b", "", "Rename item"},
      {"question mark", true, "rename-local", "/home/ann", "notes?", "file", "notes", "", "Rename item"},
      {"trailing dot", true, "delete-local", "/home/ann", "end.", "file", "", "", "Delete item"},
      {"newline in local name", true, "delete-local", "/home/ann", "a\nb", "file", "", "", "Delete item"},
      {"hidden old name", true, "rename-local", "/home/ann", ".env", "file", "env", "", "Rename item"},
      {"rename to a question mark", true, "rename-local", "/home/ann", "a", "file", "b?", "", "Rename item"},
      {"rename to the same name", true, "rename-local", "/home/ann", "a", "file", "a", "", "Rename item"},
      // What no system holds.
      {"dot dot", true, "delete-local", "/home/ann", "..", "folder", "", invalidEntry, "Delete item"},
      {"slash", true, "delete-local", "/home/ann", "a/b", "file", "", invalidEntry, "Delete item"},
      {"NUL", true, "delete-local", "/home/ann", "a\0b"s, "file", "", invalidEntry, "Delete item"},
      {"not UTF-8", true, "delete-local", "/home/ann", "\xff.txt", "file", "", invalidEntry, "Delete item"},
      {"relative path", true, "delete-local", "home/ann", "a", "file", "", invalidEntry, "Delete item"},
      {"trailing slash", true, "delete-local", "/home/ann/", "a", "file", "", invalidEntry, "Delete item"},
      {"doubled slash", true, "delete-local", "/home//ann", "a", "file", "", invalidEntry, "Delete item"},
      {"dot element", true, "delete-local", "/home/./ann", "a", "file", "", invalidEntry, "Delete item"},
      {"line feed in path", true, "delete-local", "/home/a\nb", "a", "file", "", invalidEntry, "Delete item"},
      {"Windows path", true, "delete-local", "C:\\Users\\ann", "a", "file", "", invalidEntry, "Delete item"},
      {"kind other", true, "delete-local", "/home/ann", "a", "other", "", invalidEntry, "Delete item"},
      {"kind empty", true, "delete-local", "/home/ann", "a", "", "", invalidEntry, "Delete item"},
      {"kind in capitals", true, "delete-local", "/home/ann", "a", "File", "", invalidEntry, "Delete item"},
      // New names keep the rule for things the user types.
      {"new hidden name", true, "rename-local", "/home/ann", "env", "file", ".env", invalidName,
       "Rename item"},
      {"new name 256 bytes", true, "rename-local", "/home/ann", "a", "file", std::string(256, 'n'),
       invalidName, "Rename item"},
      {"new name ends with NBSP", true, "rename-local", "/home/ann", "a", "file", "b\u00A0", invalidName,
       "Rename item"},
      {"new name begins with ideographic space", true, "rename-local", "/home/ann", "a", "file", "\u3000b",
       invalidName, "Rename item"},
      {"new name with backslash", true, "rename-local", "/home/ann", "a", "file", "a\\b", invalidName,
       "Rename item"},
      {"new name with tab", true, "rename-local", "/home/ann", "a", "file", "a\tb", invalidName,
       "Rename item"},
      {"new name with C1 control", true, "rename-local", "/home/ann", "a", "file", "a\u0085b", invalidName,
       "Rename item"},
      {"empty new name", true, "rename-local", "/home/ann", "a", "file", "", invalidName, "Rename item"},
      // Only renames look at the new name.
      {"delete ignores new name", false, "delete-remote", "/srv", "a", "file", "..", "", "Delete item"},
      // Server names are not this computer's business, but control characters are refused.
      {"server root", false, "delete-remote", "/", "a", "file", "", "", "Delete item"},
      {"server backslash", false, "delete-remote", "/srv", "a\\b", "file", "", "", "Delete item"},
      {"server trailing dot", false, "rename-remote", "/srv", "a.", "file", "b", "", "Rename item"},
      {"server question mark", false, "rename-remote", "/srv", "a", "file", "b?", "", "Rename item"},
      {"server control", false, "delete-remote", "/srv", "a\x01", "file", "", invalidEntry, "Delete item"},
      {"server trailing slash", false, "delete-remote", "/home/ann/", "a", "file", "", invalidEntry,
       "Delete item"},
      {"server doubled slash", false, "delete-remote", "/home//ann", "a", "file", "", invalidEntry,
       "Delete item"},
      {"server CR", false, "delete-remote", "/srv\r", "a", "file", "", invalidEntry, "Delete item"},
      // Over SFTP an existing name with control characters can be changed;
      // a new name still may not hold one, nor any name a NUL.
      {"server line feed over SFTP", false, "delete-remote", "/srv", "a\nb", "file", "", "", "Delete item",
       true},
      {"server renamed away from a line feed", false, "rename-remote", "/srv", "a\nb", "folder", "ab", "",
       "Rename item", true},
      {"server new name with a line feed", false, "rename-remote", "/srv", "a\nb", "file", "a\nc",
       invalidName, "Rename item", true},
      {"server NUL over SFTP", false, "delete-remote", "/srv", "a\0b"s, "file", "", invalidEntry,
       "Delete item", true},
      {"server path with a line feed over SFTP", false, "delete-remote", "/srv\n", "a", "file", "",
       invalidEntry, "Delete item", true},
      {"server new name with slash", false, "rename-remote", "/srv", "a", "file", "b/c", invalidName,
       "Rename item"},
  };
  for (const auto& r : rows) {
    entryCheck c = validateEntryChange(r.local, fieldsOf(r));
    EXPECT_EQ(c.stage, r.stage) << r.what;
    if (r.code.empty()) {
      EXPECT_FALSE(c.issue) << r.what << ": " << (c.issue ? c.issue->code : "");
    } else {
      // Fatal, because the lines after it read the issue.
      ASSERT_TRUE(c.issue) << r.what;
      EXPECT_EQ(c.issue->code, r.code) << r.what;
      EXPECT_EQ(c.issue->stage, r.stage) << r.what;
    }
  }
}

// The action words do not begin with "rename-", so the new name is not looked at, and a refusal
// must carry "Move item" even when the shared item check raised it.
TEST(EntryChecks, MovesTakeTheirOwnStageAndCheckTheDestination) {
  struct row {
    const char* what;
    bool local;
    std::string name, destination;
    std::string_view code;
  };
  // The second row fails in the item check before its good destination is read; the refused rows
  // after it have a good item, so only the destination can be the cause.
  const row rows[] = {
      {"local move", true, "a:b", "/home/ann/old", {}},
      {"local move of dot dot", true, "..", "/home/ann/old", codes::invalidEntry},
      {"relative destination", true, "a", "old", codes::invalidDestination},
      {"destination with trailing slash", true, "a", "/old/", codes::invalidDestination},
      {"empty destination", true, "a", "", codes::invalidDestination},
      {"server move", false, "a", "/srv/old", {}},
      {"server destination with LF", false, "a", "/srv/o\nld", codes::invalidDestination},
  };
  for (const auto& r : rows) {
    entryFields f{"move-local", "/home/ann", r.name, itemKind::file, "", r.destination};
    // Only the flag passed to validateMove picks the rules; the word is set to match it.
    if (!r.local) f.action = "move-remote";
    auto p = validateMove(r.local, f);
    if (r.code.empty()) {
      EXPECT_FALSE(p) << r.what;
    } else {
      ASSERT_TRUE(p) << r.what;
      EXPECT_EQ(p->code, r.code) << r.what;
      EXPECT_EQ(p->stage, "Move item") << r.what;
    }
  }
}

TEST(EntryChecks, InventedNamesKeepThePortableRule) {
  struct row {
    std::string name;
    bool valid;
  };
  // "nul .txt" loses its extension and blank before the comparison. "com0" and "com10" pass
  // because a single digit from 1 to 9, or a superscript one to three, must be all that follows
  // "com". ".hidden" passes here, though validFolderName would refuse it.
  const row rows[] = {
      {"report copy.pdf", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"end.", false},
      {"end ", false},
      {"a:b", false},
      {"notes?", false},
      {"a\\b", false},
      {"a\"b", false},
      {"a<b", false},
      {"aux", false},
      {"AUX", false},
      {"com1", false},
      {"Com1.txt", false},
      {"lpt\u00B9", false},
      {"nul .txt", false},
      {"CONIN$", false},
      {"com0", true},
      {"com10", true},
      {"auxiliary", true},
      {"con-notes", true},
      {"a\x7f", false},
      {"\xff", false},
      {"..", false},
      {".hidden", true},
  };
  // Quotes around the name make a trailing blank visible in the message.
  for (const auto& r : rows) EXPECT_EQ(validArchiveItemName(r.name), r.valid) << '"' << r.name << '"';
}

// The local rule takes names that the archive rule refuses, such as "aux" and "12:30.log". The
// lone byte C3 begins a two-byte character that is not completed, so it is not UTF-8.
TEST(EntryChecks, LocalNamesAndFolderPaths) {
  EXPECT_TRUE(validLocalName("12:30.log"));
  EXPECT_TRUE(validLocalName("aux"));
  EXPECT_FALSE(validLocalName("\xc3"));
  EXPECT_FALSE(validLocalName("."));
  EXPECT_TRUE(validLocalFolderPath("/"));
  EXPECT_TRUE(validLocalFolderPath("/home/ann"));
  EXPECT_FALSE(validLocalFolderPath("/home/ann/.."));
  EXPECT_FALSE(validLocalFolderPath("C:\\"));
  EXPECT_FALSE(validLocalFolderPath(""));
  // With the s suffix the NUL is part of the path; without it the text would be "/a", which
  // passes.
  EXPECT_FALSE(validLocalFolderPath("/a\0b"s));
}

// The values sit on both sides of a boundary: 999 has no group to split off and 1000 has one;
// 1048576 is 2 to the 20th, and one byte more falls back to plain bytes.
TEST(EntryChecks, CountsAndSizesInMessages) {
  EXPECT_EQ(groupDigits(1000), "1,000");
  EXPECT_EQ(groupDigits(999), "999");
  EXPECT_EQ(groupDigits(100000), "100,000");
  EXPECT_EQ(groupDigits(0), "0");
  EXPECT_EQ(groupDigits(1234567), "1,234,567");
  EXPECT_EQ(describeBytes(1048576), "1 MiB");
  EXPECT_EQ(describeBytes(1048577), "1048577 bytes");
  EXPECT_EQ(describeBytes(3ull << 30), "3 GiB");
  // This is 50 times 2 to the 30th and also a whole number of MiB, so the GiB test has to come
  // first.
  EXPECT_EQ(describeBytes(53687091200ull), "50 GiB");
  EXPECT_EQ(describeBytes(0), "0 bytes");
}

}  // namespace
}  // namespace tarvolin
