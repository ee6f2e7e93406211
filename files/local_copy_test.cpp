/*
 * Checks how copies get their names: copyName gives one name for a number and a language,
 * copyNames the ordered list of candidates for the side the copy is written to. The first test
 * pins single names in a table. The second looks at the list's length, its order and what is left
 * out of it. Nothing here touches a disk or a server.
 */
#include "files/local_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvolin {
namespace {

TEST(CopyNames, EnglishAndDanishForms) {
  struct row {
    std::string name;
    bool file;
    int n;
    std::string naming, want;
  };
  // Number 1 carries no digit, so counting shows from 2 on. The stem is cut at the last dot, which
  // is why archive.tar.gz becomes "archive.tar copy.gz".
  const row rows[] = {
      {"report.pdf", true, 0, "", "report.pdf"},
      {"report.pdf", true, 1, "", "report copy.pdf"},
      {"report.pdf", true, 2, "en", "report copy 2.pdf"},
      {"report.pdf", true, 1, "da", "report (kopi).pdf"},
      {"report.pdf", true, 2, "da", "report (kopi 2).pdf"},
      {"archive.tar.gz", true, 1, "", "archive.tar copy.gz"},
      {"site.old", false, 1, "", "site.old copy"},
      {"site.old", false, 3, "da", "site.old (kopi 3)"},
      {".profile", true, 1, "", ".profile copy"},
      {"Makefile", true, 12, "", "Makefile copy 12"},
  };
  // Each naming word has to be one that fromWord accepts, since its result is dereferenced
  // unchecked.
  for (const auto& r : rows)
    EXPECT_EQ(copyName(r.name, r.file, r.n, *fields::fromWord<copyLanguage>(r.naming)), r.want)
        << r.name << " " << r.n;
}

TEST(CopyNames, OwnNameFirstThenWhatTheWrittenSideHolds) {
  for (copySide side : {copySide::local, copySide::server}) {
    auto names = copyNames("notes.txt", true, true, copyLanguage::none, side);
    // The own name plus the copy numbers 1 to 999.
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names[0], "notes.txt");
    EXPECT_EQ(names[1], "notes copy.txt");
    EXPECT_EQ(names[2], "notes copy 2.txt");
    EXPECT_EQ(names.back(), "notes copy 999.txt");
  }

  // Names Linux and servers hold, though no other desktop system would: their
  // copies are made on either side.
  struct row {
    std::string name;
    copySide side;
    std::string first;  // the first copy name
  };
  // In "notes." the last dot has nothing behind it, yet it still counts as the cut, so the copy
  // mark lands before it.
  const row rows[] = {
      {"12:30.log", copySide::local, "12:30 copy.log"},
      {"12:30.log", copySide::server, "12:30 copy.log"},
      {"aux.tar.gz", copySide::local, "aux.tar copy.gz"},
      {"aux.tar.gz", copySide::server, "aux.tar copy.gz"},
      {"notes.", copySide::local, "notes copy."},
      {"notes.", copySide::server, "notes copy."},
      {"why?", copySide::local, "why? copy"},
      {"why?", copySide::server, "why? copy"},
  };
  for (const auto& r : rows) {
    auto names = copyNames(r.name, true, true, copyLanguage::none, r.side);
    ASSERT_EQ(names.size(), 1000u) << r.name;
    EXPECT_EQ(names[0], r.name);
    EXPECT_EQ(names[1], r.first);
  }

  // A control character is fine here but never sent to a server.
  EXPECT_EQ(copyNames("tab\tname", false, true, copyLanguage::none, copySide::local).size(), 1000u);
  // Even the own name is dropped, so the list can be empty and callers can't rely on a first
  // element.
  EXPECT_EQ(copyNames("tab\tname", false, true, copyLanguage::none, copySide::server),
            std::vector<std::string>{});

  // A name near the limit loses the longer inventions on both sides.
  const std::string longName(250, 'x');
  // 250 characters plus " copy" make exactly 255, which still fits; " copy 2" would make 257.
  for (copySide side : {copySide::local, copySide::server}) {
    auto names = copyNames(longName, false, true, copyLanguage::none, side);
    EXPECT_EQ(names[0], longName);
    for (std::size_t k = 1; k < names.size(); ++k) EXPECT_LE(names[k].size(), 255u);
    EXPECT_LT(names.size(), 1000u);
    EXPECT_EQ(copyNames("x?", true, false, copyLanguage::none, side), std::vector<std::string>{"x?"});
  }
}

}  // namespace
}  // namespace tarvolin
