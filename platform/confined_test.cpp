/*
 * Sets up real folders, files and links in a temporary folder and checks that nothing done through
 * a folder handle reaches past it. One test runs the same opens through openat2 and through the
 * walk, then tries lookups, creation and removal on the handle itself. The other moves files
 * between two handles and expects a taken name to be refused.
 */
#include "platform/confined.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/temp_folder.h"

namespace tarvolin::platform {
namespace {

namespace fs = std::filesystem;

using opener = std::function<result<descriptor>(int, std::string_view, int, mode_t)>;

// openat2 and the element-by-element walk refuse the same ways out.
TEST(ConfinedFolder, NoLinkAndNoWayOutBelowTheHandle) {
  testing::tempFolder dir;
  const std::string d = dir.path();
  fs::create_directories(d + "/root/sub");
  fs::create_directories(d + "/outside");
  std::ofstream(d + "/root/sub/file") << "inside";
  std::ofstream(d + "/outside/secret") << "outside";
  // One link stands in the middle of a path and the next as its last element, so both positions
  // get tried.
  fs::create_directory_symlink(d + "/outside", d + "/root/sub/to-outside");
  fs::create_symlink(d + "/outside/secret", d + "/root/file-link");
  auto root = confinedFolder::open(d + "/root");
  ASSERT_TRUE(root);

  const std::pair<const char*, opener> ways[] = {
      {"openat2", [](int f, std::string_view r, int fl, mode_t m) { return openBeneath(f, r, fl, m); }},
      {"walk", [](int f, std::string_view r, int fl, mode_t m) { return openBeneathByWalk(f, r, fl, m); }},
  };
  for (const auto& [name, open] : ways) {
    EXPECT_TRUE(open(root->fd(), "sub/file", O_RDONLY, 0)) << name;
    EXPECT_TRUE(open(root->fd(), "sub", O_RDONLY | O_DIRECTORY, 0)) << name;
    // The target exists and can be read, so a failure here comes from the link and not from a
    // missing file.
    auto viaLink = open(root->fd(), "sub/to-outside/secret", O_RDONLY, 0);
    EXPECT_FALSE(viaLink) << name;
    auto lastLink = open(root->fd(), "file-link", O_RDONLY, 0);
    EXPECT_FALSE(lastLink) << name;
    auto up = open(root->fd(), "../outside/secret", O_RDONLY, 0);
    ASSERT_FALSE(up) << name;
    EXPECT_TRUE(up.error().wrapsCondition(std::errc::cross_device_link))
        << name << ": " << up.error().message;
    // An absolute path must not restart at the system's root.
    EXPECT_FALSE(open(root->fd(), "/etc/passwd", O_RDONLY, 0)) << name;
    // O_EXCL fails on a name that is taken, so the file is unlinked after each pass; otherwise the
    // second way would find the first one's file.
    auto made = open(root->fd(), "sub/new", O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_TRUE(made) << name;
    ::unlink((d + "/root/sub/new").c_str());
  }

  // Lookups report a link as itself; changes below go through the handle.
  auto link = root->lookup("file-link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  EXPECT_FALSE(root->lookup("sub/to-outside/secret"));
  EXPECT_TRUE(root->makeFolder("sub/made", 0700));
  auto again = root->makeFolder("sub/made", 0700);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().wrapsCondition(std::errc::file_exists));
  EXPECT_FALSE(root->makeFolder("sub/to-outside/made", 0700));
  // A refusal alone is not enough: the folder must not have appeared behind the link either.
  EXPECT_FALSE(fs::exists(d + "/outside/made"));
  EXPECT_TRUE(root->remove("file-link", false));
  // The link is gone but its target stays, which shows that the removal did not follow it.
  EXPECT_TRUE(fs::exists(d + "/outside/secret"));
}

TEST(ConfinedFolder, MovesNeverReplace) {
  testing::tempFolder dir;
  const std::string d = dir.path();
  fs::create_directories(d + "/a");
  fs::create_directories(d + "/b");
  std::ofstream(d + "/a/x") << "a";
  std::ofstream(d + "/b/x") << "b";
  std::ofstream(d + "/a/y") << "y";
  auto a = confinedFolder::open(d + "/a");
  auto b = confinedFolder::open(d + "/b");
  ASSERT_TRUE(a && b);
  auto onto = moveNoReplace(*a, "x", *b, "x");
  ASSERT_FALSE(onto);
  EXPECT_TRUE(onto.error().wrapsCondition(std::errc::file_exists));
  EXPECT_TRUE(moveNoReplace(*a, "y", *b, "y"));
  EXPECT_TRUE(fs::exists(d + "/b/y"));
  // A destination with a slash is not a single name.
  EXPECT_FALSE(moveNoReplace(*a, "x", *b, "sub/x"));
}

}  // namespace
}  // namespace tarvolin::platform
