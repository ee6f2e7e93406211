// The pure parts of folder watches: the exclusion list and its matching, and
// the walk of a watched folder.
#include "sync/watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "core/problem_codes.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders, so a test can name a deep path directly. The temporary stream
// closes at the end of its statement, so the text is written before a walk looks at the size.
void watchTestWrite(const std::string& path, const std::string& text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The map iterates in key order, so comparing this list also checks the byte order of the paths.
std::vector<std::string> namesOf(const watchFiles& files) {
  std::vector<std::string> out;
  for (const auto& [rel, e] : files) out.push_back(rel);
  return out;
}

TEST(WatchExcludes, TheDefaultsComeFirstAndTheUsersPatternsAreTrimmedOnce) {
  // Six entries leave three: the empty one is dropped, the second "*.log" equals the first once
  // that is trimmed, and ".git/" repeats a default. Six defaults and three new patterns make the
  // nine texts below.
  auto list = watchExcludes({"  *.log ", "", "build/", "*.log", ".git/", "docs/*.tmp"});
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> texts;
  for (const auto& p : *list) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{".git/", "node_modules/", ".DS_Store", "*.swp", "*~",
                                             ".tarvolin-*", "*.log", "build/", "docs/*.tmp"}));
}

TEST(WatchExcludes, UnusablePatternsAreRefusedByName) {
  // One byte over the default limit of 256; a pattern of exactly 256 bytes is accepted further
  // down.
  const std::string longOne(257, 'a');
  // The explicit length 3 keeps the zero byte inside the string, where the plain constructor would
  // stop after "a". "docs/[x" shows that each element of a path is checked, not just the first.
  for (const std::string& bad :
       {std::string("a\\b"), std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3),
        std::string("/"), std::string("///"), std::string("[z-a]"), std::string("[abc"),
        std::string("docs/[x"), longOne}) {
    auto list = watchExcludes({bad});
    ASSERT_FALSE(list.has_value()) << bad;
    EXPECT_EQ(list.error().code, codes::watchExclude);
    EXPECT_EQ(list.error().title, "This exclude pattern cannot be used: " + bad);
  }
  EXPECT_TRUE(watchExcludes({std::string(256, 'a')}).has_value());
  // All 64 patterns are equal and would collapse into one, yet a 65th is refused: the limit counts
  // the request before repeats are left out.
  std::vector<std::string> many(64, "x");
  EXPECT_TRUE(watchExcludes(many).has_value());
  many.push_back("x");
  auto tooMany = watchExcludes(many);
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().next, "Use at most 64 patterns.");
}

TEST(WatchExcludes, NamesMatchAtAnyDepthAndPathsFromTheTop) {
  // The leading "/" in "/top.txt" ties it to the watched folder itself, so sub/top.txt stays in,
  // while "*.log" and "build/" apply at any depth.
  auto list = watchExcludes({"*.log", "build/", "docs/*.tmp", "/top.txt", "a?c"});
  ASSERT_TRUE(list.has_value());
  const struct {
    const char* path;
    bool folder;
    bool excluded;
  } cases[] = {
      {".git", true, true},
      {"src/.git", true, true},
      {".git", false, false},  // a file named .git is not the folder
      {"node_modules", true, true},
      {"x/.DS_Store", false, true},
      {"edit.swp", false, true},
      {"notes~", false, true},
      {".tarvolin-abc.part", false, true},
      {"deep/down/run.log", false, true},
      {"build", true, true},
      {"src/build", true, true},
      {"build", false, false},
      {"docs/a.tmp", false, true},
      {"docs/sub/a.tmp", false, false},  // "*" never crosses a "/"
      {"other/docs/a.tmp", false, false},
      {"top.txt", false, true},
      {"sub/top.txt", false, false},
      {"abc", false, true},
      {"abbc", false, false},
      {"keep.txt", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(watchExcluded(c.path, c.folder, *list), c.excluded) << c.path;
}

class WatchScan : public ::testing::Test {
 protected:
  // The defaults come along with "skip/", which is why the walks below also leave out .git.
  std::vector<watchPattern> patterns = *watchExcludes({"skip/"});
  testing::tempFolder root;
};

TEST_F(WatchScan, ListsRegularFilesInByteOrderAndLeavesLinksAndSpecialItemsOut) {
  const std::string top = root.path() + "/top";
  const std::string outside = root.path() + "/outside";
  watchTestWrite(outside + "/secret.txt");
  watchTestWrite(top + "/b.txt", "12345");
  watchTestWrite(top + "/A.txt");
  watchTestWrite(top + "/sub/c.txt");
  watchTestWrite(top + "/skip/hidden.txt");
  watchTestWrite(top + "/.git/HEAD");
  fs::create_symlink(outside + "/secret.txt", top + "/link.txt");
  fs::create_directory_symlink(outside, top + "/linked");
  // Opening a pipe for plain reading waits for a writer, so a walk that treated it as a file could
  // hang here.
  ASSERT_EQ(::mkfifo((top + "/pipe").c_str(), 0600), 0);
  // The byte 0xff never occurs in valid UTF-8, so this name cannot be listed.
  watchTestWrite(top + "/bad\xff.txt");
  std::size_t folders = 0;
  std::vector<std::string> entered;
  auto scan =
      scanWatchFolder(top, patterns, 100, {}, [&](int, const struct stat& st, const std::string& rel) {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        entered.push_back(rel);
        ++folders;
      });
  ASSERT_TRUE(scan.has_value());
  // Byte order puts the capital "A" before "b", whatever the locale.
  EXPECT_EQ(namesOf(scan->files), (std::vector<std::string>{"A.txt", "b.txt", "sub/c.txt"}));
  EXPECT_EQ(scan->files.at("b.txt").sig.size, 5);
  EXPECT_GT(scan->files.at("b.txt").sig.mod, 0);
  EXPECT_EQ(folders, 2u) << "the watched folder and sub, never a link or an excluded folder";
  EXPECT_EQ(entered, (std::vector<std::string>{"", "sub"}));
  EXPECT_EQ(scan->reads, 2u);
}

TEST_F(WatchScan, AcceptsExactlyTheLimitAndRefusesOneMore) {
  const std::string top = root.path() + "/top";
  for (int i = 0; i < 5; ++i) watchTestWrite(top + "/f" + std::to_string(i));
  EXPECT_TRUE(scanWatchFolder(top, patterns, 5).has_value());
  // The sixth file lies in a subfolder, so the limit has to count across the whole walk and not
  // per folder.
  watchTestWrite(top + "/sub/f5");
  auto over = scanWatchFolder(top, patterns, 5);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().tooMany);
}

TEST_F(WatchScan, AFolderThatIsALinkOrMissingIsAnError) {
  fs::create_directories(root.path() + "/real");
  fs::create_directory_symlink(root.path() + "/real", root.path() + "/link");
  // The link leads to a real folder, so its failure comes from not following links, even for the
  // watched path itself.
  for (const std::string& path : {root.path() + "/link", root.path() + "/missing"}) {
    auto scan = scanWatchFolder(path, patterns, 5);
    ASSERT_FALSE(scan.has_value()) << path;
    EXPECT_FALSE(scan.error().tooMany);
  }
}

TEST_F(WatchScan, GoesNoDeeperThanItsLimit) {
  const std::string top = root.path() + "/top";
  watchTestWrite(top + "/1/2/3/deep.txt");
  watchTestWrite(top + "/1/shallow.txt");
  watchLimits lim;
  // The watched folder counts as a level: top, 1 and 1/2 use up the three, so 1/2/3 stays closed.
  // The walk still succeeds with what it found above.
  lim.depth = 3;
  auto scan = scanWatchFolder(top, patterns, 100, lim);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(namesOf(scan->files), (std::vector<std::string>{"1/shallow.txt"}));
}

TEST(WatchRegionScan, ARegionHoldsItsOwnFilesAndWhatItEnteredBelow) {
  watchRegionScan part;
  // The first region leaves out what is below a and b, the second brings b/c back except for what
  // is below k. So b/x is outside and b/c/y inside, while bc/y is inside because names are
  // compared whole, not as prefixes. A file named "a" is the top's own entry and covered, but a
  // folder "a" is not.
  part.regions = {{"", {"a", "b"}}, {"b/c", {"k"}}};
  const struct {
    std::string_view path;
    bool file;
    bool folder;
  } cases[] = {
      {"x.txt", true, true},  {"a/x", false, false},     {"a", true, false},      {"b/x", false, false},
      {"b/c/y", true, true},  {"b/c/k/z", false, false}, {"b/c/n/z", true, true}, {"bc/y", true, true},
      {"b/cy", false, false}, {"b/c", false, true},      {"b/c/k", true, false},  {"", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(part.covers(c.path), c.file) << c.path;
    EXPECT_EQ(part.coversFolder(c.path), c.folder) << c.path;
  }
}

class WatchNamedScan : public WatchScan {
 protected:
  // Runs before each test on a new tree. Only fresh and fresh/sub are missing from `known`, so
  // they are the folders a walk has to enter by itself.
  void SetUp() override {
    watchTestWrite(top + "/top.txt");
    watchTestWrite(top + "/kept/k.txt");
    watchTestWrite(top + "/kept/inner/i.txt");
    watchTestWrite(top + "/fresh/sub/f.txt");
    known[""] = idOf(top);
    known["kept"] = idOf(top + "/kept");
    known["kept/inner"] = idOf(top + "/kept/inner");
  }
  // lstat reports a link's own identity, never that of the folder it leads to.
  static fileIdentity idOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  std::optional<watchRegionScan> scan(const std::vector<std::string>& named) {
    std::vector<watchNamedFolder> folders;
    for (const auto& rel : named)
      folders.push_back({rel, known.count(rel) > 0 ? known.at(rel) : fileIdentity{}});
    // Path and identity must both match, so a different folder at a known path counts as unknown
    // and is entered.
    const watchKnownFolder isKnown = [&](const std::string& rel, const fileIdentity& info) {
      return known.count(rel) > 0 && known.at(rel) == info;
    };
    // The root's identity is read anew on each call, so this helper cannot show a replaced watched
    // folder; that case calls scanNamedFolders directly.
    return scanNamedFolders(top, idOf(top), folders, isKnown, patterns, 100);
  }
  // Uses the base fixture's `root`, which is constructed before the members of this class.
  std::string top = root.path() + "/top";
  std::map<std::string, fileIdentity> known;
};

TEST_F(WatchNamedScan, EntersOnlyTheFoldersItDoesNotKnow) {
  auto part = scan({""});
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(namesOf(part->files), (std::vector<std::string>{"fresh/sub/f.txt", "top.txt"}));
  ASSERT_EQ(part->regions.size(), 1u);
  EXPECT_EQ(part->regions[0].untouched, (std::set<std::string>{"kept"}));
  EXPECT_EQ(part->reads, 3u) << "the top, fresh and fresh/sub";

  // The child is named before its parent. It is known, so the walk of kept does not enter it
  // again, and each folder is read once.
  auto inner = scan({"kept/inner", "kept"});
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(namesOf(inner->files), (std::vector<std::string>{"kept/inner/i.txt", "kept/k.txt"}));
  EXPECT_EQ(inner->reads, 2u);
}

TEST_F(WatchNamedScan, AFolderGoneFromItsPlaceNeedsTheWalkOfItsParent) {
  // A rename keeps the folder's identity, but `known` still has it at the old path.
  fs::rename(top + "/kept/inner", top + "/moved");
  // The top's walk finds kept where it was, so it says nothing of kept/inner.
  EXPECT_FALSE(scan({"kept/inner"}).has_value());
  EXPECT_FALSE(scan({"", "kept/inner"}).has_value());
  // kept's walk finds inner gone, and covers its place.
  auto part = scan({"kept", "kept/inner"});
  ASSERT_TRUE(part.has_value());
  // Covered yet not among the files found: together these tell a caller that the file is gone.
  EXPECT_TRUE(part->covers("kept/inner/i.txt"));
  EXPECT_EQ(namesOf(part->files), (std::vector<std::string>{"kept/k.txt"}));

  // Another folder in the place of a named one is not that folder.
  fs::create_directories(top + "/kept/inner");
  // The moved folder still exists and holds its inode, so the new one at this path must have
  // another identity than `known` records.
  EXPECT_FALSE(scan({"kept/inner"}).has_value());
  // Nor is another watched folder under the same path.
  fs::rename(top, root.path() + "/old-top");
  // Creates a new top folder while the old one lives on as old-top, so the identity recorded for
  // "" no longer fits this path.
  watchTestWrite(top + "/top.txt");
  EXPECT_FALSE(scanNamedFolders(
                   top, known.at(""), {{"", known.at("")}},
                   [](const std::string&, const fileIdentity&) { return false; }, patterns, 100)
                   .has_value());
}

TEST_F(WatchNamedScan, AFolderReachedThroughALinkIsNotTheNamedOne) {
  fs::rename(top + "/kept", root.path() + "/kept-elsewhere");
  // Opening kept through the link would give exactly the recorded device and inode, so comparing
  // identities is not enough; the path has to be walked without following links.
  fs::create_directory_symlink(root.path() + "/kept-elsewhere", top + "/kept");
  // Same folder at the end of the link, but the path now leads through one.
  EXPECT_FALSE(scan({"kept"}).has_value());
}

}  // namespace
}  // namespace tarvolin
