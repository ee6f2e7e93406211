// Planning a folder transfer from real local trees and from listings made up
// to show what no local tree can (repeated names, a redirected folder, entries
// a server listing left out), the resume rules of one file, and the clean-up
// of left-over part files.
#include "transfer/folder_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/problem_codes.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// Parent folders are made on the way, so one call with a deep path builds the whole chain. The
// default content is a single byte, which the clean-up test later reads back as a size of 1.
void write(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Flattens a plan to one list of strings, with a slash after each folder, so a single comparison
// checks names, kinds and order together.
std::vector<std::string> relatives(const treePlan& plan) {
  std::vector<std::string> out;
  for (const auto& i : plan.items) out.push_back(i.relative + (i.kind == itemKind::folder ? "/" : ""));
  return out;
}

// Plans with the real local lister and a fresh context that nothing cancels. The filter goes in by
// pointer because the planner records what it left out in it, and tests read that tally from their
// own object afterwards.
treeResult<treePlan> planLocal(const std::string& folder, transferFilter* filter = nullptr,
                               const folderLimits& lim = {}) {
  return planTreeFiltered(context(), folder, readLocalTree, filter, lim);
}

// The exclude patterns come first and the include patterns second. An empty include list sets no
// restriction: with only link.txt excluded, real.txt is still planned.
transferFilter filterOf(std::vector<std::string> exclude, std::vector<std::string> include) {
  transferFilter f;
  f.patterns = compileFilterPatterns(exclude);
  f.include = compileFilterPatterns(include);
  return f;
}

TEST(FolderPlan, ALocalTreeInPreOrderWithSizesAndTotal) {
  testing::tempFolder t;
  const std::string src = t / "site";
  write(src + "/index.html", "12345");
  write(src + "/css/site.css", "abc");
  // An empty file four folders down: each folder above it must become an item of its own, and the
  // file itself adds nothing to the total.
  write(src + "/css/deep/a/b/c.txt", "");
  fs::create_directories(src + "/empty");
  write(src + "/Zed", "zz");
  auto plan = planLocal(src);
  ASSERT_TRUE(plan.has_value()) << plan.error().title;
  // Byte order: upper case first; a folder before everything below it.
  EXPECT_EQ(relatives(*plan),
            (std::vector<std::string>{"Zed", "css/", "css/deep/", "css/deep/a/", "css/deep/a/b/",
                                      "css/deep/a/b/c.txt", "css/site.css", "empty/", "index.html"}));
  // 5 bytes of index.html, 3 of css/site.css, none of c.txt and 2 of Zed make 10; folders count as
  // nothing.
  EXPECT_EQ(plan->bytes, 10u);
  EXPECT_EQ(plan->skipped, 0u);
  // Position 6 in the order checked above is css/site.css, after Zed, the four folders from css/
  // down to css/deep/a/b/, and c.txt.
  const auto& css = plan->items[6];
  EXPECT_EQ(css.source, src + "/css/site.css");
  EXPECT_TRUE(css.sizeKnown);
  EXPECT_GT(css.modified, 0);
}

TEST(FolderPlan, LinksAndSpecialFilesStopUnlessExcludedFirst) {
  testing::tempFolder t;
  const std::string src = t / "tree";
  write(src + "/real.txt");
  fs::create_symlink(src + "/real.txt", src + "/link.txt");
  // One link refuses the whole plan instead of being left out silently, and the problem names its
  // path so that a person can find it.
  auto linked = planLocal(src);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().code, codes::treeSpecialFile);
  EXPECT_EQ(linked.error().title, "This folder contains a link or special file");
  EXPECT_EQ(linked.error().next, "Copy regular files and folders only. Review: " + src + "/link.txt");

  // Exclude patterns are applied before the kind of an entry is judged, so an excluded link no
  // longer stops the plan. It is counted as excluded instead.
  auto excluded = filterOf({"link.txt"}, {});
  auto plan = planLocal(src, &excluded);
  ASSERT_TRUE(plan.has_value()) << plan.error().next;
  EXPECT_EQ(relatives(*plan), (std::vector<std::string>{"real.txt"}));
  EXPECT_EQ(excluded.excluded.count, 1);

  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
  // With the link gone, the pipe is the only entry left that can cause the refusal checked next.
  fs::remove(src + "/link.txt");
  auto fifo = planLocal(src);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().code, codes::treeSpecialFile);

  // The selected folder itself may not be a link.
  fs::create_directory_symlink(src, t / "alias");
  auto alias = planLocal(t / "alias");
  ASSERT_FALSE(alias.has_value());
  EXPECT_EQ(alias.error().title, "Select a regular folder");
  EXPECT_EQ(alias.error().next, "Folder links are not followed.");
}

TEST(FolderPlan, ItemAndDepthLimits) {
  testing::tempFolder t;
  // Small limits let a handful of files reach both edges. Items count files and folders alike, and
  // depth counts nested folders below the selected one.
  folderLimits lim;
  lim.maxItems = 4;
  lim.maxDepth = 2;
  struct limitCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool plans;
    std::string next;
  };
  // Two checks with different words are told apart here. A fifth entry breaks the item count while
  // a folder's entries are taken in. The folder z fits as the fourth item, but going into it with
  // the count already at 4 is refused. For x/y/z/f the depth decides: x and y are levels 1 and 2,
  // z would be the third, and only three items have been counted by then.
  const limitCase cases[] = {
      {"the last allowed item is a file", {"a", "b", "c", "d"}, {}, true, ""},
      {"one item more",
       {"a", "b", "c", "d", "e"},
       {},
       false,
       "Choose a smaller folder with fewer than 4 items."},
      {"an empty folder as the last allowed item is still visited",
       {"a", "b", "c"},
       {"z"},
       false,
       "Choose a smaller folder (up to 4 items and 2 nested levels)."},
      {"a folder at the deepest level is listed", {"x/y/f"}, {}, true, ""},
      {"one level deeper",
       {"x/y/z/f"},
       {},
       false,
       "Choose a smaller folder (up to 4 items and 2 nested levels)."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, case0, case1 and so on, so that files of an earlier case
    // do not add to the count of a later one.
    const std::string src = t / ("case" + std::to_string(n++));
    fs::create_directories(src);
    for (const auto& f : c.files) write(src + "/" + f);
    for (const auto& d : c.folders) fs::create_directories(src + "/" + d);
    auto plan = planLocal(src, nullptr, lim);
    EXPECT_EQ(plan.has_value(), c.plans);
    if (!plan) {
      EXPECT_EQ(plan.error().code, codes::treeLimit);
      EXPECT_EQ(plan.error().next, c.next);
    }
  }
}

TEST(FolderPlan, IncludePatternsPickFilesAndWholeFoldersAndCountTheRest) {
  testing::tempFolder t;
  const std::string src = t / "src";
  write(src + "/a.c");
  write(src + "/notes.txt");
  write(src + "/docs/readme.txt");
  write(src + "/docs/more/x.c");
  write(src + "/keep/anything.bin");
  write(src + "/keep/sub/deep.bin");
  fs::create_directories(src + "/hollow");
  write(src + "/.git/config");
  // The pattern ending in a slash takes a folder with everything below it, so the .bin files under
  // keep/ are planned although they do not match *.c. The other pattern matches at any depth, as
  // docs/more/x.c shows.
  auto filter = filterOf({".git"}, {"*.c", "keep/"});
  auto plan = planLocal(src, &filter);
  ASSERT_TRUE(plan.has_value()) << plan.error().next;
  // docs/ and docs/more/ are planned only because x.c lies below them and needs its parents. The
  // folder hollow/ holds nothing that was picked, so it is left out and counted.
  EXPECT_EQ(relatives(*plan),
            (std::vector<std::string>{"a.c", "docs/", "docs/more/", "docs/more/x.c", "keep/",
                                      "keep/anything.bin", "keep/sub/", "keep/sub/deep.bin"}));
  // Compared as a set, since the order in which entries are left out is not part of what is
  // checked.
  std::set<std::string> left(filter.excluded.items.begin(), filter.excluded.items.end());
  EXPECT_EQ(left, (std::set<std::string>{".git/", "docs/readme.txt", "hollow/", "notes.txt"}));
  // An excluded folder counts once: .git/ is one entry and its config file is not counted apart.
  // With docs/readme.txt, hollow/ and notes.txt that makes 4.
  EXPECT_EQ(filter.excluded.count, 4);

  // Nothing matches: an empty plan, everything counted.
  auto none = filterOf({}, {"*.none"});
  auto empty = planLocal(src, &none);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->items.empty());
  EXPECT_GT(none.excluded.count, 0);
}

TEST(FolderPlan, TheExcludedSummaryListsAFewButCountsAll) {
  testing::tempFolder t;
  const std::string src = t / "src";
  // 230 files pass the length of the kept list by 30, so the list and the count must come out
  // different.
  for (int i = 0; i < 230; ++i) write(src + "/f" + std::to_string(i) + ".tmp");
  auto filter = filterOf({"*.tmp"}, {});
  auto plan = planLocal(src, &filter);
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->items.empty());
  EXPECT_EQ(filter.excluded.count, 230);
  // The list of names stops growing at 200 while the count goes on to 230. Code that shows a total
  // has to use the count, not the size of the list.
  EXPECT_EQ(filter.excluded.items.size(), 200u);
}

// A server side made up of listings: what the walk does with names, paths and
// entries that a real server could send.
TEST(FolderPlan, ListingsFromAServerAreCheckedEntryByEntry) {
  // Builds an entry whose path agrees with its folder and name. A case that wants a mismatch
  // changes the path afterwards, so each refusal has one cause.
  auto file = [](const std::string& folder, const std::string& name) {
    entry e;
    e.name = name;
    e.path = folder + "/" + name;
    e.kind = itemKind::file;
    e.size = 3;
    e.sizeKnown = true;
    return e;
  };
  struct serverCase {
    const char* name;
    std::map<std::string, listing> tree;
    std::string code;  // empty: plans
  };
  // The path here is the one the listing reports for itself, which can differ from the folder that
  // was asked for. The redirect case depends on that difference.
  auto listed = [](std::string path, std::vector<entry> entries, std::size_t skipped = 0) {
    listing l;
    l.path = std::move(path);
    l.entries = std::move(entries);
    l.skipped = skipped;
    return l;
  };
  entry sub = file("/s", "sub");
  sub.kind = itemKind::folder;
  entry link = file("/s", "ln");
  link.kind = itemKind::other;
  // Names must be unique within one folder only, so a in /s and a in /s/sub plan together. Names
  // with a backslash or a control character and paths outside the listed folder share one code. A
  // listing of /s/sub that calls itself /real/sub has a code of its own.
  const serverCase cases[] = {
      {"the same name twice in one folder",
       {{"/s", listed("/s", {file("/s", "a"), file("/s", "a")})}},
       "TREE_INVALID_NAME"},
      {"the same name in two folders",
       {{"/s", listed("/s", {file("/s", "a"), sub})}, {"/s/sub", listed("/s/sub", {file("/s/sub", "a")})}},
       ""},
      {"a backslash", {{"/s", listed("/s", {file("/s", "a\\b")})}}, "TREE_INVALID_NAME"},
      {"a control character", {{"/s", listed("/s", {file("/s", "a\x01")})}}, "TREE_INVALID_NAME"},
      {"an entry path outside its folder",
       {{"/s", listed("/s", {[&] {
                        entry e = file("/s", "a");
                        e.path = "/elsewhere/a";
                        return e;
                      }()})}},
       "TREE_INVALID_NAME"},
      {"a folder that lists as another path",
       {{"/s", listed("/s", {sub})}, {"/s/sub", listed("/real/sub", {})}},
       "TREE_REDIRECT"},
      {"a link from the server's own listing", {{"/s", listed("/s", {link})}}, "TREE_SPECIAL_FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands in for the server by looking the folder up in the case's map. A folder that is not
    // there gives a problem, so a walk that asks for an unexpected folder fails the comparison of
    // codes instead of passing unnoticed.
    treeLister lister = [&](const std::string& folder) -> treeResult<listing> {
      auto it = c.tree.find(folder);
      if (it == c.tree.end()) return std::unexpected(problems::operationFailed("Read source folder"));
      return it->second;
    };
    auto plan = planTreeFiltered(context(), "/s", lister, nullptr);
    // A finished plan is turned into an empty code, so cases that plan and cases that fail share
    // one comparison.
    EXPECT_EQ(plan ? "" : plan.error().code, c.code);
    if (!plan && c.code == "TREE_INVALID_NAME") {
      EXPECT_EQ(plan.error().next, "Check the names in /s before transferring again.");
    }
  }

  // Entries the listings left out are summed over the tree.
  std::map<std::string, listing> tree{{"/s", listed("/s", {sub}, 2)}, {"/s/sub", listed("/s/sub", {}, 3)}};
  auto plan = planTreeFiltered(
      context(), "/s", [&](const std::string& f) -> treeResult<listing> { return tree.at(f); }, nullptr);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->skipped, 5u);

  // A stop ends the walk before its next listing.
  context stopped;
  // Cancelled before the walk begins, so not even the first listing is used. The stage of the
  // problem tells which step was cut short.
  stopped.cancel();
  auto cut = planTreeFiltered(
      stopped, "/s", [&](const std::string& f) -> treeResult<listing> { return tree.at(f); }, nullptr);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().stage, "Read source folder");
}

TEST(FolderPlan, PartNamesOfUploadsAndUnresumableDownloadsOnly) {
  // Two forms match between the prefix and .part: 48 lower-case hex digits, or a run of 1 to 20
  // decimal digits. The name with 64 characters must not match, because the clean-up test below
  // expects such a resumable part to survive. The last case shows that nothing may follow .part.
  const std::pair<std::string, bool> cases[] = {
      {".tarvolin-" + std::string(48, 'a') + ".part", true},
      {".tarvolin-0123456789abcdef0123456789abcdef0123456789abcdef.part", true},
      {".tarvolin-123.part", true},
      {".tarvolin-" + std::string(20, '9') + ".part", true},
      {".tarvolin-" + std::string(21, '9') + ".part", false},
      {".tarvolin-" + std::string(64, 'a') + ".part", false},
      {".tarvolin-" + std::string(48, 'A') + ".part", false},
      {".tarvolin-.part", false},
      {".tarvolin-12a.part", false},
      {"tarvolin-123.part", false},
      {".tarvolin-123.part.json", false},
  };
  for (const auto& [name, match] : cases) EXPECT_EQ(partName(name), match) << name;
}

TEST(FolderPlan, ResumeKeepsOnlyFilesOfTheSameSizeAndNoOlderTime) {
  struct presentCase {
    const char* name;
    std::optional<destinationFile> there;
    bool present;
  };
  // The mode is that of a regular file in every case, even the one with a folder, so there the
  // refusal rests on the kind alone.
  auto dest = [](itemKind kind, std::uint64_t size, bool known, std::int64_t modified) {
    return std::optional<destinationFile>(destinationFile{kind, size, known, modified, 0100644});
  };
  // The source is 10 bytes with time 1000. Time 1000 or 2000 at the destination keeps the file and
  // 999 does not. A size that is not known counts as different even when the number agrees, and a
  // time of 0 stands for unknown.
  const presentCase cases[] = {
      {"nothing there", std::nullopt, false},
      {"same size, same time", dest(itemKind::file, 10, true, 1000), true},
      {"same size, newer", dest(itemKind::file, 10, true, 2000), true},
      {"same size, older", dest(itemKind::file, 10, true, 999), false},
      {"another size", dest(itemKind::file, 11, true, 1000), false},
      {"size unknown", dest(itemKind::file, 10, false, 1000), false},
      {"time unknown", dest(itemKind::file, 10, true, 0), false},
      {"a folder of that name", dest(itemKind::folder, 10, true, 1000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because copyTreeFile records on the item what it found at the
    // destination.
    treeItem item{"a/b.txt", "/src/a/b.txt", itemKind::file, 10, true, 1000, false, std::nullopt};
    treeResume resume;
    resume.existing = [&](const std::string& path) -> treeResult<std::optional<destinationFile>> {
      EXPECT_EQ(path, "/dst/a/b.txt");
      return c.there;
    };
    bool copied = false;
    transferProgress progress;
    auto present = copyTreeFile(
        item, "/dst/a/b.txt", "/dst/a", &progress,
        [&](treeItem& i, const std::string& folder) -> std::optional<problem> {
          copied = true;
          EXPECT_EQ(folder, "/dst/a");
          EXPECT_TRUE(i.checked);
          return problems::destinationExists();
        },
        &resume);
    EXPECT_EQ(copied, !c.present);
    if (c.present) {
      ASSERT_TRUE(present.has_value());
      EXPECT_TRUE(*present);
      // A file that is kept still adds its 10 bytes to the progress, although nothing was copied.
      EXPECT_EQ(progress.snapshot().bytes, 10u);
    } else {
      ASSERT_FALSE(present.has_value());
      EXPECT_EQ(present.error().title, "A different file already exists in the destination folder");
      EXPECT_EQ(
          present.error().next,
          "The existing file a/b.txt differs from the source in size or date, so it was kept. Choose Merge "
          "folders to replace differing files.");
      // What an SFTP upload is handed instead of looking again.
      auto seen = item.checkedTarget();
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(seen->has_value(), c.there.has_value());
    }
  }
}

TEST(FolderPlan, LocalDestinationFoldersAndCleanUp) {
  testing::tempFolder t;
  const std::string dst = t / "dst";
  // The result is a problem or nothing, so having no value means that the folder was made. The
  // second argument allows merging into a folder that exists.
  EXPECT_FALSE(mkdirLocalTree(dst, false).has_value());
  EXPECT_TRUE(fs::is_directory(dst));
  auto again = mkdirLocalTree(dst, false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->code, codes::destinationExists);
  // A folder in the way can be merged into, which the words say.
  EXPECT_EQ(again->title, "A folder with this name already exists");
  EXPECT_EQ(again->parameters.as_object().at("case").as_string(), "folder");
  EXPECT_FALSE(mkdirLocalTree(dst, true).has_value());
  write(dst + "/file");
  // Merging applies to folders only; a file in the way is refused with either setting.
  for (bool merge : {false, true}) {
    auto file = mkdirLocalTree(dst + "/file", merge);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->title, "A file with this name already exists");
  }

  const std::string upload = ".tarvolin-" + std::string(48, 'b') + ".part";
  // The length alone separates the two: 48 characters for an upload's part, which clean-up
  // removes, and 64 for a download that can be resumed, which it must keep.
  const std::string resumable = ".tarvolin-" + std::string(64, 'c') + ".part";
  write(dst + "/" + upload);
  write(dst + "/.tarvolin-42.part");
  write(dst + "/" + resumable);
  // The name fits a left-over part but it is a folder, and clean-up removes files only.
  fs::create_directories(dst + "/.tarvolin-7.part");
  ASSERT_FALSE(localResume().cleanup(dst).has_value());
  EXPECT_FALSE(fs::exists(dst + "/" + upload));
  EXPECT_FALSE(fs::exists(dst + "/.tarvolin-42.part"));
  EXPECT_TRUE(fs::exists(dst + "/" + resumable));
  EXPECT_TRUE(fs::is_directory(dst + "/.tarvolin-7.part"));
  EXPECT_TRUE(fs::exists(dst + "/file"));

  // The outer result tells whether the look itself worked, and the inner one whether anything is
  // there.
  auto found = localResume().existing(dst + "/file");
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->kind, itemKind::file);
  EXPECT_EQ((*found)->size, 1u);
  // A missing file is a valid answer and not a problem, which lets a resumed transfer go on and
  // copy it.
  auto missing = localResume().existing(dst + "/nothing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace tarvolin
