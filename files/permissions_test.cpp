/*
 * Tests the permission change from the request check through the plan to the run. The first part
 * works on a fake tree and on plain callbacks, so refusals, plan order, limits and counts can be
 * checked without a server. The second part drives a real sftp-server over files in a temporary
 * folder and reads their modes back from disk. In both, a plan is made first and then handed to
 * runChmod with an applier, and the SFTP tests alter the files between these two steps to see how
 * a stale plan behaves.
 */
#include "files/permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/problem_codes.h"
#include "files/fake_tree_test_support.h"
#include "sftp/pipe_server_test_support.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// The request for /srv/site that the tests start from, so a case needs to change only the field it
// is about. The mode is a signed 64-bit number because the cases also pass values such as -1 that
// no real mode can have.
chmodRequest chmodOf(itemKind kind = itemKind::folder, std::int64_t mode = 0755) {
  chmodRequest r;
  r.path = "/srv";
  r.name = "site";
  r.kind = kind;
  r.mode = mode;
  return r;
}

// Each case spoils a good request and expects the code, title and stage of the refusal. The last
// case has two faults at once and so pins the order of the checks.
TEST(ChmodRequest, RefusesBadItemsModesAndScopesInOrder) {
  struct refused {
    const char* what;
    std::function<void(chmodRequest&)> change;
    std::string_view code;
    std::string title;
  };
  const refused cases[] = {
      {"a relative path", [](chmodRequest& r) { r.path = "srv"; }, codes::invalidEntry,
       "Choose a file or folder"},
      {"an unclean path", [](chmodRequest& r) { r.path = "/srv/"; }, codes::invalidEntry,
       "Choose a file or folder"},
      {"a path with a line feed", [](chmodRequest& r) { r.path = "/srv\n"; }, codes::invalidEntry,
       "Choose a file or folder"},
      {"a name with a slash", [](chmodRequest& r) { r.name = "a/b"; }, codes::invalidEntry,
       "Choose a file or folder"},
      {"a name with a control character", [](chmodRequest& r) { r.name = "a\x7f"; }, codes::invalidEntry,
       "Choose a file or folder"},
      {"a link", [](chmodRequest& r) { r.kind = itemKind::other; }, codes::invalidEntry,
       "Choose a file or folder"},
      {"no mode", [](chmodRequest& r) { r.mode.reset(); }, codes::invalidMode, "Choose valid permissions"},
      {"mode 4096", [](chmodRequest& r) { r.mode = 4096; }, codes::invalidMode, "Choose valid permissions"},
      {"mode -1", [](chmodRequest& r) { r.mode = -1; }, codes::invalidMode, "Choose valid permissions"},
      {"setuid unconfirmed", [](chmodRequest& r) { r.mode = 04755; }, codes::chmodSpecialBits,
       "Confirm the special permission bits"},
      {"sticky unconfirmed", [](chmodRequest& r) { r.mode = 01777; }, codes::chmodSpecialBits,
       "Confirm the special permission bits"},
      {"another scope", [](chmodRequest& r) { r.applyTo = *fields::fromWord<applyChoice>("links"); },
       codes::invalidApplyTo, "Choose what to change"},
      {"a recursive file",
       [](chmodRequest& r) {
         // Both fields are set because chmodOf gives a folder, for which recursive is allowed.
         r.kind = itemKind::file;
         r.recursive = true;
       },
       codes::invalidEntry, "Only folders have subfolders"},
      {"the mode before the scope",
       [](chmodRequest& r) {
         // With neither a mode nor a known scope, the answer must be about the mode.
         r.mode.reset();
         // An unknown word still parses to a value, which is why it can be dereferenced here and
         // left for the request check to refuse.
         r.applyTo = *fields::fromWord<applyChoice>("x");
       },
       codes::invalidMode, "Choose valid permissions"},
  };
  for (const auto& c : cases) {
    chmodRequest r = chmodOf();
    c.change(r);
    auto got = checkChmodRequest(r);
    // Reading error() of a result that holds a value is undefined, so a wrongly accepted request
    // has to end the test here.
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().code, c.code) << c.what;
    EXPECT_EQ(got.error().title, c.title) << c.what;
    EXPECT_EQ(got.error().stage, "Change permissions") << c.what;
  }
  // Mode 0 is a valid choice, not a missing one. 07777 is 4095, the highest accepted value and one
  // below the refused 4096.
  for (std::int64_t mode : {0, 7, 0644, 07777}) {
    chmodRequest r = chmodOf(itemKind::file, mode);
    // 07777 carries setuid, setgid and sticky, which are refused without this confirmation.
    r.allowSpecial = true;
    auto got = checkChmodRequest(r);
    ASSERT_TRUE(got.has_value()) << mode;
    EXPECT_EQ(*got, static_cast<std::uint32_t>(mode));
  }
}

using permTree = testing::fakeTree;

// The example tree: a subfolder holding a file, two files and a link.
permTree example() {
  permTree t;
  t.folder("/srv/site");
  t.add("/srv/site", "sub", "folder");
  t.add("/srv/site/sub", "inner.txt", "file");
  t.add("/srv/site", "a.txt", "file");
  t.add("/srv/site", "b.txt", "file");
  // The item is listed with the kind "file", so only the link flag in the last argument can make
  // the plan skip it.
  t.add("/srv/site", "link", "file", true);
  return t;
}

// Keeps the order of the items, so comparing the result checks the sequence of the plan as well as
// its contents.
std::vector<std::string> pathsOf(const std::vector<chmodItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

// A folder has to come after its contents because a new mode may take away the search permission
// needed to reach them. An empty scope word must give the same plan as "all".
TEST(ChmodPlan, ContentsComeBeforeTheirFolderAndTheScopeChoosesKinds) {
  struct planCase {
    std::string applyTo;
    bool recursive;
    std::vector<std::string> paths;
    std::size_t skipped;
  };
  const planCase cases[] = {
      {"all",
       true,
       {"/srv/site/sub/inner.txt", "/srv/site/sub", "/srv/site/a.txt", "/srv/site/b.txt", "/srv/site"},
       1},
      {"",
       true,
       {"/srv/site/sub/inner.txt", "/srv/site/sub", "/srv/site/a.txt", "/srv/site/b.txt", "/srv/site"},
       1},
      {"files", true, {"/srv/site/sub/inner.txt", "/srv/site/a.txt", "/srv/site/b.txt"}, 1},
      {"folders", true, {"/srv/site/sub", "/srv/site"}, 1},
      {"files", false, {"/srv/site"}, 0},  // one item is changed whatever the scope
  };
  for (const auto& c : cases) {
    permTree t = example();
    chmodRequest r = chmodOf();
    r.applyTo = *fields::fromWord<applyChoice>(c.applyTo);
    r.recursive = c.recursive;
    r.dryRun = true;
    auto plan = planChmod(context(), 0750, t.lister(), r);
    ASSERT_TRUE(plan.has_value()) << c.applyTo << ": " << plan.error().title;
    EXPECT_EQ(pathsOf(plan->items), c.paths) << c.applyTo;
    // Only the link counts as skipped. With "folders", the three files are left out of the plan
    // too, yet the count stays 1.
    EXPECT_EQ(plan->skipped, c.skipped) << c.applyTo;
    for (const auto& i : plan->items) EXPECT_EQ(i.mode, 0750u);
    // The applier fails the test if it is called at all, which proves that runChmod answers a dry
    // run from the plan alone.
    auto run = runChmod(context(), *plan, oneByOne([](const chmodItem&) -> std::optional<problem> {
                          ADD_FAILURE() << "a dry run changes nothing";
                          return std::nullopt;
                        }),
                        r);
    EXPECT_FALSE(run.issue.has_value());
    EXPECT_EQ(run.result.total, static_cast<std::int64_t>(c.paths.size()));
    EXPECT_EQ(run.result.changed, 0);
    EXPECT_TRUE(run.result.dryRun);
    // A dry run returns the planned items for display, while a real run leaves this list empty.
    EXPECT_EQ(pathsOf(run.result.items), c.paths);
  }
}

TEST(ChmodPlan, CountsEveryItemAgainstTheLimitsAndRefusesRedirectsAndBadNames) {
  chmodLimits small;
  small.maxItems = 5;
  small.maxDepth = 2;
  chmodRequest r = chmodOf();
  r.recursive = true;
  r.applyTo = applyChoice::folders;  // the count covers what the scope leaves out

  permTree four;
  four.folder("/srv/site");
  for (const char* n : {"a", "b", "c", "d"}) four.add("/srv/site", n, "file");
  auto fits = planChmod(context(), 0700, four.lister(), r, small);
  ASSERT_TRUE(fits.has_value()) << "4 items below and the folder itself make 5";
  // Five items were counted, but only /srv/site itself is a folder, so the plan holds one.
  EXPECT_EQ(fits->items.size(), 1u);
  four.add("/srv/site", "e", "file");
  auto over = planChmod(context(), 0700, four.lister(), r, small);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code, codes::chmodLimit);
  // The numbers in the text come from the limits passed in, here 5 and 2, not from the defaults.
  EXPECT_EQ(over.error().next,
            "Tarvolin changes up to 5 items and 2 nested levels at once. Choose a smaller folder.");

  permTree deep;
  deep.folder("/srv/site");
  deep.add("/srv/site", "d1", "folder");
  deep.add("/srv/site/d1", "d2", "folder");
  deep.add("/srv/site/d1/d2", "f", "file");
  EXPECT_TRUE(planChmod(context(), 0700, deep.lister(), r, small).has_value()) << "2 levels below are listed";
  // The folder itself, d1, d2, f and d3 make 5 items, which still fits maxItems. Only the depth
  // can fail the plan: d3 lies on level 3 and the limit is 2.
  deep.add("/srv/site/d1/d2", "d3", "folder");
  auto tooDeep = planChmod(context(), 0700, deep.lister(), r, small);
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_EQ(tooDeep.error().code, codes::chmodLimit);

  permTree redirected = example();
  // The listing now reports another path than the one asked for, which is how a redirected folder
  // shows itself to the plan.
  redirected.folders["/srv/site/sub"].path = "/elsewhere";
  auto away = planChmod(context(), 0700, redirected.lister(), r);
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().code, codes::treeRedirect);
  EXPECT_EQ(away.error().stage, "Change permissions");

  permTree badName = example();
  badName.add("/srv/site/sub", "..", "file", true);  // links are checked too
  auto named = planChmod(context(), 0700, badName.lister(), r);
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().code, codes::treeInvalidName);
  // The next step names the folder that holds the bad name, not the name.
  EXPECT_EQ(named.error().next, "Check the names in /srv/site/sub before trying again.");

  context stopped;
  stopped.cancel();
  // The temporary tree lives until the end of this statement, so the lister can use it for the
  // whole call.
  auto cancelled = planChmod(stopped, 0700, example().lister(), r);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().stage, "Change permissions");
}

// Covers the three ways a run ends early: a failure in a longer plan, a failure in a plan of one
// item, and a context cancelled before the start.
TEST(ChmodRun, AFailureStopsTheChangeWithTheCountOfWhatChanged) {
  chmodPlan plan;
  for (int i = 0; i < 5; ++i) {
    chmodItem item;
    item.path = "/srv/" + std::to_string(i);
    item.kind = itemKind::file;
    item.mode = 0644;
    plan.items.push_back(item);
  }
  std::vector<std::string> asked;
  auto change = oneByOne([&](const chmodItem& item) -> std::optional<problem> {
    asked.push_back(item.path);
    // The third item fails, so items 0 and 1 count as changed and items 3 and 4 must not be asked
    // for.
    if (item.path == "/srv/2") return problems::sftpPermissionDenied("Change permissions");
    return std::nullopt;
  });
  chmodRequest r = chmodOf();
  auto run = runChmod(context(), plan, change, r);
  ASSERT_TRUE(run.issue.has_value());
  EXPECT_EQ(run.result.changed, 2);
  EXPECT_EQ(run.result.total, 5);
  EXPECT_EQ(asked.size(), 3u) << "nothing after the failure is asked for";
  // The same problem without the count, to compare the prefix that the run puts before its next
  // step.
  const problem alone = problems::sftpPermissionDenied("Change permissions");
  EXPECT_EQ(run.issue->next, "2 of 5 items were changed before this stopped. " + alone.next);
  EXPECT_TRUE(run.result.items.empty());

  // The failing item alone: a count of 0 of 1 would tell the user nothing, so no prefix is
  // expected.
  chmodPlan one;
  one.items.push_back(plan.items[2]);
  auto single = runChmod(context(), one, change, r);
  ASSERT_TRUE(single.issue.has_value());
  EXPECT_EQ(single.issue->next, alone.next) << "a single change keeps its own next step";

  context stopped;
  stopped.cancel();
  auto none = runChmod(stopped, plan, change, r);
  ASSERT_TRUE(none.issue.has_value());
  EXPECT_EQ(none.result.changed, 0);
}

// The real sftp-server, whose files this test makes and looks at directly.
class SFTPPermissions : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests may assume a started
  // server.
  void SetUp() override {
    if (!sftp::sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
    fs::create_directories(at("site/sub"));
    for (const char* f : {"site/a.txt", "site/b.txt", "site/sub/inner.txt", "outside.txt"}) {
      std::ofstream(at(f)) << "x";
      // New files get a mode that depends on the umask, so it is set outright to give the later
      // comparisons a known start.
      fs::permissions(at(f), fs::perms(0644));
    }
    // A fatal failure inside start() returns only from start() itself. This wrapper makes it end
    // SetUp too.
    ASSERT_NO_FATAL_FAILURE(server.start());
  }
  std::string at(const std::string& relative) const { return root.path() + "/" + relative; }
  // Uses lstat so that a link is not followed, and keeps the special bits along with the usual
  // nine. A failed call is reported and gives 0, because the structure starts zeroed.
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Makes a recursive plan of site by listing it through the real session. The mode goes straight
  // to planChmod without the request check, so special bits need no confirmation here. A failed
  // plan comes back empty, and the callers' check for five items then stops them.
  chmodPlan planned(sftp::wire& w, std::uint32_t mode) {
    chmodRequest r;
    r.path = root.path();
    r.name = "site";
    r.kind = itemKind::folder;
    r.mode = mode;
    r.recursive = true;
    treeLister read = [&w](const std::string& folder) -> treeResult<listing> {
      auto l = w.list(folder);
      if (!l) return std::unexpected(explain("Change permissions", l.error()));
      return std::move(*l);
    };
    auto plan = planChmod(context(), mode, read, r);
    EXPECT_TRUE(plan.has_value());
    return plan ? *plan : chmodPlan{};
  }

  // Declared before the server so that it is destroyed after it, and the folder still exists while
  // the server shuts down.
  testing::tempFolder root;
  sftp::pipeServer server;
};

// Swaps a planned file for a link between plan and run, once with lsetstat and once with the
// fallback that looks at each item before changing it.
TEST_F(SFTPPermissions, ALinkSwappedInAfterThePlanKeepsItsTargetUnchanged) {
  ASSERT_TRUE(server->lsetstat) << "OpenSSH's server announces lsetstat";
  for (const bool announced : {true, false}) {
    for (const char* f : {"site/a.txt", "site/b.txt", "site/sub/inner.txt", "outside.txt"})
      fs::permissions(at(f), fs::perms(0644));
    // In the second round b.txt is still the link from the first. Opening it without removing it
    // would write through to outside.txt instead of making a regular file.
    fs::remove(at("site/b.txt"));
    std::ofstream(at("site/b.txt")) << "x";
    // Clearing the flag makes the session act as if the extension had not been offered, so one
    // server covers both ways.
    server->lsetstat = announced;
    chmodPlan plan = planned(*server, 04750);
    ASSERT_EQ(plan.items.size(), 5u);
    fs::remove(at("site/b.txt"));
    fs::create_symlink(at("outside.txt"), at("site/b.txt"));

    chmodRequest r;
    // The window of 3 is smaller than the five planned items, so the changes cannot all be in
    // flight at once.
    auto run = runChmod(context(), plan, sftpChanges(*server, 3), r);
    EXPECT_FALSE(run.issue.has_value()) << announced << ": " << (run.issue ? run.issue->title : "");
    // Five planned items less the link make 4.
    EXPECT_EQ(run.result.changed, 4) << announced;
    EXPECT_EQ(run.result.skipped, 1) << "the link is left alone";
    EXPECT_EQ(modeOf(at("outside.txt")), 0644u) << "the link's target is unchanged, lsetstat " << announced;
    EXPECT_EQ(modeOf(at("site/a.txt")), 04750u) << "special bits are kept";
    EXPECT_EQ(modeOf(at("site/sub/inner.txt")), 04750u);
    EXPECT_EQ(modeOf(at("site/sub")), 04750u);
    EXPECT_EQ(modeOf(at("site")), 04750u);
    // Takes the folders back to 0755 so that the second round has to set their modes again.
    fs::permissions(at("site"), fs::perms(0755));
    fs::permissions(at("site/sub"), fs::perms(0755));
  }
}

// With several changes in flight, items after the failed one may already be sent. The issue must
// still be that of the third item, and the count must match what was changed.
TEST_F(SFTPPermissions, AFailureAmongChangesInFlightKeepsThePlanOrder) {
  chmodPlan plan = planned(*server, 0600);
  ASSERT_EQ(plan.items.size(), 5u);
  // The third item vanishes: its change fails, and the answer names it.
  const std::string third = plan.items[2].path;
  fs::remove(third);
  chmodRequest r;
  auto run = runChmod(context(), plan, sftpChanges(*server, 4), r);
  ASSERT_TRUE(run.issue.has_value());
  EXPECT_EQ(run.issue->code, codes::sftpPathNotFound);
  // Items 0 and 1 come before the failure. A later item that was already in flight may succeed as
  // well, so the count can be higher than 2.
  EXPECT_GE(run.result.changed, 2);
  EXPECT_EQ(modeOf(plan.items[0].path), 0600u);
  EXPECT_EQ(modeOf(plan.items[1].path), 0600u);
  // Searching backwards from position 0 can match only at the start, so this checks that the text
  // begins with the count from the result.
  EXPECT_EQ(run.issue->next.rfind(std::to_string(run.result.changed) + " of 5 items were changed", 0), 0u)
      << run.issue->next;
  // The session is still in step after the failure.
  EXPECT_TRUE(server->stat(root.path()).has_value());
  // Mode 0600 takes the search permission from a folder. The outer one is restored first because
  // sub cannot be reached through site without it, and the temporary folder has to be cleaned up
  // afterwards.
  fs::permissions(at("site"), fs::perms(0755));
  fs::permissions(at("site/sub"), fs::perms(0755));
}

}  // namespace
}  // namespace tarvolin
