/*
 * Checks the path functions against fixed text and, for absolutePath, against the folder the test
 * really runs in.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvolin {
namespace {

TEST(Paths, CleanJoinBaseAndParent) {
  // One input serves both functions, but baseName gets it uncleaned: "/a/b/../c/./" cleans to
  // "/a/c" while its last name is ".".
  struct row {
    const char* in;
    const char* clean;
    const char* base;
  };
  const row rows[] = {
      {"", ".", "."},
      {"/", "/", "/"},
      {"//", "/", "/"},
      {"/..", "/", ".."},
      {"/a/b/../c/./", "/a/c", "."},
      {"/srv//site/", "/srv/site", "site"},
      {"a/../../b", "../b", "b"},
      {"/data/x/", "/data/x", "x"},
      {"12:30.log", "12:30.log", "12:30.log"},
      {"/../a", "/a", "a"},
      {"/a/..", "/", ".."},
      {"/a/./b", "/a/b", "b"},
      {".", ".", "."},
      {"..", "..", ".."},
      {"a/b", "a/b", "b"},
      {"a/./b", "a/b", "b"},
      {"/a/.../.b", "/a/.../.b", ".b"},
      {"/a/b/..", "/a", ".."},
      {"/a/b/", "/a/b", "b"},
  };
  for (const auto& r : rows) {
    // The input is added to the message so that a failure names its row.
    EXPECT_EQ(cleanPath(r.in), r.clean) << r.in;
    EXPECT_EQ(baseName(r.in), r.base) << r.in;
  }
  EXPECT_EQ(joinPath("/srv/site", "a.css"), "/srv/site/a.css");
  EXPECT_EQ(joinPath("/", "x"), "/x");
  // The joined text is "/a//../b"; the empty name is skipped and ".." removes "a".
  EXPECT_EQ(joinPath("/a/", "../b"), "/b");
  EXPECT_EQ(joinPath("", "x/"), "x");
  EXPECT_EQ(parentPath("/"), "/");
  EXPECT_EQ(parentPath("/home"), "/");
  EXPECT_EQ(parentPath("/home/me"), "/home");
  EXPECT_EQ(trimSpace("  \t a b \r\n"), "a b");
}

TEST(Paths, AbsolutePathUsesTheWorkingFolder) {
  // Read at run time, so the test passes from whatever folder it is started in.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolutePath("x/../y"), joinPath(cwd, "y"));
  EXPECT_EQ(absolutePath(""), cleanPath(cwd));
  EXPECT_EQ(absolutePath("/z/."), "/z");
  EXPECT_EQ(absolutePath("/../z//"), "/z");
}

}  // namespace
}  // namespace tarvolin
