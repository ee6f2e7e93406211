// The wire against OpenSSH's own sftp-server, started directly over pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "sftp/pipe_server_test_support.h"
#include "sftp/wire.h"
#include "tests/temp_folder.h"

namespace tarvolin::sftp {
namespace {

namespace fs = std::filesystem;

// Runs the wire against a real server process on a temporary folder. The tests work on that folder
// from two sides, with requests through `w` and directly through the file system, so what the
// server reports is compared with what is really on disk.
class SftpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp at once and the test body does not run, but TearDown still does, so
    // `w.stop()` has to cope with a server that was never started.
    if (!sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
    startServer({});
  }
  // (Re)starts sftp-server with `args`, such as -P to deny single requests.
  void startServer(std::vector<std::string> args) {
    pipeServerOptions o;
    o.args = std::move(args);
    // The limits are handed over at start, so a test that changes `lim` must do it before calling
    // startServer.
    o.lim = lim;
    w.start(o);
  }
  void TearDown() override { w.stop(); }
  void file(const fs::path& p, std::size_t size) {
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before the next request looks at them.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }
  // Needs a listing whose entries are present. Looking up a name that is not in the map with []
  // yields a default entry, so a missing file shows up as wrong values, not as a crash.
  std::map<std::string, entry> byName(const listing& l) {
    std::map<std::string, entry> m;
    for (const auto& e : *l.entries) m[e.name] = e;
    return m;
  }

  limits lim;
  testing::tempFolder dir;
  // Order matters in these members: `root` is initialized from `dir`, and `w`, declared last, is
  // destroyed before the folder is removed.
  fs::path root = dir.path();
  pipeServer w;
};

TEST_F(SftpServer, OffersTheOpenSSHExtensions) {
  EXPECT_TRUE(w->hardlink);
  EXPECT_TRUE(w->atomicRename);
  // INIT and VERSION carry no request id, so the flags above were learned without spending one.
  EXPECT_EQ(w->next, 0u);
}

// One long sequence in which every step uses the files left by the steps before it.
TEST_F(SftpServer, SingleRequestsCreateReadRenameAndRemove) {
  std::string dir = (root / "d").string();
  ASSERT_TRUE(w->mkdir(dir).has_value());
  auto made = w->stat(dir);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->kind(), itemKind::folder);

  std::string f = dir + "/new.txt";
  // The mode carries the regular-file type bit along with the permissions 0750.
  auto h = w->open(f, openWrite | openCreate | openExclusive, 0100750);
  ASSERT_TRUE(h.has_value()) << h.error().message;
  // A raw WRITE request holds the handle, the offset 0 and the data, in that order, and is
  // answered by a STATUS.
  auto written = w->call(WRITE, STATUS, [&](fields& b) { b.blob(*h).u64(0).blob("hello"); });
  ASSERT_TRUE(written.has_value());
  ASSERT_TRUE(w->closeHandle(*h).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // 0777 without 0750 leaves 0027, the group's write bit and all bits of others; none of them may
  // be set.
  EXPECT_EQ(st.st_mode & 0777 & ~0750u, 0u);  // never more than asked (the umask may take bits)

  // Creating it again must fail: the name exists.
  EXPECT_TRUE(statusOf(w->open(f, openWrite | openCreate | openExclusive).error()).has_value());

  auto r = w->open(f, openRead);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*w->read(*r, 0), "hello");
  // Reading at offset 5 of a five-byte file succeeds with no data, so callers see the end as an
  // empty string and not as an error.
  EXPECT_EQ(*w->read(*r, 5), "");  // end of file
  auto fa = w->fstat(*r);
  ASSERT_TRUE(fa.has_value());
  EXPECT_EQ(fa->size, 5u);
  ASSERT_TRUE(w->closeHandle(*r).has_value());

  ASSERT_TRUE(w->setstat(f, 04755).has_value());
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // set-id bits never leave the engine

  ASSERT_TRUE(w->publish(f, dir + "/linked.txt").has_value());
  EXPECT_TRUE(statusOf(w->publish(f, dir + "/linked.txt").error()).has_value());  // never replaces
  ASSERT_TRUE(w->rename(dir + "/linked.txt", dir + "/moved.txt").has_value());
  // Nine bytes against the five of "hello": the size tells afterwards which of the two files is
  // left under the name `f`.
  file(dir + "/other.txt", 9);
  ASSERT_TRUE(w->replace(dir + "/other.txt", f).has_value());
  EXPECT_FALSE(fs::exists(dir + "/other.txt"));
  EXPECT_EQ(fs::file_size(f), 9u);
  EXPECT_EQ(statusOf(w->stat(dir + "/other.txt").error()), statusNoSuchFile);
  ASSERT_TRUE(w->remove(dir + "/moved.txt").has_value());
  ASSERT_TRUE(w->remove(f).has_value());
  // A folder must be empty to be removed, so this has to come last, and its success also shows
  // that no stray file was left behind.
  ASSERT_TRUE(w->rmdir(dir).has_value());
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SftpServer, CopiesOnTheServerInRangesAndSetsModeAndTimes) {
  ASSERT_EQ(w->copyData, "copy-data");
  std::string data;
  // The pattern repeats every 23 bytes, which does not divide the range size, so a range copied to
  // the wrong offset would change the content.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>('a' + i % 23));
  std::ofstream((root / "src.bin").string(), std::ios::binary) << data;
  auto from = w->open((root / "src.bin").string(), openRead);
  ASSERT_TRUE(from.has_value());
  auto to = w->open((root / "dst.bin").string(), openWrite | openCreate | openExclusive, 0600);
  ASSERT_TRUE(to.has_value());
  const std::uint64_t range = 131072;
  // 300000 bytes take three requests: two of 131072 and a last one of 37856. The minimum below
  // keeps the last from reaching past the end.
  for (std::uint64_t at = 0; at < data.size(); at += range) {
    auto ok = w->copyRange(*from, at, std::min<std::uint64_t>(range, data.size() - at), *to, at);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
  }
  // The two times differ on purpose, so that swapping them would fail the modification time check
  // below.
  ASSERT_TRUE(w->fsetstatTimes(*to, 0100640, 1700000000, 1000000000).has_value());
  ASSERT_TRUE(w->closeHandle(*to).has_value());
  std::ifstream in((root / "dst.bin").string(), std::ios::binary);
  std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(copied == data) << copied.size();
  struct stat st {};
  ASSERT_EQ(::stat((root / "dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1000000000);

  // Without a time, only the mode changes.
  auto again = w->open((root / "dst.bin").string(), openWrite);
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(w->fsetstatTimes(*again, 0600, 0, 0).has_value());
  ASSERT_EQ(::stat((root / "dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Zero times leave the earlier value in place; they do not set the file to 1970.
  EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(SftpServer, ACopyTheServerDeniesIsNotOfferedAndNeverAsked) {
  startServer({"-P", "copy-data"});
  EXPECT_TRUE(w->copyData.empty());
  EXPECT_TRUE(w->hardlink);
  std::ofstream((root / "src.bin").string(), std::ios::binary) << "abc";
  auto from = w->open((root / "src.bin").string(), openRead);
  auto to = w->open((root / "dst.bin").string(), openWrite | openCreate | openExclusive, 0600);
  ASSERT_TRUE(from.has_value() && to.has_value());
  // The counter is noted here because an unchanged value after the call proves that the refusal
  // was made locally. It has the same status a server would send, so callers need to handle only
  // one case.
  const std::uint32_t sent = w->next;
  EXPECT_EQ(statusOf(w->copyRange(*from, 0, 0, *to, 0).error()), statusUnsupported);
  EXPECT_EQ(w->next, sent);
  EXPECT_EQ(fs::file_size(root / "dst.bin"), 0u);
}

TEST_F(SftpServer, ListsLinksOfEveryKind) {
  fs::create_directories(root / "folder");
  file(root / "data.bin", 321);
  fs::create_symlink(root / "folder", root / "to-folder");
  fs::create_symlink(root / "data.bin", root / "to-file");
  // A relative target, which has to be resolved from the link's own folder; it is also a link to a
  // link.
  fs::create_symlink("to-file", root / "chain");
  fs::create_symlink(root / "missing", root / "dangling");
  fs::create_symlink(root / "loop-b", root / "loop-a");
  fs::create_symlink(root / "loop-a", root / "loop-b");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root / "fifo", root / "to-fifo");
  file(root / "Beta", 1);
  file(root / "alpha", 2);

  auto l = w->list(root.string());
  ASSERT_TRUE(l.has_value()) << l.error().message;
  // The temporary folder may itself lie behind a link, so the expected paths are canonical, like
  // those the server gives.
  EXPECT_EQ(l->path, fs::canonical(root).string());
  EXPECT_EQ(l->parent, fs::canonical(root).parent_path().string());
  // Copied before followLinks, which changes the listing in place: until then a link is an entry
  // of kind `other` without its link flag.
  auto before = byName(*l);
  EXPECT_EQ(before["to-folder"].kind, itemKind::other);
  EXPECT_FALSE(before["to-folder"].link);
  // A single stat describes the link itself, not what it points to.
  auto linkItself = w->stat((root / "to-folder").string());
  ASSERT_TRUE(linkItself.has_value());
  EXPECT_EQ(linkItself->kind(), itemKind::other);
  EXPECT_TRUE(linkItself->isLink());
  ASSERT_TRUE(w->followLinks(*l).has_value());

  std::vector<std::string> order;
  for (const auto& e : *l->entries) order.push_back(e.name);
  // Folders come first, and a link to a folder moves up among them once followed. Within each
  // group capitals sort before small letters, hence "Beta" before "alpha".
  EXPECT_EQ(order, (std::vector<std::string>{"folder", "to-folder", "Beta", "alpha", "chain", "dangling",
                                             "data.bin", "fifo", "loop-a", "loop-b", "to-fifo", "to-file"}));
  auto m = byName(*l);
  std::string data = fs::canonical(root / "data.bin").string();
  EXPECT_EQ(m["to-folder"].kind, itemKind::folder);
  EXPECT_TRUE(m["to-folder"].link);
  EXPECT_EQ(m["to-folder"].size, 0u);
  EXPECT_FALSE(m["to-folder"].sizeKnown);
  EXPECT_EQ(m["to-file"].kind, itemKind::file);
  EXPECT_EQ(m["to-file"].target, data);
  EXPECT_EQ(m["to-file"].size, 321u);
  // The target is the end of the chain, not the next link in it.
  EXPECT_EQ(m["chain"].target, data);
  EXPECT_EQ(m["dangling"].linkIssue, "broken");
  EXPECT_EQ(m["dangling"].kind, itemKind::other);
  // Only two things are fixed for a loop: some issue is given, and it is not the one for exceeding
  // the link limit.
  EXPECT_NE(m["loop-a"].linkIssue, "");
  EXPECT_NE(m["loop-a"].linkIssue, "limit");
  EXPECT_EQ(m["to-fifo"].linkIssue, "unresolved");
  EXPECT_EQ(m["fifo"].kind, itemKind::other);
  EXPECT_FALSE(m["fifo"].link);
  fs::permissions(root / "alpha", fs::perms(04751));
  auto again = w->list(root.string());
  ASSERT_TRUE(again.has_value());
  // A listing reports the set-id bit as it is on disk, though setstat strips it when writing.
  EXPECT_EQ(byName(*again)["alpha"].mode, 04751u);
  EXPECT_FALSE(m["to-file"].mode.has_value());
}

TEST_F(SftpServer, FollowsAtMostTheLinkLimitAndSkipsUnrepresentableNames) {
  file(root / "target", 5);
  // One link more than is followed. Padding the numbers to four digits makes name order equal
  // number order, so l0000 to l0999 are the 1000 followed and l1000 is the one left over.
  for (int i = 0; i < 1001; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "l%04d", i);
    fs::create_symlink(root / "target", root / name);
  }
  // The byte 0xFF occurs in no UTF-8 text, so this name cannot be represented; a backslash is an
  // ordinary character in a name.
  file(root / "bad\xff", 1);
  file(root / "good\\name", 1);

  auto l = w->list(root.string());
  ASSERT_TRUE(l.has_value()) << l.error().message;
  ASSERT_TRUE(w->followLinks(*l).has_value());
  auto m = byName(*l);
  EXPECT_EQ(m.count("bad\xff"), 0u);
  EXPECT_EQ(m.count("good\\name"), 1u);
  EXPECT_EQ(m["l0999"].kind, itemKind::file);
  EXPECT_EQ(m["l0999"].linkIssue, "");
  EXPECT_EQ(m["l1000"].linkIssue, "limit");
  EXPECT_EQ(m["l1000"].kind, itemKind::other);
  EXPECT_TRUE(m["l1000"].link);
  // 1001 links, "target" and the name with the backslash; the unrepresentable name is left out
  // without a placeholder.
  EXPECT_EQ(l->entries->size(), 1001u + 2u);

  auto strict = w->list(root.string(), true);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().message, "directory contains an unrepresentable name");
  // The failed strict listing drained its replies: the session still works.
  EXPECT_TRUE(w->stat(root.string()).has_value());
}

TEST_F(SftpServer, MissingFolderAndEmptyFolder) {
  auto missing = w->list((root / "nope").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(statusOf(missing.error()), statusNoSuchFile);

  fs::create_directories(root / "empty");
  auto l = w->list((root / "empty").string());
  ASSERT_TRUE(l.has_value());
  // An empty folder gives a list that is present and has no entries, which is different from
  // having no list.
  ASSERT_TRUE(l->entries.has_value());
  EXPECT_TRUE(l->entries->empty());
  EXPECT_EQ(l->parent, fs::canonical(root).string());
}

}  // namespace
}  // namespace tarvolin::sftp
