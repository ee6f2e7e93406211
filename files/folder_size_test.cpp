/*
 * Tests the folder size walk on trees held in memory, the request check on single changed fields,
 * and the local reader on a real temporary folder. The table test builds a new tree for each row,
 * runs measureTree over it and compares each count with the expected answer. The other tests cover
 * what a table of counts cannot show: failures, stops, refused requests and links on disk.
 */
#include "files/folder_size.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "core/problem_codes.h"
#include "files/fake_tree_test_support.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// Sizes in the table's trees.
struct sizeTree : testing::fakeTree {
  // Hides the base method to put the size ahead of the link flag, since the rows give sizes often
  // and a link once.
  void add(const std::string& parent, const std::string& name, const std::string& kind,
           std::optional<std::uint64_t> size = {}, bool link = false) {
    fakeTree::add(parent, name, kind, link, size);
  }
};

// build fills an empty tree whose root is "/r", and what names the row when a check fails.
struct sizeCase {
  const char* what;
  std::function<void(sizeTree&)> build;
  std::size_t maxItems;
  folderSize want;
};

// truncated follows from the reason: the walk sets both together, so a row gives only the reason.
folderSize counts(std::uint64_t bytes, std::int64_t files, std::int64_t folders, std::int64_t skipped,
                  std::string reason = "", std::int64_t unknown = 0) {
  folderSize s;
  s.bytes = bytes;
  s.files = files;
  s.folders = folders;
  s.skipped = skipped;
  s.truncated = !reason.empty();
  s.reason = std::move(reason);
  s.unknownSizes = unknown;
  return s;
}

// The rows differ in tree and item limit; a limit of 100 is never reached by the trees that use
// it.
TEST(FolderSize, CountsEachItemOnceAndStopsAtTheItemLimit) {
  const sizeCase cases[] = {
      {"files, a subfolder and a link",
       [](sizeTree& t) {
         t.folder("/r");
         // Each size fills its own decimal digit, so the sum 4321 shows at once which file was
         // missed or counted twice.
         t.add("/r", "a", "file", 1);
         t.add("/r", "b", "file", 20);
         t.add("/r", "c", "file", 300);
         t.add("/r", "sub", "folder");
         t.add("/r/sub", "d", "file", 4000);
         // Its kind is folder, but as a link it goes to skipped and is not entered.
         t.add("/r", "link", "folder", std::nullopt, true);
       },
       100, counts(4321, 4, 1, 1)},
      {"sizes the listing did not give",
       [](sizeTree& t) {
         t.folder("/r");
         // Without a size the file counts in files and unknownSizes, and the 5 bytes come from b
         // alone.
         t.add("/r", "a", "file");
         t.add("/r", "b", "file", 5);
       },
       100, counts(5, 2, 0, 0, "", 1)},
      // A failed subfolder counts in folders and once more in skipped.
      {"an unreadable subfolder",
       [](sizeTree& t) {
         t.folder("/r");
         t.add("/r", "closed", "folder");
         // Removes the listing but leaves the entry in "/r", so the walk meets the folder and then
         // fails to read it. The second skip of this row is the special item.
         t.folders.erase("/r/closed");
         t.add("/r", "special", "other");
       },
       100, counts(0, 0, 1, 2)},
      {"exactly the items allowed",
       [](sizeTree& t) {
         // The folder and its two files make three items, exactly the limit, so the answer must
         // not be truncated.
         t.folder("/r");
         t.add("/r", "sub", "folder");
         t.add("/r/sub", "a", "file", 1);
         t.add("/r/sub", "b", "file", 1);
       },
       3, counts(2, 2, 1, 0)},
      {"one item more",
       [](sizeTree& t) {
         t.folder("/r");
         t.add("/r", "sub", "folder");
         t.add("/r/sub", "a", "file", 1);
         t.add("/r/sub", "b", "file", 1);
         // The fourth item: the walk ends before counting it, which leaves 2 files and 1 folder.
         t.add("/r/sub", "c", "file", 1);
       },
       3, counts(2, 2, 1, 0, "items")},
      {"a folder met twice is counted once",
       [](sizeTree& t) {
         t.folder("/r");
         t.add("/r", "a", "file", 7);
         t.add("/r", "again", "folder");
         // The copied listing still reports the path "/r", which was visited already. If the walk
         // compared the asked paths instead, a would count twice and give 14 bytes and 2 folders.
         t.folders["/r/again"] = t.folders["/r"];
       },
       100, counts(7, 1, 1, 0)},
  };
  for (const auto& c : cases) {
    sizeTree t;
    c.build(t);
    folderSizeLimits lim;
    lim.maxItems = c.maxItems;
    searchOperation op;
    auto got = measureTree(context(), "/r", op, t.lister(), {}, lim);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->bytes, c.want.bytes) << c.what;
    EXPECT_EQ(got->files, c.want.files) << c.what;
    EXPECT_EQ(got->folders, c.want.folders) << c.what;
    EXPECT_EQ(got->skipped, c.want.skipped) << c.what;
    EXPECT_EQ(got->truncated, c.want.truncated) << c.what;
    EXPECT_EQ(got->reason, c.want.reason) << c.what;
    EXPECT_EQ(got->unknownSizes, c.want.unknownSizes) << c.what;
    // An item goes to exactly one of the three counts, so a walk cut off at the limit adds up to
    // it: 2 + 1 + 0 = 3. A failed subfolder would break this sum, and no truncated row has one.
    if (c.want.reason == "items") {
      EXPECT_EQ(got->files + got->folders + got->skipped, static_cast<std::int64_t>(c.maxItems)) << c.what;
    }
  }
}

// Covers the ways a walk can end early: a root that cannot be read, a fatal subfolder, a stop and
// a time limit.
TEST(FolderSize, TheMeasuredFolderFailsAndAStopAnswersWhatWasCounted) {
  sizeTree t;
  searchOperation op;
  // The tree is still empty, so reading the root itself fails.
  auto missing = measureTree(context(), "/r", op, t.lister());
  ASSERT_FALSE(missing.has_value());
  t.folder("/r");
  t.add("/r", "a", "file", 3);
  t.add("/r", "gone", "folder");
  t.folders.erase("/r/gone");
  // The root is readable by now, so the fatal test can only be asked about "/r/gone".
  auto fatal = measureTree(context(), "/r", op, t.lister(), [](const problem&) { return true; });
  ASSERT_FALSE(fatal.has_value()) << "a fatal subfolder listing ends the measurement";

  context stopped;
  // Cancelled before the call: the walk looks at the context before its first read, so not even
  // the file in "/r" is counted.
  stopped.cancel();
  auto early = measureTree(stopped, "/r", op, t.lister());
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->truncated);
  EXPECT_EQ(early->reason, "stopped");
  EXPECT_EQ(early->files, 0);
  // A child context with no time left must answer "time", which tells the limit apart from a stop.
  auto late = measureTree(context().child(std::chrono::milliseconds(0)), "/r", op, t.lister());
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->reason, "time");
}

// Starts from one good request and changes a single field at a time, so that each refusal has one
// cause.
TEST(FolderSize, RequestsNameOneFolderBelowAListedOne) {
  folderSizeRequest good;
  good.sizeId = "size-1";
  good.side = "local";
  // The trailing "/./" shows that the path is cleaned before the name is added.
  good.path = "/home/a/./";
  good.name = "docs";
  auto local = checkFolderSize(good);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, "/home/a/docs");
  folderSizeRequest server = good;
  server.side = "remote";
  server.path = "/srv//www";
  auto remote = checkFolderSize(server);
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(*remote, "/srv/www/docs");

  // The backslash is refused because the good request is local; the remote side has no such test.
  // The last change is a byte that is not valid UTF-8.
  const std::function<void(folderSizeRequest&)> refusals[] = {
      [](folderSizeRequest& r) { r.sizeId = "a b"; }, [](folderSizeRequest& r) { r.side = ""; },
      [](folderSizeRequest& r) { r.name = ".."; },    [](folderSizeRequest& r) { r.name = "a\\b"; },
      [](folderSizeRequest& r) { r.name = "a/b"; },   [](folderSizeRequest& r) { r.name = "a\nb"; },
      [](folderSizeRequest& r) { r.path = ""; },      [](folderSizeRequest& r) { r.path = "relative"; },
      [](folderSizeRequest& r) { r.path = "/a\r"; },  [](folderSizeRequest& r) { r.name = "\xff"; },
  };
  int n = 0;
  for (const auto& change : refusals) {
    folderSizeRequest r = good;
    change(r);
    auto refused = checkFolderSize(r);
    ASSERT_FALSE(refused.has_value()) << "refusal " << n;
    EXPECT_EQ(refused.error().code, codes::sizeInvalid) << "refusal " << n;
    EXPECT_EQ(refused.error().stage, "Calculate size");
    ++n;
  }
}

TEST(FolderSize, ALocalLinkIsNotMeasuredAndLinksBelowAreSkipped) {
  testing::tempFolder root;
  fs::create_directories(root.path() + "/tree/sub");
  std::ofstream(root.path() + "/tree/a") << "123";
  std::ofstream(root.path() + "/tree/b") << "45";
  // An empty file counts as a file and adds nothing: 3 + 2 + 0 + 4 = 9 bytes in 4 files.
  std::ofstream(root.path() + "/tree/c") << "";
  std::ofstream(root.path() + "/tree/sub/d") << "6789";
  // Points back at the measured folder, so entering it would count the tree again; it must show up
  // as the single skipped item.
  fs::create_directory_symlink(root.path() + "/tree", root.path() + "/tree/loop");
  // Lies beside the tree, not in it, so it plays no part in the first measurement and serves as
  // the root of the second.
  fs::create_directory_symlink(root.path() + "/tree", root.path() + "/link");
  searchOperation op;
  auto got = localFolderSize(context(), root.path() + "/tree", op);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->files, 4);
  EXPECT_EQ(got->folders, 1);
  EXPECT_EQ(got->skipped, 1);
  EXPECT_EQ(got->bytes, 9u);
  EXPECT_FALSE(got->truncated);
  auto linked = localFolderSize(context(), root.path() + "/link", op);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().code, codes::treeSpecialFile);
}

}  // namespace
}  // namespace tarvolin
