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
  for (const auto& r : rows)
    EXPECT_EQ(copyName(r.name, r.file, r.n, r.naming), r.want) << r.name << " " << r.n;
}

TEST(CopyNames, OwnNameFirstThenOnlyPortableInventions) {
  auto names = copyNames("notes.txt", true, true, "");
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "notes.txt");
  EXPECT_EQ(names[1], "notes copy.txt");
  EXPECT_EQ(names[2], "notes copy 2.txt");
  EXPECT_EQ(names.back(), "notes copy 999.txt");

  // This computer holds "a:b", so it may keep its own name; no copy name with
  // a colon is ever invented.
  names = copyNames("a:b", true, true, "");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "a:b");

  // A name near the limit loses the longer inventions.
  const std::string longName(250, 'x');
  names = copyNames(longName, false, true, "");
  EXPECT_EQ(names[0], longName);
  for (std::size_t k = 1; k < names.size(); ++k) EXPECT_LE(names[k].size(), 255u);
  EXPECT_LT(names.size(), 1000u);

  EXPECT_EQ(copyNames("x?", true, false, ""), std::vector<std::string>{"x?"});
}

}  // namespace
}  // namespace tarvolin
