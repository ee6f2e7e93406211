// Update plans run against sshd: creations and replacements in both
// directions with nothing left behind, a plan refused whole when a file
// changed after the comparison, the item under way when ssh is killed
// (uncertain, its original still on the server under the kept name), a stop
// during an upload (the original never moved, the temporary file removed), a
// published file that fails its check (the original put back), a destination
// edited or removed before its turn, a failure and a stop among uploads and
// among downloads in flight, a server file changed before its download, a
// verified original that cannot be removed, ssh killed while a verified
// original waits for its removal and among uploads in flight, and deletions
// that keep a folder holding more.
#include "sync/plan_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/digest.h"
#include "core/problem_codes.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string planBytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = 0x2545f491u ^ seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

void putFile(const std::string& path, const std::string& bytes, std::int64_t modified = 1600000000) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  struct timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a scan saw at `path`, with its digest when asked.
planSnapshot seenAt(const std::string& path, bool digest = false) {
  planSnapshot s;
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  s.kind = S_ISDIR(st.st_mode) ? itemKind::folder : itemKind::file;
  s.size = s.kind == itemKind::file ? static_cast<std::uint64_t>(st.st_size) : 0;
  s.sizeKnown = s.kind == itemKind::file;
  s.modified = st.st_mtim.tv_sec;
  if (digest) {
    auto d = hashLocalFile(context(), path, nullptr);
    EXPECT_TRUE(d.has_value());
    if (d) s.sha256 = *d;
  }
  return s;
}

planItem itemOf(std::string name, std::string action, planSnapshot source,
                std::optional<planSnapshot> target = std::nullopt) {
  planItem i;
  i.name = std::move(name);
  i.action = std::move(action);
  i.source = std::move(source);
  i.target = std::move(target);
  return i;
}

// Names in `folder` that the run keeps or writes for a while: kept originals
// and temporary files.
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tarvolin-")) out.push_back(name);
  }
  return out;
}

std::string keptOriginal(const std::string& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tarvolin-") && name.ends_with(".orig")) return e.path().string();
  }
  return {};
}

// A speed limit that holds nothing back but runs `action` once, at the first
// block a data loop asks about while `armed()` says yes.
struct planHook {
  std::function<bool()> armed;
  std::function<void()> action;
  std::atomic<bool> ran{false};
  bandwidthLimiter limiter{[this] {
    if (!ran && action && (!armed || armed())) {
      ran = true;
      action();
    }
    return std::chrono::system_clock::now();
  }};
  planHook() {
    bandwidthSettings s;
    s.uploadKBps = s.downloadKBps = limiter.lim().maxKBps;
    limiter.set(s);
  }
};

class PlanRun : public testing::sshdSessionTest {
 protected:
  void SetUp() override {
    testing::sshdSessionTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(trust());
    remote = server->accountFolder("remote");
  }

  planAnswer run(const std::string& direction, std::vector<planItem> items, bool verify = false,
                 planHook* hook = nullptr, const std::string& id = "plan-1") {
    planRunEnv env;
    env.ssh = setup;
    env.running = &running;
    env.limiter = hook != nullptr ? &hook->limiter : &plain;
    planRunRequest req;
    req.plan.direction = direction == "upload" ? transferDirection::upload : transferDirection::download;
    req.plan.localRoot = local.path();
    req.plan.remoteRoot = remote;
    req.plan.items = std::move(items);
    req.planId = id;
    req.account = keyProfile();
    req.verify = verify;
    return runPlan(env, context(), req);
  }

  static std::vector<std::string> states(const planAnswer& a) {
    std::vector<std::string> out;
    if (a.result)
      for (const auto& r : a.result->items) out.push_back(r.state);
    return out;
  }
  static std::string codeAt(const planAnswer& a, std::size_t i) {
    const auto& e = a.result->items.at(i).error;
    return e ? e->code : std::string();
  }
  // The first item is uncertain and names the original it kept in `folder`,
  // which still holds `original`, so it can be put back by hand.
  static void expectFirstUncertainKeeping(const planAnswer& a, const std::string& folder,
                                          const std::string& original) {
    ASSERT_EQ(codeAt(a, 0), codes::planUncertain);
    const std::string kept = keptOriginal(folder);
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(a.result->items[0].error->next.find(fs::path(kept).filename().string()), std::string::npos)
        << a.result->items[0].error->next;
    EXPECT_EQ(fileText(kept), original) << "the original can be put back by hand";
  }
  // Every item's state and problem, and the run's, for a failure's message.
  static std::string described(const planAnswer& a) {
    std::string out;
    if (a.error) out += "run: " + a.error->code + " " + a.error->stage + ": " + a.error->next + "\n";
    if (a.result)
      for (const auto& r : a.result->items) {
        out += r.name + " " + r.state;
        if (r.error) out += " " + r.error->code + " " + r.error->stage + ": " + r.error->next;
        out += "\n";
      }
    return out;
  }

  testing::tempFolder local;
  std::string remote;
  activeTransfers running;
  bandwidthLimiter plain;
};

TEST_F(PlanRun, AnUploadCreatesAndReplacesAndLeavesNothingBehind) {
  fs::create_directory(local / "docs");
  putFile(local / "docs/a.txt", "new file");
  putFile(local / "top.txt", planBytes(300000, 1), 1700000000);
  putFile(remote + "/top.txt", "old contents");
  ASSERT_EQ(::chmod((remote + "/top.txt").c_str(), 0640), 0);
  const auto items = std::vector<planItem>{
      itemOf("docs", "create-folder", seenAt(local / "docs")),
      itemOf("docs/a.txt", "create-file", seenAt(local / "docs/a.txt", true)),
      itemOf("top.txt", "replace", seenAt(local / "top.txt", true), seenAt(remote + "/top.txt")),
  };
  const planAnswer a = run("upload", items, true);
  ASSERT_FALSE(a.error) << a.error->code << " " << a.error->next;
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "done", "done"})) << described(a);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(codeAt(a, i), "") << a.result->items[i].error->next;
  EXPECT_EQ(fileText(remote + "/docs/a.txt"), "new file");
  EXPECT_TRUE(fileText(remote + "/top.txt") == planBytes(300000, 1));
  struct stat st {};
  ASSERT_EQ(::stat((remote + "/top.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replacement keeps the original's permissions";
  EXPECT_EQ(leftovers(remote), std::vector<std::string>{});
  EXPECT_EQ(a.progress.total, std::optional<std::uint64_t>(300000 + 8));
  EXPECT_EQ(running.count(), 0u);
}

TEST_F(PlanRun, ADownloadReplacementKeepsTheLocalPermissionBits) {
  putFile(remote + "/notes.txt", "from the server", 1700000000);
  putFile(remote + "/fresh.txt", "another");
  putFile(local / "notes.txt", "stale local copy");
  ASSERT_EQ(::chmod((local / "notes.txt").c_str(), 0600), 0);
  const planAnswer a = run("download", {
                                           itemOf("notes.txt", "replace", seenAt(remote + "/notes.txt", true),
                                                  seenAt(local / "notes.txt")),
                                           itemOf("fresh.txt", "create-file", seenAt(remote + "/fresh.txt")),
                                       });
  ASSERT_FALSE(a.error) << a.error->code;
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "done"})) << described(a);
  EXPECT_EQ(fileText(local / "notes.txt"), "from the server");
  EXPECT_EQ(fileText(local / "fresh.txt"), "another");
  struct stat st {};
  ASSERT_EQ(::stat((local / "notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(leftovers(local.path()), std::vector<std::string>{});
}

TEST_F(PlanRun, AFileChangedAfterTheComparisonRefusesTheWholePlan) {
  putFile(local / "one.txt", "one");
  putFile(local / "two.txt", "two");
  putFile(local / "three.txt", "three");
  putFile(remote + "/three.txt", "server three");
  const auto items = std::vector<planItem>{
      itemOf("one.txt", "create-file", seenAt(local / "one.txt")),
      itemOf("two.txt", "create-file", seenAt(local / "two.txt", true)),
      itemOf("three.txt", "replace", seenAt(local / "three.txt"), seenAt(remote + "/three.txt")),
  };
  // Same size and time, other contents: only the digest tells.
  putFile(local / "two.txt", "TWO");
  const planAnswer a = run("upload", items);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->code, codes::planStale);
  EXPECT_NE(a.error->next.find("two.txt"), std::string::npos) << a.error->next;
  EXPECT_TRUE(a.error->noRetry);
  EXPECT_EQ(states(a), (std::vector<std::string>{"skipped", "failed", "skipped"})) << described(a);
  EXPECT_EQ(codeAt(a, 1), codes::planStale);
  EXPECT_FALSE(fs::exists(remote + "/one.txt")) << "nothing is changed when any item changed";
  EXPECT_EQ(fileText(remote + "/three.txt"), "server three");
}

TEST_F(PlanRun, SshKilledWhileAReplacementIsCheckedLeavesItUncertainWithItsOriginalKept) {
  putFile(local / "big.bin", planBytes(400000, 2), 1700000000);
  putFile(remote + "/big.bin", "the original");
  putFile(local / "later.txt", "later");
  planHook hook;
  // Once the original is set aside, the next block asked for is the check's
  // read of the published file.
  hook.armed = [&] { return !keptOriginal(remote).empty(); };
  hook.action = [] {
    for (pid_t ssh : testing::sshChildren()) ::kill(ssh, SIGKILL);
  };
  const planAnswer a =
      run("upload",
          {
              itemOf("big.bin", "replace", seenAt(local / "big.bin", true), seenAt(remote + "/big.bin")),
              itemOf("later.txt", "create-file", seenAt(local / "later.txt")),
          },
          false, &hook);
  ASSERT_TRUE(hook.ran);
  ASSERT_TRUE(a.result);
  EXPECT_EQ(states(a), (std::vector<std::string>{"uncertain", "skipped"})) << described(a);
  expectFirstUncertainKeeping(a, remote, "the original");
  EXPECT_FALSE(fs::exists(remote + "/later.txt"));
}

// A temporary file the server refuses to remove is named in the item's result.
TEST_F(PlanRun, AStoppedUploadNamesTheTemporaryFileItCouldNotRemove) {
  putFile(local / "big.bin", planBytes(4 << 20, 4), 1700000000);
  planHook hook;
  hook.armed = [&] { return !leftovers(remote).empty(); };
  hook.action = [&] {
    // The server's account may no longer change the folder.
    ::chmod(remote.c_str(), 0555);
    cancelPlan(running, "stop-me");
  };
  const planAnswer a =
      run("upload", {itemOf("big.bin", "create-file", seenAt(local / "big.bin"))}, false, &hook, "stop-me");
  ::chmod(remote.c_str(), 0755);
  ASSERT_TRUE(hook.ran);
  ASSERT_TRUE(a.result);
  EXPECT_EQ(states(a), (std::vector<std::string>{"failed"})) << described(a);
  const auto left = leftovers(remote);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(a.result->items[0].error);
  EXPECT_NE(a.result->items[0].error->next.find(left[0]), std::string::npos) << described(a);
  EXPECT_FALSE(fs::exists(remote + "/big.bin"));
}

// A folder that holds a file cannot be unlinked, even by root: put in the
// part file's place, it stops both the publish and the removal.
TEST_F(PlanRun, AFailedDownloadNamesThePartFileItCouldNotRemove) {
  putFile(remote + "/big.bin", planBytes(4 << 20, 5), 1700000000);
  planHook hook;
  hook.armed = [&] { return !leftovers(local.path()).empty(); };
  hook.action = [&] {
    const fs::path part = fs::path(local.path()) / leftovers(local.path())[0];
    fs::remove(part);
    fs::create_directory(part);
    putFile(part / "in-the-way", "x");
  };
  const planAnswer a =
      run("download", {itemOf("big.bin", "create-file", seenAt(remote + "/big.bin"))}, false, &hook);
  ASSERT_TRUE(hook.ran);
  ASSERT_TRUE(a.result);
  EXPECT_EQ(states(a), (std::vector<std::string>{"failed"})) << described(a);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(local.path()))
    if (e.path().filename().string().starts_with(".tarvolin-")) left.push_back(e.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(a.result->items[0].error);
  EXPECT_NE(a.result->items[0].error->next.find(left[0]), std::string::npos) << described(a);
  EXPECT_FALSE(fs::exists(local / "big.bin"));
}

TEST_F(PlanRun, AStopDuringAnUploadNeverMovesTheOriginal) {
  putFile(local / "big.bin", planBytes(4 << 20, 3), 1700000000);
  putFile(remote + "/big.bin", "the original");
  putFile(local / "later.txt", "later");
  planHook hook;
  hook.action = [&] { cancelPlan(running, "stop-me"); };
  const planAnswer a =
      run("upload",
          {
              itemOf("big.bin", "replace", seenAt(local / "big.bin"), seenAt(remote + "/big.bin")),
              itemOf("later.txt", "create-file", seenAt(local / "later.txt")),
          },
          false, &hook, "stop-me");
  ASSERT_TRUE(hook.ran);
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->code, codes::planCancelled);
  EXPECT_EQ(a.error->title, "Update stopped");
  EXPECT_EQ(states(a), (std::vector<std::string>{"failed", "skipped"})) << described(a);
  EXPECT_EQ(codeAt(a, 0), codes::planCancelled);
  EXPECT_EQ(a.result->items[0].error->title, "Update stopped before this item was finished");
  EXPECT_EQ(fileText(remote + "/big.bin"), "the original");
  EXPECT_EQ(leftovers(remote), std::vector<std::string>{}) << "the temporary file goes within the grace";
  EXPECT_FALSE(fs::exists(remote + "/later.txt"));
}

// The published copy changes under its check, in content only: the plan's
// own digest finds it, and so does the verifier's comparison of both sides.
// After a replacement whose original's removal went out in the round that
// published this one, that replacement stays done and its original is gone.
TEST_F(PlanRun, AReplacementThatFailsItsCheckPutsTheOriginalBack) {
  struct checkCase {
    const char* name;
    bool digestInPlan;
    bool verify;
    bool afterReplacement;
    std::string_view code;
  };
  for (const checkCase& c : {checkCase{"the plan's digest", true, false, false, codes::verifyFailed},
                             checkCase{"the verifier", false, true, false, codes::verifyMismatch},
                             checkCase{"the plan's digest, second", true, false, true, codes::verifyFailed},
                             checkCase{"the verifier, second", false, true, true, codes::verifyMismatch}}) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("check-") + c.name;
    std::vector<planItem> items;
    if (c.afterReplacement) {
      putFile(local / "before.txt", "new before", 1700000000);
      putFile(remote + "/before.txt", "old before");
      items.push_back(
          itemOf("before.txt", "replace", seenAt(local / "before.txt"), seenAt(remote + "/before.txt")));
    }
    putFile(local / "page.html", planBytes(200000, 4), 1700000000);
    putFile(remote + "/page.html", "the original page");
    putFile(local / "after.txt", "after");
    items.push_back(itemOf("page.html", "replace", seenAt(local / "page.html", c.digestInPlan),
                           seenAt(remote + "/page.html")));
    items.push_back(itemOf("after.txt", "create-file", seenAt(local / "after.txt")));
    planHook hook;
    // Once the new page is published, the next block asked for is the
    // check's read of it.
    hook.armed = [&] { return fileText(remote + "/page.html") == planBytes(200000, 4); };
    hook.action = [&] {
      const std::string path = remote + "/page.html";
      struct stat before {};
      ::stat(path.c_str(), &before);
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100);
      f.put('!');
      f.close();
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    const planAnswer a = run("upload", items, c.verify, &hook, id);
    ASSERT_TRUE(hook.ran);
    ASSERT_TRUE(a.result);
    EXPECT_FALSE(a.error) << "a failed item without a stop is no run problem";
    const std::size_t at = c.afterReplacement ? 1 : 0;
    std::vector<std::string> want{"failed", "skipped"};
    if (c.afterReplacement) want.insert(want.begin(), "done");
    EXPECT_EQ(states(a), want) << described(a);
    ASSERT_EQ(codeAt(a, at), c.code) << described(a);
    const problem& p = *a.result->items[at].error;
    EXPECT_TRUE(p.next.ends_with(" The original was restored.")) << p.next;
    EXPECT_TRUE(p.noRetry);
    EXPECT_EQ(fileText(remote + "/page.html"), "the original page");
    if (c.afterReplacement) {
      EXPECT_EQ(fileText(remote + "/before.txt"), "new before");
    }
    EXPECT_EQ(leftovers(remote), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(remote + "/after.txt"));
    fs::remove(remote + "/before.txt");
  }
}

// The person's edit comes while the first file is on its way, or once the
// first replacement is verified, after the round that published it also
// looked at the second's destination.
TEST_F(PlanRun, ADestinationEditedBeforeItsTurnIsKeptAndTheRunStops) {
  for (const std::string first : {"create-file", "replace"}) {
    SCOPED_TRACE(first);
    const std::string one = first + "-first.bin";
    const std::string two = first + "-second.txt";
    putFile(local / one, planBytes(100000, 5), 1700000000);
    if (first == "replace") putFile(remote + "/" + one, "server first");
    putFile(local / two, "new second", 1700000000);
    putFile(remote + "/" + two, "server second");
    planHook hook;
    if (first == "replace") hook.armed = [&] { return fileText(remote + "/" + one) == planBytes(100000, 5); };
    hook.action = [&] { putFile(remote + "/" + two, "edited by a person", 1700000500); };
    const planAnswer a =
        run("upload",
            {
                first == "replace" ? itemOf(one, "replace", seenAt(local / one), seenAt(remote + "/" + one))
                                   : itemOf(one, "create-file", seenAt(local / one)),
                itemOf(two, "replace", seenAt(local / two), seenAt(remote + "/" + two)),
            },
            false, &hook, "plan-" + first);
    ASSERT_TRUE(hook.ran);
    EXPECT_EQ(states(a), (std::vector<std::string>{"done", "failed"})) << described(a);
    EXPECT_EQ(codeAt(a, 1), codes::destinationChanged);
    EXPECT_TRUE(fileText(remote + "/" + one) == planBytes(100000, 5));
    EXPECT_EQ(fileText(remote + "/" + two), "edited by a person");
    EXPECT_EQ(leftovers(remote), std::vector<std::string>{});
  }
}

// The destination goes after the round that published the first file looked
// at it and before its original is set aside, which goes out with the
// publish: the name that was free for the publish holds no new file
// afterwards.
TEST_F(PlanRun, ADestinationRemovedJustBeforeItsSetAsideGetsNoNewFile) {
  putFile(local / "first.bin", planBytes(100000, 6), 1700000000);
  putFile(remote + "/first.bin", "server first");
  putFile(local / "second.txt", "new second", 1700000000);
  putFile(remote + "/second.txt", "server second");
  planHook hook;
  hook.armed = [&] { return fileText(remote + "/first.bin") == planBytes(100000, 6); };
  hook.action = [&] { fs::remove(remote + "/second.txt"); };
  const planAnswer a =
      run("upload",
          {
              itemOf("first.bin", "replace", seenAt(local / "first.bin"), seenAt(remote + "/first.bin")),
              itemOf("second.txt", "replace", seenAt(local / "second.txt"), seenAt(remote + "/second.txt")),
          },
          false, &hook);
  ASSERT_TRUE(hook.ran);
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "failed"})) << described(a);
  ASSERT_TRUE(a.result->items[1].error);
  EXPECT_EQ(a.result->items[1].error->stage, "Keep original") << described(a);
  EXPECT_FALSE(fs::exists(remote + "/second.txt")) << "nothing is published where no original was set aside";
  EXPECT_EQ(leftovers(remote), std::vector<std::string>{});
}

// Small uploads run several in flight, yet an item that fails leaves every
// item after it as it was: the files already on their way are wound back
// before any of them is set aside or published.
TEST_F(PlanRun, AnUploadThatFailsHalfWayLeavesEveryLaterItemUntouched) {
  fs::create_directory(local / "locked");
  fs::create_directory(remote + "/locked");  // the account may not write here
  putFile(local / "a.txt", "new a");
  putFile(local / "b.txt", "new b", 1700000000);
  putFile(remote + "/b.txt", "old b");
  putFile(local / "locked/c.txt", "new c");
  putFile(local / "d.txt", "new d", 1700000000);
  putFile(remote + "/d.txt", "old d");
  putFile(local / "e.txt", "new e");
  const planAnswer a =
      run("upload", {
                        itemOf("a.txt", "create-file", seenAt(local / "a.txt")),
                        itemOf("b.txt", "replace", seenAt(local / "b.txt"), seenAt(remote + "/b.txt")),
                        itemOf("locked/c.txt", "create-file", seenAt(local / "locked/c.txt")),
                        itemOf("d.txt", "replace", seenAt(local / "d.txt"), seenAt(remote + "/d.txt")),
                        itemOf("e.txt", "create-file", seenAt(local / "e.txt")),
                    });
  EXPECT_FALSE(a.error) << described(a);
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "done", "failed", "skipped", "skipped"}))
      << described(a);
  EXPECT_EQ(fileText(remote + "/a.txt"), "new a");
  EXPECT_EQ(fileText(remote + "/b.txt"), "new b");
  EXPECT_FALSE(fs::exists(remote + "/locked/c.txt"));
  EXPECT_EQ(fileText(remote + "/d.txt"), "old d");
  EXPECT_FALSE(fs::exists(remote + "/e.txt"));
  EXPECT_EQ(leftovers(remote), std::vector<std::string>{});
}

// A stop while many small replacements are in flight, in either direction:
// every item before the stop is done and holds its new file, at most one is
// failed as stopped, and every later one still holds its original, with
// nothing left behind.
TEST_F(PlanRun, AStopAmongFilesInFlightLeavesEachFileOldOrNewAsTheResultSays) {
  for (const std::string direction : {"upload", "download"}) {
    SCOPED_TRACE(direction);
    const bool up = direction == "upload";
    const std::string from = up ? local.path() : remote;
    const std::string to = up ? remote : local.path();
    const std::size_t count = 300;
    std::vector<planItem> items;
    auto name = [&](std::size_t i) { return direction + "-" + std::to_string(1000 + i) + ".txt"; };
    for (std::size_t i = 0; i < count; ++i) {
      putFile(from + "/" + name(i), "new version of " + name(i), 1700000000);
      putFile(to + "/" + name(i), "old version of " + name(i));
      items.push_back(itemOf(name(i), "replace", seenAt(from + "/" + name(i)), seenAt(to + "/" + name(i))));
    }
    const std::string id = "stop-" + direction;
    std::atomic<bool> finished{false};
    std::jthread stopper([&] {
      // Stops once the first file is replaced, while the run is under way.
      while (!finished && fileText(to + "/" + name(0)) != "new version of " + name(0))
        std::this_thread::sleep_for(1ms);
      cancelPlan(running, id);
    });
    const planAnswer a = run(direction, items, false, nullptr, id);
    finished = true;
    stopper.join();
    ASSERT_TRUE(a.result) << described(a);
    const auto seen = states(a);
    std::size_t done = 0;
    while (done < count && seen[done] == "done") ++done;
    ASSERT_GE(done, 1u) << described(a);
    std::size_t after = done;
    if (after < count && seen[after] == "failed") {
      EXPECT_EQ(codeAt(a, after), codes::planCancelled) << described(a);
      ++after;
    }
    for (std::size_t i = after; i < count; ++i) EXPECT_EQ(seen[i], "skipped") << i << "\n" << described(a);
    if (done < count) {
      ASSERT_TRUE(a.error);
      EXPECT_EQ(a.error->code, codes::planCancelled);
    }
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(fileText(to + "/" + name(i)), (i < done ? "new version of " : "old version of ") + name(i))
          << i;
    EXPECT_EQ(leftovers(to), std::vector<std::string>{});
    EXPECT_EQ(running.count(), 0u);
  }
}

// Downloads run several in flight too, with the same promise: the file the
// account may not read fails, the ones before it are done, and every one
// after it keeps its old state here.
TEST_F(PlanRun, ADownloadThatFailsHalfWayLeavesEveryLaterItemUntouched) {
  putFile(remote + "/a.txt", "new a");
  putFile(remote + "/b.txt", "new b", 1700000000);
  putFile(local / "b.txt", "old b");
  putFile(remote + "/c.txt", "unreadable c");
  ASSERT_EQ(::chmod((remote + "/c.txt").c_str(), 0600), 0);  // owned by root, not by the account
  putFile(remote + "/d.txt", "new d", 1700000000);
  putFile(local / "d.txt", "old d");
  putFile(remote + "/e.txt", "new e");
  const planAnswer a =
      run("download", {
                          itemOf("a.txt", "create-file", seenAt(remote + "/a.txt")),
                          itemOf("b.txt", "replace", seenAt(remote + "/b.txt"), seenAt(local / "b.txt")),
                          itemOf("c.txt", "create-file", seenAt(remote + "/c.txt")),
                          itemOf("d.txt", "replace", seenAt(remote + "/d.txt"), seenAt(local / "d.txt")),
                          itemOf("e.txt", "create-file", seenAt(remote + "/e.txt")),
                      });
  EXPECT_FALSE(a.error) << described(a);
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "done", "failed", "skipped", "skipped"}))
      << described(a);
  EXPECT_EQ(fileText(local / "a.txt"), "new a");
  EXPECT_EQ(fileText(local / "b.txt"), "new b");
  EXPECT_FALSE(fs::exists(local / "c.txt"));
  EXPECT_EQ(fileText(local / "d.txt"), "old d");
  EXPECT_FALSE(fs::exists(local / "e.txt"));
  EXPECT_EQ(leftovers(local.path()), std::vector<std::string>{});
}

// A server file that changed between its look and its download's own first
// look is not downloaded.
TEST_F(PlanRun, ADownloadWhoseSourceChangedAfterItsLookIsRefused) {
  putFile(remote + "/one.bin", planBytes(100000, 7), 1700000000);
  putFile(remote + "/two.txt", "server two", 1700000000);
  putFile(local / "two.txt", "local two");
  planHook hook;
  // At the first block of the first file: both sources were looked at when
  // the lane took them, and the second's download has not looked yet.
  hook.action = [&] { putFile(remote + "/two.txt", "server two, edited", 1700000000); };
  const planAnswer a =
      run("download",
          {
              itemOf("one.bin", "create-file", seenAt(remote + "/one.bin")),
              itemOf("two.txt", "replace", seenAt(remote + "/two.txt"), seenAt(local / "two.txt")),
          },
          false, &hook);
  ASSERT_TRUE(hook.ran);
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "failed"})) << described(a);
  EXPECT_EQ(codeAt(a, 1), codes::sourceChanged) << described(a);
  EXPECT_EQ(fileText(local / "two.txt"), "local two");
  EXPECT_EQ(leftovers(local.path()), std::vector<std::string>{});
}

// A verified replacement's original is removed in the round that publishes
// the next file. When the account may no longer remove it by then, the item
// is done with the original named, and the next items still run.
TEST_F(PlanRun, AVerifiedOriginalThatCannotBeRemovedIsNamedAndTheRunGoesOn) {
  server->accountFolder("remote/first");
  server->accountFolder("remote/second");
  fs::create_directories(local / "first");
  fs::create_directories(local / "second");
  putFile(local / "first/a.txt", "new a", 1700000000);
  putFile(remote + "/first/a.txt", "old a");
  putFile(local / "second/b.txt", "new b", 1700000000);
  putFile(remote + "/second/b.txt", "old b");
  putFile(local / "c.txt", "new c");
  planHook hook;
  // Once the first file is verified: the next block asked for is the
  // second's data, ahead of the round that removes the first's original.
  hook.armed = [&] { return fileText(remote + "/first/a.txt") == "new a"; };
  hook.action = [&] { ::chmod((remote + "/first").c_str(), 0555); };
  const planAnswer a = run(
      "upload",
      {
          itemOf("first/a.txt", "replace", seenAt(local / "first/a.txt"), seenAt(remote + "/first/a.txt")),
          itemOf("second/b.txt", "replace", seenAt(local / "second/b.txt"), seenAt(remote + "/second/b.txt")),
          itemOf("c.txt", "create-file", seenAt(local / "c.txt")),
      },
      false, &hook);
  ::chmod((remote + "/first").c_str(), 0755);
  ASSERT_TRUE(hook.ran);
  EXPECT_FALSE(a.error) << described(a);
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "done", "done"})) << described(a);
  ASSERT_EQ(codeAt(a, 0), codes::backupRemains) << described(a);
  EXPECT_TRUE(a.result->items[0].error->warning);
  const std::string kept = keptOriginal(remote + "/first");
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(a.result->items[0].error->next.find(fs::path(kept).filename().string()), std::string::npos)
      << a.result->items[0].error->next;
  EXPECT_EQ(fileText(kept), "old a");
  EXPECT_EQ(fileText(remote + "/first/a.txt"), "new a");
  EXPECT_EQ(fileText(remote + "/second/b.txt"), "new b");
  EXPECT_EQ(fileText(remote + "/c.txt"), "new c");
  EXPECT_EQ(leftovers(remote + "/second"), std::vector<std::string>{});
}

// ssh goes once the first replacement is verified, while its original waits
// for the round of the next file, whose data is under way: the first item is
// uncertain with its new file in place and its original named, and the next
// is untouched.
TEST_F(PlanRun, SshKilledBeforeAVerifiedOriginalIsRemovedLeavesThatItemUncertain) {
  putFile(local / "first.txt", "new first", 1700000000);
  putFile(remote + "/first.txt", "old first");
  putFile(local / "second.bin", planBytes(300000, 8), 1700000000);
  putFile(remote + "/second.bin", "old second");
  planHook hook;
  hook.armed = [&] { return fileText(remote + "/first.txt") == "new first"; };
  hook.action = [] {
    for (pid_t ssh : testing::sshChildren()) ::kill(ssh, SIGKILL);
  };
  const planAnswer a =
      run("upload",
          {
              itemOf("first.txt", "replace", seenAt(local / "first.txt"), seenAt(remote + "/first.txt")),
              itemOf("second.bin", "replace", seenAt(local / "second.bin"), seenAt(remote + "/second.bin")),
          },
          false, &hook);
  ASSERT_TRUE(hook.ran);
  ASSERT_TRUE(a.result);
  EXPECT_EQ(states(a), (std::vector<std::string>{"uncertain", "skipped"})) << described(a);
  expectFirstUncertainKeeping(a, remote, "old first");
  EXPECT_EQ(fileText(remote + "/first.txt"), "new first");
  EXPECT_EQ(fileText(remote + "/second.bin"), "old second");
}

// ssh goes at a moment of its own while many small replacements are in
// flight, most rounds carrying one file's removal, the next one's set-aside
// and publish and others' data: every item still holds its old or its new
// file as its result says, and every kept original left is named.
TEST_F(PlanRun, SshKilledAmongFilesInFlightLeavesEachFileAsTheResultSays) {
  const std::size_t count = 300;
  std::vector<planItem> items;
  auto name = [](std::size_t i) { return "lost-" + std::to_string(1000 + i) + ".txt"; };
  auto fresh = [&](std::size_t i) { return "new version of " + name(i); };
  auto old = [&](std::size_t i) { return "old version of " + name(i); };
  for (std::size_t i = 0; i < count; ++i) {
    putFile(local / name(i), fresh(i), 1700000000);
    putFile(remote + "/" + name(i), old(i));
    items.push_back(itemOf(name(i), "replace", seenAt(local / name(i)), seenAt(remote + "/" + name(i))));
  }
  std::atomic<bool> finished{false};
  std::jthread killer([&] {
    while (!finished && fileText(remote + "/" + name(0)) != fresh(0)) std::this_thread::sleep_for(1ms);
    for (pid_t ssh : testing::sshChildren()) ::kill(ssh, SIGKILL);
  });
  const planAnswer a = run("upload", items);
  finished = true;
  killer.join();
  ASSERT_TRUE(a.result) << described(a);
  const auto seen = states(a);
  std::size_t done = 0;
  while (done < count && seen[done] == "done") ++done;
  std::string named;  // every next step that may name a kept original
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(name(i));
    const std::string now = fs::exists(remote + "/" + name(i)) ? fileText(remote + "/" + name(i)) : "";
    if (seen[i] == "done") {
      EXPECT_LT(i, done) << described(a);
      EXPECT_EQ(now, fresh(i));
    } else if (seen[i] == "uncertain") {
      // At most the item that ended the run and the one whose requests
      // followed its removal in one round.
      EXPECT_LE(i, done + 1) << described(a);
      EXPECT_EQ(codeAt(a, i), codes::planUncertain);
      named += a.result->items[i].error->next;
      if (fs::exists(remote + "/" + name(i))) {
        EXPECT_TRUE(now == fresh(i) || now == old(i)) << now;
      } else {
        const auto kept = leftovers(remote);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
          return fileText(remote + "/" + k) == old(i);
        })) << "a name left empty has its original kept";
      }
    } else {
      // The item whose data the lost connection cut short, or one after it.
      EXPECT_TRUE(seen[i] == "skipped" || (seen[i] == "failed" && i == done)) << described(a);
      EXPECT_EQ(now, old(i));
    }
  }
  for (const auto& left : leftovers(remote)) {
    if (!left.ends_with(".orig")) continue;  // a temporary file may stay after a lost connection
    EXPECT_NE(named.find(left), std::string::npos) << left << "\n" << described(a);
    const std::string body = fileText(remote + "/" + left);
    EXPECT_TRUE(body.starts_with("old version of ")) << body;
  }
  EXPECT_EQ(running.count(), 0u);
}

// A folder of the side being written is swapped for a link to a folder
// outside its root while an earlier item runs: the later item writes nothing
// through it, fails naming the folder, and leaves no temporary file in the
// folder that was moved away.
TEST_F(PlanRun, AFolderSwappedForALinkWhileAnEarlierItemRunsIsNeverWrittenThrough) {
  for (const std::string direction : {"download", "upload"}) {
    SCOPED_TRACE(direction);
    const bool down = direction == "download";
    const std::string from = down ? remote : local.path();
    const std::string to = down ? local.path() : remote;
    // The target side's own places outside its root.
    const std::string outside = down ? local.path() + "-outside" : server->accountFolder("outside");
    const std::string moved = down ? local.path() + "-moved" : server->accountFolder("moved");
    fs::remove_all(moved);
    fs::create_directories(outside);
    fs::create_directories(from + "/sub");
    // The account may write in its own folders only.
    if (down)
      fs::create_directories(to + "/sub");
    else
      server->accountFolder("remote/sub");
    putFile(from + "/big.bin", planBytes(4 << 20, 3));
    putFile(from + "/sub/zz.txt", "later item");
    planHook hook;
    hook.action = [&] {
      fs::rename(to + "/sub", moved);
      fs::create_directory_symlink(outside, to + "/sub");
    };
    const planAnswer a = run(direction,
                             {
                                 itemOf("big.bin", "create-file", seenAt(from + "/big.bin")),
                                 itemOf("sub/zz.txt", "create-file", seenAt(from + "/sub/zz.txt")),
                             },
                             false, &hook);
    ASSERT_TRUE(hook.ran);
    EXPECT_FALSE(a.error) << described(a);
    ASSERT_EQ(states(a), (std::vector<std::string>{"done", "failed"})) << described(a);
    EXPECT_EQ(codeAt(a, 1), codes::planFolderLink) << described(a);
    EXPECT_NE(a.result->items[1].error->next.find(to + "/sub"), std::string::npos) << described(a);
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing lands outside the root";
    EXPECT_TRUE(fs::is_empty(moved)) << "no temporary file is left in the folder moved away";
    EXPECT_EQ(leftovers(to), std::vector<std::string>{});
    fs::remove(to + "/sub");
    fs::remove(to + "/big.bin");
    fs::remove(from + "/big.bin");
    fs::remove_all(from + "/sub");
    fs::remove_all(moved);
    if (down) fs::remove_all(outside);
  }
}

// The plan's local root is the folder named, never one a link in its place leads to.
TEST_F(PlanRun, ALocalRootThatIsALinkIsNotFollowed) {
  testing::tempFolder elsewhere;
  const std::string linked = local.path() + "/linked-root";
  fs::create_directory_symlink(elsewhere.path(), linked);
  putFile(remote + "/a.txt", "server a");
  planRunEnv env;
  env.ssh = setup;
  env.running = &running;
  env.limiter = &plain;
  planRunRequest req;
  req.plan.direction = transferDirection::download;
  req.plan.localRoot = linked;
  req.plan.remoteRoot = remote;
  req.plan.items = {itemOf("a.txt", "create-file", seenAt(remote + "/a.txt"))};
  req.planId = "plan-root";
  req.account = keyProfile();
  const planAnswer a = runPlan(env, context(), req);
  EXPECT_NE(states(a), std::vector<std::string>{"done"}) << described(a);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(PlanRun, DeletionsRemoveFilesAndKeepAFolderThatHoldsMore) {
  server->accountFolder("remote/gone");
  server->accountFolder("remote/kept");
  putFile(remote + "/gone/x.txt", "x");
  putFile(remote + "/kept/y.txt", "y");
  putFile(remote + "/kept/filtered.log", "not in the comparison");
  const planAnswer a = run("upload", {
                                         itemOf("gone/x.txt", "delete", {}, seenAt(remote + "/gone/x.txt")),
                                         itemOf("gone", "delete", {}, seenAt(remote + "/gone")),
                                         itemOf("kept/y.txt", "delete", {}, seenAt(remote + "/kept/y.txt")),
                                         itemOf("kept", "delete", {}, seenAt(remote + "/kept")),
                                     });
  EXPECT_FALSE(a.error);
  EXPECT_EQ(states(a), (std::vector<std::string>{"done", "done", "done", "failed"})) << described(a);
  EXPECT_EQ(codeAt(a, 3), codes::planDeleteFolderKept);
  EXPECT_FALSE(fs::exists(remote + "/gone"));
  EXPECT_FALSE(fs::exists(remote + "/kept/y.txt"));
  EXPECT_EQ(fileText(remote + "/kept/filtered.log"), "not in the comparison");
}

}  // namespace
}  // namespace tarvolin
