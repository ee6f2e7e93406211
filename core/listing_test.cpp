/*
 * Checks the listing code against real files, folders, links and a pipe made in temporary folders,
 * and checks the sort order, the worker count and the UTF-8 test on plain values. The folder tests
 * build their items, call listLocal and then look entries up by name or walk them in order. One
 * test changes the process's home variable and working folder, and puts them back before asserting
 * on the results, so that a failed assertion does not carry the change into later tests.
 */
#include "core/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/text.h"
#include "net/descriptor.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::tempFolder;
using testing::writeFile;

// Makes an empty file. A failed ASSERT here ends this function but not the calling test, which
// goes on without the file.
void touch(const std::string& path) {
  auto made = openFile(path, O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(made) << path;
}

// Gives null when no entry has the name, and otherwise a pointer into `l`, which must outlive it.
// `entries` must be set.
const entry* named(const listing& l, const std::string& name) {
  for (const auto& e : *l.entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

TEST(SortEntries, FoldersFirstThenBytes) {
  std::vector<entry> v(5);
  // By bytes "Z" (0x5A) comes before "a" (0x61), and the accented letter, which starts with 0xC3,
  // comes after "c".
  const char* names[] = {"b", "a", "Z", "\xc3\xa9", "c"};
  const itemKind kinds[] = {itemKind::file, itemKind::file, itemKind::file, itemKind::folder,
                            itemKind::folder};
  for (int i = 0; i < 5; ++i) v[i].name = names[i], v[i].kind = kinds[i];
  sortEntries(v);
  std::vector<std::string> order;
  for (const auto& e : v) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "\xc3\xa9", "Z", "a", "b"}));
}

TEST(ValidUTF8, AcceptsOnlyWellFormedText) {
  struct row {
    std::string text;
    bool ok;
  };
  // The bad rows are a byte UTF-8 does not use, overlong forms of "/" in two and three bytes, a
  // surrogate, a value just above U+10FFFF and two cut-off sequences. The last row needs its
  // length spelled out, since a plain literal would end at the zero byte.
  const row rows[] = {
      {"plain.txt", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false},
      {"a\xc3", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& r : rows) EXPECT_EQ(validUTF8(r.text), r.ok) << r.text;
  // Long runs of ASCII are passed by words: a bad or cut sequence is still
  // caught wherever it sits in or after one.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    EXPECT_TRUE(validUTF8(text + "\xc3\xa9" + text));
    text[at] = '\xff';
    EXPECT_FALSE(validUTF8(text)) << at;
    text[at] = '\xc3';
    EXPECT_FALSE(validUTF8(text)) << at;
    // The inserted 0xA9 completes the 0xC3 left at `at`, so the same text becomes valid with no
    // other change.
    EXPECT_EQ(validUTF8(text.substr(0, at + 1) + "\xa9" + text.substr(at + 1)), true) << at;
  }
}

TEST(ListLocal, KindsLinksAndIssues) {
  tempFolder d;
  writeFile(d / "b.txt", "abc");
  fs::create_directory(d / "Sub");
  fs::create_symlink("b.txt", d / "toFile");
  fs::create_symlink(d / "Sub", d / "toDir");
  fs::create_symlink("missing", d / "dangling");
  fs::create_symlink("l2", d / "l1");
  fs::create_symlink("l1", d / "l2");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", d / "toPipe");
  // This link leads to another link, and its expected target below is the file at the end, b.txt,
  // not toFile.
  fs::create_symlink("toFile", d / "chain");

  auto got = listLocal(d.path());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  const listing& l = got->list;
  EXPECT_EQ(l.path, d.path());
  EXPECT_EQ(l.parent, fs::path(d.path()).parent_path().string());

  struct row {
    const char* name;
    const char* kind;
    bool sizeKnown;
    bool link;
    const char* issue;
    std::string target;
  };
  const std::string file = d / "b.txt";
  const row rows[] = {
      {"b.txt", "file", true, false, "", ""},   {"Sub", "folder", false, false, "", ""},
      {"toFile", "file", true, true, "", file}, {"chain", "file", true, true, "", file},
      {"toDir", "folder", false, true, "", ""}, {"dangling", "other", false, true, "broken", ""},
      {"l1", "other", false, true, "loop", ""}, {"l2", "other", false, true, "loop", ""},
      {"pipe", "other", false, false, "", ""},  {"toPipe", "other", false, true, "unresolved", ""},
  };
  ASSERT_EQ(l.entries->size(), std::size(rows));
  for (const auto& r : rows) {
    const entry* e = named(l, r.name);
    ASSERT_NE(e, nullptr) << r.name;
    EXPECT_EQ(fields::wordOf(e->kind), r.kind) << r.name;
    EXPECT_EQ(e->sizeKnown, r.sizeKnown) << r.name;
    EXPECT_EQ(e->link, r.link) << r.name;
    EXPECT_EQ(e->linkIssue, r.issue) << r.name;
    EXPECT_EQ(e->target, r.target) << r.name;
    EXPECT_EQ(e->path, d / r.name) << r.name;
    EXPECT_FALSE(e->mode.has_value()) << r.name;
  }
  // 3 is the length of "abc"; the link's own size would be 5, the length of "b.txt".
  EXPECT_EQ(named(l, "toFile")->size, 3u);
  EXPECT_EQ(named(l, "toDir")->size, 0u);
  // A link whose target is not followed keeps its own size: the length of its text.
  EXPECT_EQ(named(l, "dangling")->size, std::string("missing").size());
  // Folders, including the followed link, lead; then byte order.
  std::vector<std::string> order;
  for (const auto& e : *l.entries) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Sub", "toDir", "b.txt", "chain", "dangling", "l1", "l2", "pipe",
                                             "toFile", "toPipe"}));
}

TEST(ListLocal, LeavesOutNamesThatAreNotUTF8AndCountsThem) {
  tempFolder d;
  touch(d / "ok.txt");
  touch(d / "bad\xff.bin");
  // These two bytes are an overlong slash, not the byte "/", so the system takes them as part of a
  // name.
  touch(d / "also\xc0\xaf");
  auto got = listLocal(d.path());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->badNames, 2u);
  ASSERT_EQ(got->list.entries->size(), 1u);
  EXPECT_EQ(got->list.entries->front().name, "ok.txt");
}

TEST(ListLocal, LinkBudgetStopsAtTheLimitInNameOrder) {
  tempFolder d;
  touch(d / "target");
  // Zero padding makes byte order match number order, so l0000 to l0999 use up the default budget
  // of 1000 and l1000 is the one left over. The plain file "target" costs nothing.
  for (int i = 0; i < 1001; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "l%04d", i);
    fs::create_symlink("target", d / name);
  }
  auto got = listLocal(d.path());
  ASSERT_TRUE(got.has_value());
  int resolved = 0, limited = 0;
  for (const auto& e : *got->list.entries) {
    if (!e.link) continue;
    if (e.linkIssue == "limit") {
      ++limited;
      EXPECT_EQ(e.name, "l1000");
      EXPECT_EQ(e.kind, itemKind::other);
    } else {
      ++resolved;
      EXPECT_EQ(e.kind, itemKind::file) << e.name;
    }
  }
  EXPECT_EQ(resolved, 1000);
  EXPECT_EQ(limited, 1);

  listingLimits tight;
  // l0000 and l0001 spend the two, so l0002 is the first one over.
  tight.linkResolutions = 2;
  auto short_ = listLocal(d.path(), tight);
  ASSERT_TRUE(short_.has_value());
  EXPECT_EQ(named(short_->list, "l0001")->linkIssue, "");
  EXPECT_EQ(named(short_->list, "l0002")->linkIssue, "limit");
}

TEST(ListLocal, RootHomeRelativeAndFailures) {
  auto root = listLocal("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->list.path, "/");
  EXPECT_EQ(root->list.parent, "/");
  ASSERT_NE(named(root->list, "tmp"), nullptr);
  EXPECT_EQ(named(root->list, "tmp")->path, "/tmp");

  tempFolder d;
  fs::create_directory(d / "inner");
  touch(d / "inner/x");
  const char* oldHome = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv gave.
  std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", (d / "inner").c_str(), 1);
  auto home = listLocal("");
  if (oldHome)
    ::setenv("HOME", saved.c_str(), 1);
  else
    ::unsetenv("HOME");
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(home->list.path, d / "inner");
  EXPECT_EQ(home->list.parent, d.path());

  auto messy = listLocal(d.path() + "//inner/../inner/./");
  ASSERT_TRUE(messy.has_value());
  EXPECT_EQ(messy->list.path, d / "inner");

  std::string cwd = fs::current_path();
  fs::current_path(d.path());
  auto relative = listLocal("inner");
  fs::current_path(cwd);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->list.path, d / "inner");

  auto missing = listLocal(d / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().wrapsCondition(std::errc::no_such_file_or_directory));
  // O_DIRECTORY makes opening a regular file fail, which is where the condition checked below
  // comes from.
  auto notFolder = listLocal(d / "inner/x");
  ASSERT_FALSE(notFolder.has_value());
  EXPECT_TRUE(notFolder.error().wrapsCondition(std::errc::not_a_directory));
}

TEST(StatDirEntries, WorkerCountFollowsBlocksAndProcessors) {
  struct row {
    std::size_t items, processors, workers;
  };
  // 512 items fit one block and 513 need a second, but one processor still means one worker. 5000
  // items make 10 blocks, held to 4 by the processors; 100000 make 196, held to 8 by the default
  // worker limit.
  const row rows[] = {{0, 8, 0},   {1, 8, 1},    {512, 8, 1},    {513, 2, 2},
                      {513, 1, 1}, {5000, 4, 4}, {100000, 64, 8}};
  for (const auto& r : rows)
    EXPECT_EQ(statWorkers(r.items, r.processors), r.workers) << r.items << "/" << r.processors;
  listingLimits small;
  small.block = 10;
  small.workers = 3;
  EXPECT_EQ(statWorkers(25, 8, small), 3u);
  EXPECT_EQ(statWorkers(20, 8, small), 2u);
}

TEST(StatDirEntries, KeepsOrderAcrossWorkersAndMarksUnreadable) {
  tempFolder d;
  std::vector<std::string> names;
  for (int i = 0; i < 1300; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    // 14 names have no file behind them, and being 97 apart they fall in different blocks of 64.
    if (i % 97 == 0) {
      names.push_back(name + "-gone");  // never created
      continue;
    }
    // Sizes cycle through 0 to 12, so a result stored in a neighbour's slot would show as a wrong
    // size.
    writeFile(d / name, std::string(static_cast<std::size_t>(i % 13), 'x'));
    names.push_back(name);
  }
  auto opened = openFile(d.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(opened);
  const int fd = opened->get();
  listingLimits small;
  small.block = 64;
  const auto caller = std::this_thread::get_id();
  bool ranHere = false;
  auto info = statDirEntries(fd, names, small, [&] { ranHere = std::this_thread::get_id() == caller; });
  opened->reset();
  EXPECT_TRUE(ranHere);
  ASSERT_EQ(info.size(), names.size());
  for (int i = 0; i < 1300; ++i) {
    if (i % 97 == 0) {
      EXPECT_FALSE(info[i].read) << i;
    } else {
      ASSERT_TRUE(info[i].read) << i;
      EXPECT_EQ(info[i].size, static_cast<std::uint64_t>(i % 13)) << i;
      EXPECT_TRUE(S_ISREG(info[i].mode)) << i;
    }
  }
}

TEST(ListLocal, HundredThousandItems) {
  tempFolder d;
  const int count = 100000;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%06d", i);
    touch(d / name);
  }
  // Folders strewn among the files, and one after them all, must lead.
  std::size_t folders = 0;
  // These numbers have no padding: "n0-folder" sorts before "n000000" because "-" is below "0",
  // and "n997-folder" sorts after every file, so name order alone would not put the folders first.
  for (int i = 0; i < count; i += 997, ++folders)
    fs::create_directory(d / ("n" + std::to_string(i) + "-folder"));
  fs::create_directory(d / "zz-folder");
  ++folders;
  auto got = listLocal(d.path());
  ASSERT_TRUE(got.has_value());
  const auto& entries = *got->list.entries;
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(count) + folders);
  // 101 numbered folders and this one make 102, so it sits at index 101, the last of the folders.
  EXPECT_EQ(entries[folders - 1].name, "zz-folder");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].kind, i < folders ? itemKind::folder : itemKind::file) << i;
    ASSERT_EQ(entries[i].path, d / entries[i].name) << i;
    // The pair at the boundary is skipped, since "zz-folder" is followed by "n000000". Elsewhere
    // the strict comparison also rules out duplicates.
    if (i > 0 && i != folders) {
      ASSERT_LT(entries[i - 1].name, entries[i].name) << i;
    }
  }
}

}  // namespace
}  // namespace tarvolin
