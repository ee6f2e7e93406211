#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/shell_open.h"
#include "platform/spawn.h"
#include "platform/std_streams.h"
#include "tests/temp_folder.h"

namespace tarvolin::platform {
namespace {

namespace fs = std::filesystem;

struct scratch {
  testing::tempFolder dir{"tarvolin-platform-"};
  std::string path = dir.path();
};

TEST(Platform, CleanPath) {
  struct row {
    const char* in;
    const char* out;
  };
  const row rows[] = {
      {"/", "/"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/12:30.log", "/12:30.log"},
  };
  for (const auto& r : rows) EXPECT_EQ(cleanPath(r.in), r.out) << r.in;
}

TEST(Platform, AbsolutePathUsesTheWorkingFolder) {
  auto cwd = fs::current_path().string();
  EXPECT_EQ(absolutePath("x/../y"), cwd + "/y");
  EXPECT_EQ(absolutePath("/z/."), "/z");
}

TEST(Platform, MakeFoldersCreatesParentsWithTheMode) {
  scratch s;
  const std::string deep = s.path + "/a/b/c";
  ASSERT_TRUE(makeFolders(deep, 0700));
  for (const std::string& p : {s.path + "/a", s.path + "/a/b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(makeFolders(deep, 0700));  // already there
  std::ofstream(s.path + "/file") << "x";
  EXPECT_FALSE(makeFolders(s.path + "/file", 0700));
  auto under = makeFolders(s.path + "/file/sub", 0700);
  ASSERT_FALSE(under);
  EXPECT_TRUE(under.error().wrapsCondition(std::errc::not_a_directory)) << under.error().message;
}

TEST(Platform, ConfigurationFolderFromTheEnvironment) {
  struct row {
    const char* xdg;
    const char* home;
    std::optional<std::string> folder;
  };
  const row rows[] = {
      {"/x/conf", "/h", "/x/conf"},     {nullptr, "/h", "/h/.config"},    {"", "/h", "/h/.config"},
      {"relative", "/h", std::nullopt}, {nullptr, nullptr, std::nullopt},
  };
  std::string oldXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& r : rows) {
    r.xdg ? ::setenv("XDG_CONFIG_HOME", r.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    r.home ? ::setenv("HOME", r.home, 1) : ::unsetenv("HOME");
    auto got = userConfigFolder();
    EXPECT_EQ(got.has_value(), r.folder.has_value()) << (r.xdg ? r.xdg : "(unset)");
    if (got && r.folder) {
      EXPECT_EQ(*got, *r.folder);
    }
  }
  oldXdg.empty() ? ::unsetenv("XDG_CONFIG_HOME") : ::setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  oldHome.empty() ? ::unsetenv("HOME") : ::setenv("HOME", oldHome.c_str(), 1);
}

TEST(Platform, FindProgramSearchesAbsoluteFoldersInOrder) {
  std::set<std::string> present = {"/b/tool", "/c/tool", "./tool", "rel/tool"};
  auto exists = [&](const std::string& p) { return present.count(p) > 0; };
  EXPECT_EQ(findProgram("tool", "/a:/b:/c", exists), "/b/tool");
  EXPECT_EQ(findProgram("tool", ":.:rel:/c/", exists), "/c/tool");
  EXPECT_EQ(findProgram("tool", "/a", exists), "");
  EXPECT_EQ(findProgram("b/tool", "/", exists), "");
  EXPECT_EQ(findProgram("", "/b", exists), "");
  // The real file test wants an executable regular file.
  scratch s;
  std::ofstream(s.path + "/plain") << "#!/bin/sh\n";
  EXPECT_EQ(findProgram("plain", s.path), "");
  fs::permissions(s.path + "/plain", fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(findProgram("plain", s.path), s.path + "/plain");
  fs::create_directory(s.path + "/folder");
  EXPECT_EQ(findProgram("folder", s.path), "");
}

TEST(Platform, StartedProgramsGetArgumentsAndGiveTheirStatus) {
  scratch s;
  const std::string out = s.path + "/out";
  auto pid =
      startProgram("/bin/sh", {"-c", "printf '%s|' \"$@\" > " + out + "; exit 7", "sh", "a b", "", "-c"});
  ASSERT_TRUE(pid);
  EXPECT_EQ(waitProgram(*pid), 7);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "a b||-c|");

  auto missing = startProgram(s.path + "/nothing", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().wrapsCondition(std::errc::no_such_file_or_directory));

  // A wait with a budget leaves a running program alone.
  auto sleeper = startProgram("/bin/sleep", {"5"});
  ASSERT_TRUE(sleeper);
  EXPECT_EQ(waitProgram(*sleeper, {}, std::chrono::milliseconds(20)), std::nullopt);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(waitProgram(*sleeper, stop.get_token()), std::nullopt);
  ::kill(*sleeper, SIGKILL);
  EXPECT_EQ(waitProgram(*sleeper), 128 + SIGKILL);
}

TEST(Platform, ShellOpenRefusesOptionLikeTargetsAndNeedsXdgOpen) {
  for (const std::string& t :
       {std::string("--help"), std::string("-x"), std::string(), std::string("a\0b", 3)})
    EXPECT_FALSE(shellOpen(t)) << t;
  scratch s;
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", s.path.c_str(), 1);
  auto missing = shellOpen("/tmp");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "xdg-open was not found");
}

TEST(Platform, PrivateFiles) {
  scratch s;
  const std::string f = s.path + "/p";
  ASSERT_TRUE(writeNewPrivateFile(f, "hello"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(writeNewPrivateFile(f, "again"));  // never replaces
  // Nor does it write through a link.
  fs::create_symlink(s.path + "/target", s.path + "/link");
  EXPECT_FALSE(writeNewPrivateFile(s.path + "/link", "x"));
  EXPECT_FALSE(fs::exists(s.path + "/target"));

  ASSERT_TRUE(appendPrivate(s.path + "/log", "one\n"));
  ASSERT_TRUE(appendPrivate(s.path + "/log", "two\n"));
  std::ifstream in(s.path + "/log");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "one\ntwo\n");
  ASSERT_EQ(::stat((s.path + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(stderrPresent());
}

}  // namespace
}  // namespace tarvolin::platform
