#include "net/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "net/split.h"

using namespace tarvolin;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(Descriptor, ClosesOnceOnEveryWayOut) {
  int raw = -1;
  {
    auto opened = openFile("/dev/null", O_RDONLY);
    ASSERT_TRUE(opened) << opened.error().message;
    raw = opened->get();
    EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC) << "every descriptor is close-on-exec";
    descriptor moved = std::move(*opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(moved.get(), raw);
    descriptor other;
    other = std::move(moved);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  // Released, it is the caller's to close.
  descriptor d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int kept = d.release();
  d.reset();
  EXPECT_TRUE(isOpen(kept));
  descriptor again(kept);
  EXPECT_TRUE(again.close("/dev/null"));
  EXPECT_FALSE(again);
  EXPECT_FALSE(isOpen(kept));

  auto missing = openFile("/nonexistent/tarvolin", O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().wrapsCondition(std::errc::no_such_file_or_directory));
  EXPECT_EQ(missing.error().message.rfind("open /nonexistent/tarvolin: ", 0), 0u) << missing.error().message;
}

TEST(Descriptor, WritesWholeAndReadsUpToTheLimit) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  descriptor reader(fds[0]), writer(fds[1]);
  ASSERT_TRUE(writeAllTo(writer.get(), "0123456789", "pipe"));
  writer.reset();
  auto some = readUpTo(reader.get(), 4, "pipe");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, "0123");
  auto rest = readUpTo(reader.get(), 100, "pipe");
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "456789");
  auto bad = writeAllTo(reader.get(), "x", "the read end");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("write the read end: ", 0), 0u) << bad.error().message;
}

TEST(Descriptor, FolderNamesComeFromTheTopAndLeaveTheFolderOpen) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tarvolin-names-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  for (const char* name : {"a.txt", "b:c", ".hidden"})
    ASSERT_TRUE(writeAllTo(openFile((dir / name).string(), O_WRONLY | O_CREAT, 0600)->get(), "x", name));
  auto folder = openFile(dir.string(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder) << folder.error().message;
  const std::vector<std::string> want = {".hidden", "a.txt", "b:c", "sub"};
  // Twice through one descriptor: the second read starts from the top again.
  for (int round = 0; round < 2; ++round) {
    auto names = readFolderNames(folder->get(), "the test folder");
    ASSERT_TRUE(names) << names.error().message;
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, want) << round;
  }
  EXPECT_TRUE(isOpen(folder->get()));

  auto file = openFile((dir / "a.txt").string(), O_RDONLY);
  ASSERT_TRUE(file);
  auto notFolder = readFolderNames(file->get(), "a.txt");
  ASSERT_FALSE(notFolder);
  EXPECT_TRUE(notFolder.error().wrapsCondition(std::errc::not_a_directory)) << notFolder.error().message;
  EXPECT_EQ(notFolder.error().message.rfind("read a.txt: ", 0), 0u) << notFolder.error().message;
  EXPECT_TRUE(isOpen(file->get()));
  fs::remove_all(dir);
}

TEST(SplitText, KeepsEmptyPieces) {
  using pieces = std::vector<std::string_view>;
  struct row {
    std::string_view text;
    char sep;
    pieces want;
  };
  const row rows[] = {
      {"", ':', {""}},
      {"a", ':', {"a"}},
      {"a::b", ':', {"a", "", "b"}},
      {":a:", ':', {"", "a", ""}},
      {"/srv/x", '/', {"", "srv", "x"}},
      {"|||2121|", '|', {"", "", "", "2121", ""}},
  };
  for (const auto& r : rows) EXPECT_EQ(splitText(r.text, r.sep), r.want) << r.text;
}

TEST(SplitWords, RunsOfBlanksSeparateAndNoWordIsEmpty) {
  using pieces = std::vector<std::string_view>;
  struct row {
    std::string_view text;
    pieces want;
  };
  const row rows[] = {
      {"", {}},
      {" \t\r\v\f", {}},
      {"host ssh-ed25519 AAAA", {"host", "ssh-ed25519", "AAAA"}},
      {"\t a \t\tb\r", {"a", "b"}},
      // A line feed is not a blank: callers split lines first.
      {"a\nb c", {"a\nb", "c"}},
  };
  for (const auto& r : rows) EXPECT_EQ(splitWords(r.text), r.want) << r.text;
}

}  // namespace
