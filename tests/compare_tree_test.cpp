// Folder comparison scans against a real sshd (and vsftpd for the metadata
// scan over FTP): both trees read side by side with links and special items
// listed but never entered, digests of both sides that a change or a stop
// during hashing voids, the shared limits, names and folders that would make
// the lists ambiguous, and the request's own checks and stop through the
// running engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/problem_codes.h"
#include "sync/comparison.h"
#include "tests/block_hook.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"
#include "transfer/folder_plan.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::codeOf;

// The bytes depend on size and seed alone, so a test can build the same content again to get the
// expected digest. With seed 3 the first byte is 21 and the second 152. The `i >> 9` term shifts
// the pattern every 512 bytes, so neighbouring blocks of that size differ.
std::string compareBytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
  return s;
}

// The same small tree on either side: nested files, a name with a colon and
// one named like a device elsewhere, links to a file and to a folder, a pipe
// and an empty folder.
void compareTree(const std::string& root) {
  // The tree comes to ten entries below the root, a number the tests further down rely on: three
  // folders, four files, two links and the pipe. Adding an item here means changing those counts
  // and the expected name list.
  fs::create_directories(root + "/docs/deep");
  fs::create_directories(root + "/empty");
  testing::writeFile(root + "/docs/a.txt", "alpha");
  testing::writeFile(root + "/docs/deep/b.txt", compareBytes(100000, 3));
  testing::writeFile(root + "/name:colon.txt", "c");
  testing::writeFile(root + "/aux", "d");
  fs::create_symlink(root + "/docs/a.txt", root + "/l-file");
  fs::create_directory_symlink(root + "/docs", root + "/l-dir");
  // A failed ASSERT leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
}

// Names are paths relative to the scanned root, in list order. The listing must hold entries, as
// the optional is read without a check.
std::vector<std::string> namesOf(const listing& l) {
  std::vector<std::string> names;
  for (const auto& e : *l.entries) names.push_back(e.name);
  return names;
}

// The pointer leads into the listing's own vector, so it is good only while that listing lives and
// its entries are not added to or removed. A name that is not listed gives nullptr.
const entry* entryNamed(const listing& l, const std::string& name) {
  for (const auto& e : *l.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Each entry comes after its folder, and a folder's subtree right after it.
void expectDepthFirst(const listing& l) {
  // A stack of the folders whose subtree is still being listed. After "docs" and "docs/deep", the
  // name "empty" has the root as parent and pops both. If "docs/x" came later, the stack would run
  // empty without finding "docs" and the check would fail.
  std::vector<std::string> open;
  for (const auto& e : *l.entries) {
    const auto slash = e.name.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : e.name.substr(0, slash);
    while (!open.empty() && open.back() != parent) open.pop_back();
    // An empty stack stands for the root, whose children have no slash in their names.
    EXPECT_EQ(open.empty() ? "" : open.back(), parent) << e.name << " is not right below its folder";
    if (e.kind == itemKind::folder) open.push_back(e.name);
  }
}

// Gives each test an empty folder on either side. The server's account folder lies on this
// machine's disk, so tests build and change the server side with plain file calls and go through
// SFTP only to scan it.
class CompareScan : public testing::sshdSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServer());
    remote = server->accountFolder("remote");
    ASSERT_NO_FATAL_FAILURE(trust());
    local = work.path() + "/local";
    fs::create_directories(local);
  }
  void onSession(const std::function<void(sftp::wire&)>& run) {
    // The callback reports no problem of its own, so whatever openSession returns concerns the
    // session itself. A failed ASSERT inside `run` ends only `run`, and the wire must not be kept
    // beyond the callback.
    auto issue = sftp::openSession(setup, context(), keyProfile(), 60s, [&](sftp::wire& w) {
      run(w);
      return std::optional<problem>();
    });
    ASSERT_FALSE(issue.has_value()) << issue->code;
  }
  // Both sides scanned under one budget; the problem of the first that fails.
  scanResult<folderComparison> scanBoth(const context& ctx, sftp::wire& w, scanBudget& budget) {
    folderComparison c;
    // The local side goes first and takes its entries from the shared budget, so the server side
    // gets what is left. If it fails, the server is not read at all.
    auto l = scanComparison(ctx, local, budget, readLocalTree);
    if (!l) return std::unexpected(l.error());
    c.local = std::move(*l);
    auto r = scanComparisonSFTP(ctx, w, remote, budget);
    if (!r) return std::unexpected(r.error());
    c.remote = std::move(*r);
    return c;
  }
  testing::tempFolder work;
  std::string local;
  std::string remote;
};

TEST_F(CompareScan, BothTreesAreListedWholeWithLinksNeverEnteredAndDigestsOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(compareTree(local));
  ASSERT_NO_FATAL_FAILURE(compareTree(remote));
  onSession([&](sftp::wire& w) {
    scanBudget budget;
    auto c = scanBoth(context(), w, budget);
    ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().title;
    // Fixes the exact order on the local side: each folder is followed by what it holds before its
    // next sibling comes.
    EXPECT_EQ(namesOf(c->local),
              (std::vector<std::string>{"aux", "docs", "docs/a.txt", "docs/deep", "docs/deep/b.txt", "empty",
                                        "l-dir", "l-file", "name:colon.txt", "pipe"}));
    const auto localNames = namesOf(c->local);
    const auto remoteNames = namesOf(c->remote);
    // The server's names are compared as a set, so their order is checked only by expectDepthFirst
    // below.
    EXPECT_EQ(std::set<std::string>(remoteNames.begin(), remoteNames.end()),
              std::set<std::string>(localNames.begin(), localNames.end()));
    // Ten entries on each side make 20: links, pipe and folders count towards the budget just as
    // files do.
    EXPECT_EQ(budget.items, localNames.size() + remoteNames.size());
    for (const listing* side : {&c->local, &c->remote}) {
      expectDepthFirst(*side);
      for (const char* name : {"l-dir", "l-file", "pipe"}) {
        ASSERT_NE(entryNamed(*side, name), nullptr) << name;
        // A link to a folder is listed as `other` and not as a folder, which fits with "l-dir"
        // having nothing below it in the list.
        EXPECT_EQ(entryNamed(*side, name)->kind, itemKind::other) << name;
      }
      EXPECT_EQ(entryNamed(*side, "docs/deep/b.txt")->path, side->path + "/docs/deep/b.txt");
      EXPECT_EQ(entryNamed(*side, "docs/deep/b.txt")->size, 100000u);
    }
    EXPECT_EQ(c->remote.path, remote);

    // Returns a problem or nothing, and writes the digests into the entries of `c` itself. The
    // scan and the hashing are separate steps, so the lists must be complete before this call.
    ASSERT_FALSE(verifyComparisonContents(context(), *c, w, nullptr).has_value());
    EXPECT_TRUE(c->contentChecked);
    for (const listing* side : {&c->local, &c->remote}) {
      EXPECT_EQ(entryNamed(*side, "docs/a.txt")->sha256, sha256Hex("alpha"));
      EXPECT_EQ(entryNamed(*side, "docs/deep/b.txt")->sha256, sha256Hex(compareBytes(100000, 3)));
      EXPECT_EQ(entryNamed(*side, "name:colon.txt")->sha256, sha256Hex("c"));
      EXPECT_EQ(entryNamed(*side, "l-file")->sha256, "") << "a link is never read";
      EXPECT_EQ(entryNamed(*side, "docs")->sha256, "");
    }
  });
}

TEST_F(CompareScan, AChangeOrAStopWhileHashingLeavesNoDigestOnEitherSide) {
  testing::writeFile(local + "/same.bin", "local");
  testing::writeFile(remote + "/same.bin", "remote");
  // This file exists on the server only, next to a pair that exists on both sides, so the final
  // check covers entries of either kind.
  testing::writeFile(remote + "/z-large.bin", compareBytes(300000, 5));
  struct row {
    const char* what;
    bool stop;
    std::string_view code;
  };
  for (const row& r : {row{"a server file changed while read", false, codes::contentChanged},
                       row{"a stop while a server file is read", true, codes::comparisonCancelled}}) {
    onSession([&](sftp::wire& w) {
      scanBudget budget;
      // A child context for each row, so that cancelling it ends this scan and its hashing but not
      // the session, which was opened with a context of its own.
      const context ctx = context().child();
      auto c = scanBoth(ctx, w, budget);
      ASSERT_TRUE(c.has_value()) << r.what;
      // The change sets the modification time back an hour and leaves size and bytes alone, so a
      // different time is enough to void the check.
      testing::blockHook hook(
          [&] {
            if (r.stop)
              ctx.cancel();
            else
              fs::last_write_time(remote + "/z-large.bin", fs::file_time_type::clock::now() - 1h);
          },
          2);
      auto issue = verifyComparisonContents(ctx, *c, w, &hook.scope);
      // Proves that the change or the stop really took place; otherwise a problem from elsewhere
      // could be taken for the expected one.
      EXPECT_TRUE(hook.ran) << r.what;
      ASSERT_TRUE(issue.has_value()) << r.what;
      EXPECT_EQ(issue->code, r.code) << r.what;
      EXPECT_FALSE(c->contentChecked);
      // Looks at every entry and not just the large file: one voided read must leave no digest for
      // "same.bin" on either side.
      for (const listing* side : {&c->local, &c->remote})
        for (const auto& e : *side->entries) EXPECT_EQ(e.sha256, "") << r.what << ": " << e.name;
    });
  }
}

TEST_F(CompareScan, BothSidesShareTheLimitsAndTheContentCheckRefusesBeforeReading) {
  fs::create_directories(local + "/1/2");
  fs::create_directories(remote + "/1/2");
  testing::writeFile(local + "/1/2/f.txt", "0123456789");
  testing::writeFile(remote + "/1/2/skip.tmp", "x");
  testing::writeFile(remote + "/1/2/f.txt", "0123456789");
  // Local 3 entries, server 3 once the filter leaves one out: 6 in all.
  std::vector<std::string> exclude{"*.tmp"};
  // Built anew for each row, because the scan counts left-out entries in the filter and a count
  // carried over would spoil the check for 1.
  auto filterFor = [&] { return transferFilterFor(data, true, exclude, {}); };
  struct row {
    const char* what;
    std::size_t maxItems, maxDepth;
    std::string_view code;  // empty: the scan succeeds
  };
  // Each side has "1", "1/2" and "1/2/f.txt", so 6 is an exact fit and 5 runs out on the server's
  // last entry. Folder "1/2" is two levels deep, which a depth limit of 1 refuses.
  const std::vector<row> rows = {
      {"every entry of both sides within the budget", 6, 2, ""},
      {"one entry more than the shared budget", 5, 2, codes::comparisonLimit},
      {"a folder one level below the deepest allowed", 6, 1, codes::comparisonLimit},
  };
  onSession([&](sftp::wire& w) {
    for (const row& r : rows) {
      auto filter = filterFor();
      ASSERT_TRUE(filter.has_value());
      scanBudget budget;
      // The budget only points to the filter, so the filter has to outlive the scan.
      budget.filter = &*filter;
      budget.lim.maxItems = r.maxItems;
      budget.lim.maxDepth = r.maxDepth;
      auto c = scanBoth(context(), w, budget);
      if (r.code.empty()) {
        ASSERT_TRUE(c.has_value()) << r.what << ": " << c.error().next;
        EXPECT_EQ(filter->excluded.count, 1) << r.what;
        EXPECT_EQ(entryNamed(c->remote, "1/2/skip.tmp"), nullptr);

        // Both files are 10 bytes long, so 10 for one file and 20 for the total are met exactly.
        // Each smaller limit below is just one byte short.
        comparisonLimits exact;
        exact.maxFileBytes = 10;
        exact.maxTotalBytes = 20;
        EXPECT_FALSE(verifyComparisonContents(context(), *c, w, nullptr, exact).has_value())
            << "a file of exactly the limit and a total of exactly the limit pass";
        comparisonLimits smaller = exact;
        smaller.maxFileBytes = 9;
        auto refused = verifyComparisonContents(context(), *c, w, nullptr, smaller);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->code, codes::contentLimit);
        // The check before this one succeeded and filled in digests, so these lines also show that
        // a refusal clears earlier results.
        EXPECT_FALSE(c->contentChecked);
        EXPECT_EQ(entryNamed(c->local, "1/2/f.txt")->sha256, "");
        smaller = exact;
        // The limit for one file is back at 10 and holds for both; only the sum of 20 is over.
        smaller.maxTotalBytes = 19;
        refused = verifyComparisonContents(context(), *c, w, nullptr, smaller);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->code, codes::contentLimit);
      } else {
        ASSERT_FALSE(c.has_value()) << r.what;
        EXPECT_EQ(c.error().code, r.code) << r.what;
      }
    }
  });
}

// Many server folders read at once give exactly what the walk reading one
// folder after another gives: the same list in the same order, and the same
// problem when it fails, also where a folder read ahead failed after the
// point where the walk's own verdict falls.
TEST_F(CompareScan, FoldersReadAheadOnManyLanesGiveTheListAndTheVerdictOfOneAtATime) {
  for (int top = 0; top < 12; ++top) {
    for (int sub = 0; sub < 3; ++sub) {
      const std::string folder = remote + "/top-" + std::to_string(top) + "/sub-" + std::to_string(sub);
      fs::create_directories(folder);
      // Each "f.txt" gets a size of its own, from 0 to 35, so an entry filed under the wrong
      // folder would show up in the comparison by size as well as by name.
      testing::writeFile(folder + "/f.txt", std::string(static_cast<std::size_t>(top * 3 + sub), 'x'));
    }
    testing::writeFile(remote + "/top-" + std::to_string(top) + "/g.txt", "g");
  }
  fs::create_directory_symlink(remote + "/top-0", remote + "/top-link");
  // 12 x (3 folders + 3 files + 1 file) + 12 top folders + the link.
  const std::size_t total = 12 * 8 + 1;
  // The fields on which both ways of reading must agree. The defaulted operator== lets whole
  // vectors be compared in one check, order included.
  struct listed {
    std::string name;
    itemKind kind;
    std::uint64_t size;
    bool operator==(const listed&) const = default;
  };
  auto shown = [](const listing& l) {
    std::vector<listed> out;
    for (const auto& e : *l.entries) out.push_back({e.name, e.kind, e.size});
    return out;
  };
  onSession([&](sftp::wire& w) {
    // The reference: the plain walk, which calls its reader for one folder after another over the
    // same wire. What it returns is taken as right for the scan with several lanes.
    auto oneAtATime = [&](const context& ctx, scanBudget& budget) {
      return scanComparison(ctx, remote, budget,
                            [&](const std::string& folder) { return readComparisonSFTP(w, folder); });
    };
    // The walk needs a budget it can change. The temporary pointer lives until the call has
    // returned, so the reference stays good throughout.
    auto whole = oneAtATime(context(), *std::make_unique<scanBudget>());
    ASSERT_TRUE(whole.has_value()) << whole.error().title;
    ASSERT_EQ(whole->entries->size(), total);
    scanBudget ahead;
    auto read = scanComparisonSFTP(context(), w, remote, ahead);
    ASSERT_TRUE(read.has_value()) << read.error().title;
    EXPECT_EQ(shown(*read), shown(*whole));
    // Folders read ahead must not be counted twice, so the items used equal the 97 entries listed.
    EXPECT_EQ(ahead.items, total);
    expectDepthFirst(*read);

    // The last folder in the walk's order cannot be read by the account.
    const std::string locked = remote + "/top-9/sub-2";
    // As text, "top-9" sorts after "top-10" and "top-11", which puts this folder last. Owned by
    // root with access for the owner alone, it is closed to the account. Giving it to root needs a
    // test run with that right.
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    fs::permissions(locked, fs::perms::owner_all);
    const context stopped = context().child();
    stopped.cancel();
    struct row {
      const char* what;
      std::size_t maxItems, maxDepth, lanes;
      context ctx;
      std::string_view code;  // empty: the locked folder's own problem
    };
    // With `total` items allowed, the budget cannot be what stops the first two rows. In the third
    // the walk ends after 40 of 97 entries, so the limit must be reported even if a lane has
    // already failed on the locked folder.
    const std::vector<row> rows = {
        {"the locked folder, read ahead long before the walk reaches it", total, 2, 8, context(), ""},
        {"the same on two lanes", total, 2, 2, context(), ""},
        {"the budget ends before the walk reaches the locked folder", 40, 2, 8, context(),
         codes::comparisonLimit},
        {"a folder one level deeper than allowed", total, 1, 8, context(), codes::comparisonLimit},
        {"a stopped scan", total, 2, 8, stopped, codes::comparisonCancelled},
    };
    for (const row& r : rows) {
      scanBudget one, many;
      // Both scans get the same limits and differ only in the number of lanes, so any difference
      // in the result comes from reading ahead.
      one.lim.maxItems = many.lim.maxItems = r.maxItems;
      one.lim.maxDepth = many.lim.maxDepth = r.maxDepth;
      many.lim.serverLanes = r.lanes;
      auto expected = oneAtATime(r.ctx, one);
      auto got = scanComparisonSFTP(r.ctx, w, remote, many);
      ASSERT_FALSE(expected.has_value()) << r.what;
      ASSERT_FALSE(got.has_value()) << r.what;
      if (r.code.empty()) {
        // Rows without a code pin down only the stage; the comparisons below then demand the same
        // code, stage and title from both scans.
        EXPECT_EQ(expected.error().stage, "Scan server folder") << r.what;
      } else {
        EXPECT_EQ(expected.error().code, r.code) << r.what;
      }
      EXPECT_EQ(got.error().code, expected.error().code) << r.what;
      EXPECT_EQ(got.error().stage, expected.error().stage) << r.what;
      EXPECT_EQ(got.error().title, expected.error().title) << r.what;
      // Entries of folders read ahead but not yet reached by the walk must not be charged to the
      // budget.
      EXPECT_EQ(many.items, one.items) << r.what << ": the walk stopped at the same entry";
    }
    fs::permissions(locked, fs::perms::all);
  });
}

TEST_F(CompareScan, AmbiguousNamesAndFoldersReadElsewhereRefuseTheWholeScan) {
  fs::create_directories(remote + "/real/sub");
  fs::create_directory_symlink(remote + "/real", remote + "/linked");
  onSession([&](sftp::wire& w) {
    // Hides the fixture member of the same name inside this callback; here it is a reader for one
    // server folder.
    auto server = [&](const std::string& folder) { return readComparisonSFTP(w, folder); };
    struct row {
      const char* what;
      std::string root;
      std::string_view code;  // empty: any problem of the stage that read the folder
      std::string title;
    };
    // The first two rows share a code, so the title tells them apart: in one a parent of the root
    // is a link, in the other the root itself is. The missing root may fail with any code, so only
    // its stage is checked.
    for (const row& r : {row{"a root reached through a link", remote + "/linked/sub",
                             codes::comparisonRedirect, "A folder points to another location"},
                         row{"a root that is a link", remote + "/linked", codes::comparisonRedirect,
                             "A folder is now a link or another file type"},
                         row{"a root that is missing", remote + "/missing", "", ""}}) {
      scanBudget budget;
      auto got = scanComparison(context(), r.root, budget, server);
      ASSERT_FALSE(got.has_value()) << r.what;
      if (r.code.empty()) {
        EXPECT_EQ(got.error().stage, "Scan server folder") << r.what;
      } else {
        EXPECT_EQ(got.error().code, r.code) << r.what;
        EXPECT_EQ(got.error().title, r.title) << r.what;
      }
    }
  });

  for (const std::string& name :
       {std::string("back\\slash"), std::string("ctl\x01"), std::string("bad\xff")}) {
    // Each name gets a folder to itself, so nothing else can cause the refusal. The three names
    // hold a backslash, a control character and a byte that is not valid UTF-8; a Linux file
    // system accepts all of them.
    testing::tempFolder dir;
    testing::writeFile(dir.path() + "/" + name, "x");
    scanBudget budget;
    auto got = scanComparison(context(), dir.path(), budget, readLocalTree);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().code, codes::comparisonInvalidEntry) << name;
  }

  // Readers that would list one name twice, give an entry another path than
  // its folder's, or report reading another folder than asked.
  auto fake = [](std::vector<std::pair<std::string, std::string>> items, std::string at) {
    // Captures by copy, because the reader is used after `fake` has returned. An empty `path`
    // gives the proper path below the asked folder, and an empty `at` reports the asked folder
    // itself, so a row spells out only what it falsifies.
    return [items, at](const std::string& folder) -> scanResult<listing> {
      listing l;
      l.path = at.empty() ? folder : at;
      // Makes the list present but empty, which is different from having no list. The row with no
      // items relies on this: only its reported path is wrong.
      l.entries.emplace();
      for (const auto& [name, path] : items) {
        entry e;
        e.name = name;
        e.path = path.empty() ? folder + "/" + name : path;
        e.kind = itemKind::file;
        l.entries->push_back(e);
      }
      return l;
    };
  };
  struct fakeRow {
    const char* what;
    comparisonReader read;
    std::string_view code;
  };
  for (const fakeRow& r :
       {fakeRow{"a name twice", fake({{"a", ""}, {"a", ""}}, ""), codes::comparisonInvalidEntry},
        fakeRow{"a path that is not the folder's", fake({{"a", "/elsewhere/a"}}, ""),
                codes::comparisonInvalidEntry},
        fakeRow{"another folder read", fake({}, "/other"), codes::comparisonRedirect}}) {
    scanBudget budget;
    auto got = scanComparison(context(), "/root", budget, r.read);
    ASSERT_FALSE(got.has_value()) << r.what;
    EXPECT_EQ(got.error().code, r.code) << r.what;
  }
}

TEST(CompareWalk, AStopOrTheTimeLimitEndsTheWalkWithItsOwnProblemAndNoList) {
  // A tree of three folders, each read through a reader that runs `during`
  // when the second folder is asked for.
  auto tree = [](std::function<void()> during) {
    // Copies of a std::function must share one count, hence the shared pointer. Each call of
    // `tree` starts a new count, so the scans below do not affect each other.
    auto asked = std::make_shared<int>(0);
    return [asked, during](const std::string& folder) -> scanResult<listing> {
      if (++*asked == 2 && during) during();
      listing l;
      l.path = folder;
      l.entries.emplace();
      // "/r" and "/r/d" are shorter than the 6 characters of "/r/d/d" and hold a folder "d" each;
      // at "/r/d/d" the tree ends. That makes three folders read and two entries listed.
      if (folder.size() < std::string("/r/d/d").size()) {
        entry e;
        e.name = "d";
        e.path = folder + "/d";
        e.kind = itemKind::folder;
        l.entries->push_back(e);
      }
      return l;
    };
  };
  scanBudget whole;
  auto all = scanComparison(context(), "/r", whole, tree({}));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(namesOf(*all), (std::vector<std::string>{"d", "d/d"}));

  const context stopped = context().child();
  scanBudget budget;
  // The stop comes while "/r/d" is being read, yet that read still succeeds. The problem therefore
  // has to come from the walk's own look at the context.
  auto got = scanComparison(stopped, "/r", budget, tree([&] { stopped.cancel(); }));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, codes::comparisonCancelled);

  // No time at all is left from the start, and nobody cancels, so the walk must tell a time limit
  // from a stop.
  const context expired = context().child(std::chrono::milliseconds(0));
  scanBudget late;
  got = scanComparison(expired, "/r", late, tree({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, codes::comparisonTimeout);
}

// Sends the same kind of scan as a request to a running engine process, over a tab connected to a
// real sshd. Here the answer's JSON is checked, not the scan functions themselves.
class CompareThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::startSshd();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
    tab = testing::connectSftpTab(engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
    remote = server->accountFolder("remote");
    local = work.path() + "/local";
    fs::create_directories(local);
  }
  json::value compare(json::object body) {
    body["action"] = "compare-tree";
    // Defaults fill in only what is absent, so a row can send an empty comparison id and have it
    // arrive empty. The action and the password are set in any case.
    if (!body.contains("path")) body["path"] = local;
    if (!body.contains("source")) body["source"] = remote;
    if (!body.contains("comparisonId")) body["comparisonId"] = "cmp-1";
    body["password"] = testing::sshTestPassword();
    return testing::callOnTab(engine, tab, body);
  }
  // Members are destroyed in reverse order, so the tab and the engine go before the server they
  // are connected to.
  std::unique_ptr<testing::sshdServer> server;
  testing::engineProcess engine;
  testing::engineTab tab;
  testing::tempFolder work;
  std::string local;
  std::string remote;
};

TEST_F(CompareThroughEngine, AScanAnswersBothListsOrOnlyItsProblem) {
  ASSERT_NO_FATAL_FAILURE(compareTree(local));
  ASSERT_NO_FATAL_FAILURE(compareTree(remote));
  testing::writeFile(remote + "/notes.tmp", "left out");

  // The extra "notes.tmp" is on the server only. The filter leaves it out, so both lists have ten
  // entries and the excluded count is 1.
  auto got = compare({{"verifyContents", true}, {"jobExclude", json::array{"*.tmp"}}});
  ASSERT_EQ(codeOf(got), "") << json::serialize(got);
  const auto& c = got.at("comparison").as_object();
  EXPECT_EQ(c.at("local").at("path"), json::value(local));
  EXPECT_EQ(c.at("remote").at("path"), json::value(remote));
  EXPECT_EQ(c.at("local").at("entries").as_array().size(), 10u);
  EXPECT_EQ(c.at("remote").at("entries").as_array().size(), 10u);
  EXPECT_EQ(c.at("contentChecked"), json::value(true));
  EXPECT_EQ(c.at("excluded").at("count"), json::value(1));
  EXPECT_LE(c.at("started").as_int64(), c.at("ended").as_int64());
  for (const auto& e : c.at("remote").at("entries").as_array()) {
    if (e.at("name") == json::value("docs/a.txt")) {
      EXPECT_EQ(e.at("sha256"), json::value(sha256Hex("alpha")));
    }
  }

  // A server folder the account may not read fails the scan; nothing else is answered.
  fs::create_directories(remote + "/docs/locked");
  // From here on a scan of the whole server folder fails, as this folder stays locked until the
  // test ends.
  ASSERT_EQ(::chown((remote + "/docs/locked").c_str(), 0, 0), 0);
  fs::permissions(remote + "/docs/locked", fs::perms::owner_all);
  auto locked = compare({});
  EXPECT_NE(codeOf(locked), "") << json::serialize(locked);
  EXPECT_FALSE(locked.as_object().contains("comparison")) << json::serialize(locked);
  EXPECT_EQ(locked.at("error").at("stage"), json::value("Scan server folder")) << json::serialize(locked);
  // This computer's side is read while the server's is, but its problem still
  // comes first, as when it was read before anything else.
  testing::writeFile(local + "/back\\slash", "x");
  // Both sides now fail: the local one on the backslash name, the server one on the locked folder.
  // Only the local problem may be answered.
  auto both = compare({});
  EXPECT_EQ(codeOf(both), codes::comparisonInvalidEntry) << json::serialize(both);
  EXPECT_FALSE(both.as_object().contains("comparison"));
  // Without this the local side would fail the last scan of the test too.
  fs::remove(local + "/back\\slash");

  struct row {
    const char* what;
    json::object body;
    std::string_view code;
  };
  // Each body sets a single field and `compare` fills in the others with good values, so the
  // refusal can only come from that field.
  const std::vector<row> rows = {
      {"a relative local root", {{"path", "local"}}, codes::invalidPath},
      {"a local root with a trailing separator", {{"path", local + "/"}}, codes::invalidPath},
      {"a server root with a dot element", {{"source", remote + "/./docs"}}, codes::invalidPath},
      {"no comparison id", {{"comparisonId", ""}}, codes::invalidPath},
      {"a comparison id too long", {{"comparisonId", std::string(129, 'c')}}, codes::invalidPath},
  };
  for (const row& r : rows) {
    auto refused = compare(r.body);
    EXPECT_EQ(codeOf(refused), r.code) << r.what << ": " << json::serialize(refused);
    EXPECT_FALSE(refused.as_object().contains("comparison")) << r.what;
  }

  // An empty id, a used one and an unknown one all get the same empty answer, so a stop that finds
  // nothing to end is no error.
  for (const char* id : {"", "cmp-1", "other"})
    EXPECT_EQ(testing::apiJson(engine, {{"action", "cancel-comparison"}, {"comparisonId", id}}),
              json::value(json::object{}));
  // Runs under the default id "cmp-1", which was just cancelled, so a remembered stop would end
  // it. The source is "docs/deep" because the locked folder lies outside it.
  auto again = compare({{"source", remote + "/docs/deep"}});
  EXPECT_EQ(codeOf(again), "") << "a stop while nothing ran is not kept: " << json::serialize(again);
}

TEST(CompareOverFtp, AMetadataScanWorksAndContentsAreRefused) {
  auto ftp = testing::startVsftpd();
  ASSERT_NE(ftp, nullptr);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto tab = testing::connectFtpTab(engine, *ftp);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  testing::tempFolder work;
  ftp->put("remote/a.txt", "alpha");
  ftp->put("remote/sub/b.txt", "beta");
  // `put` takes paths relative to the FTP root, while the request needs the full server path.
  const std::string remote = ftp->root() + "/remote";
  // The local side lacks "sub" on purpose of no check: the request lists both trees and does not
  // require them to match.
  testing::writeFile(work.path() + "/a.txt", "alpha");
  json::object body{
      {"action", "compare-tree"}, {"path", work.path()}, {"source", remote}, {"comparisonId", "f"}};
  auto got = testing::callOnTab(engine, tab, body);
  ASSERT_EQ(codeOf(got), "") << json::serialize(got);
  // Collected in a set, so the order in which the entries arrive does not matter here.
  std::set<std::string> names;
  for (const auto& e : got.at("comparison").at("remote").at("entries").as_array())
    names.insert(json::value_to<std::string>(e.at("name")));
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(got.at("comparison").at("contentChecked"), json::value(false));

  // The body is otherwise the one that has just succeeded, so asking for contents is the only
  // possible reason for the refusal.
  body["verifyContents"] = true;
  EXPECT_EQ(codeOf(testing::callOnTab(engine, tab, body)), codes::contentUnavailable);
}

}  // namespace
}  // namespace tarvolin
