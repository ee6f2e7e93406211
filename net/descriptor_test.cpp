/*
 * Exercises the descriptor owner and the file functions against real kernel objects: /dev/null, a
 * pipe, and files and folders under the temporary directory. The tests check results and error
 * texts, and also what is left behind: which descriptors are still open and which bytes are still
 * unread. The last two tests cover text splitting with tables of inputs and expected pieces.
 */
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

// F_GETFD fails on a number that is not open. Numbers are reused, so a check for closed has to
// come before anything else opens a descriptor.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(Descriptor, ClosesOnceOnEveryWayOut) {
  int raw = -1;
  {
    // The number passes through three owners in this block; only the last still holds it at the
    // end, so the destructors close it once.
    auto opened = openFile("/dev/null", O_RDONLY);
    ASSERT_TRUE(opened) << opened.error().message;
    raw = opened->get();
    EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC) << "every descriptor is close-on-exec";
    descriptor moved = std::move(*opened);
    // The result still has a value here, but the descriptor inside it was emptied by the move.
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
  // Resetting after a release has nothing to close, so the number in `kept` stays open.
  d.reset();
  EXPECT_TRUE(isOpen(kept));
  descriptor again(kept);
  EXPECT_TRUE(again.close("/dev/null"));
  EXPECT_FALSE(again);
  EXPECT_FALSE(isOpen(kept));

  auto missing = openFile("/nonexistent/tarvolin", O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().wrapsCondition(std::errc::no_such_file_or_directory));
  // rfind with position 0 matches only at the start, which leaves the system's own wording after
  // the prefix unchecked.
  EXPECT_EQ(missing.error().message.rfind("open /nonexistent/tarvolin: ", 0), 0u) << missing.error().message;
}

TEST(Descriptor, WritesWholeAndReadsUpToTheLimit) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  descriptor reader(fds[0]), writer(fds[1]);
  // Ten bytes fit in the pipe's buffer, so this write finishes although nobody is reading yet.
  ASSERT_TRUE(writeAllTo(writer.get(), "0123456789", "pipe"));
  // Without closing the write end, the second read below would wait for more after its 6 bytes
  // instead of seeing the end.
  writer.reset();
  auto some = readUpTo(reader.get(), 4, "pipe");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, "0123");
  auto rest = readUpTo(reader.get(), 100, "pipe");
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "456789");
  // The read end is not open for writing, so write(2) fails at once.
  auto bad = writeAllTo(reader.get(), "x", "the read end");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("write the read end: ", 0), 0u) << bad.error().message;
}

TEST(Descriptor, AppendsWhatItReadsUpToTheLimitAndKeepsItOnAFailure) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("tarvolin-append-" + std::to_string(::getpid()));
  // Longer than the room the string grows by, with no two 64 KiB blocks
  // alike, so a block read twice or left out shows.
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ',';
  // The temporary that owns the descriptor lives until the end of the full expression: open during
  // the write, closed before the file is read back.
  ASSERT_TRUE(
      writeAllTo(openFile(file.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600)->get(), content, "file"));
  struct appendCase {
    std::string before;
    std::size_t reserve;
    std::size_t limit;
    std::size_t wanted;  // bytes of the file that end up after `before`
  };
  // The rows cover growth from empty, a limit inside the file, room reserved up front, a reserve
  // too small to use, and a limit of zero. A limit one past the file's size leaves a byte to ask
  // for after the content, so the loop ends by seeing the end of the file.
  for (const appendCase& c :
       std::vector<appendCase>{{"", 0, content.size() + 1, content.size()},
                               {"kept:", 0, 100000, 100000},
                               {"", content.size() + 1, content.size() + 1, content.size()},
                               {"x", 10, 70000, 70000},
                               {"", 0, 0, 0}}) {
    auto in = openFile(file.string(), O_RDONLY);
    ASSERT_TRUE(in);
    std::string out = c.before;
    out.reserve(c.reserve);
    ASSERT_TRUE(readAppend(in->get(), out, c.limit, "file"));
    EXPECT_EQ(out, c.before + content.substr(0, c.wanted)) << c.before << " " << c.limit;
    // What was not asked for is still there to read.
    auto rest = readUpTo(in->get(), content.size(), "file");
    ASSERT_TRUE(rest);
    // The file offset shows how much was consumed: after a limit of 100000, the rest has to begin
    // at byte 100000.
    EXPECT_EQ(*rest, content.substr(c.wanted));
  }
  auto writeOnly = openFile(file.string(), O_WRONLY);
  std::string out = "earlier";
  auto bad = readAppend(writeOnly->get(), out, 10, "the write end");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("read the write end: ", 0), 0u) << bad.error().message;
  // The failed read happens after the string was given more room, so this also shows that its size
  // went back to 7.
  EXPECT_EQ(out, "earlier");
  fs::remove(file);
}

TEST(Descriptor, FolderNamesComeFromTheTopAndLeaveTheFolderOpen) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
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
    // The folder's own order is not predictable, so the names are sorted before comparing; '.'
    // sorts before the letters.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, want) << round;
  }
  EXPECT_TRUE(isOpen(folder->get()));

  auto file = openFile((dir / "a.txt").string(), O_RDONLY);
  ASSERT_TRUE(file);
  // Duplicating a plain file's descriptor works; it is opening a folder stream on it that fails.
  auto notFolder = readFolderNames(file->get(), "a.txt");
  ASSERT_FALSE(notFolder);
  EXPECT_TRUE(notFolder.error().wrapsCondition(std::errc::not_a_directory)) << notFolder.error().message;
  EXPECT_EQ(notFolder.error().message.rfind("read a.txt: ", 0), 0u) << notFolder.error().message;
  // Only the duplicate is closed on that failure, not the caller's descriptor.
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
  // A text with n separators gives n + 1 pieces: the four bars in the last row make five, and
  // empty text gives one empty piece.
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
  // Blanks at either end add no word, and a carriage return counts as a blank, so one left at the
  // end of a line disappears.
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
