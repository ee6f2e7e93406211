/*
 * Checks the read path from its parts up to whole requests: the key chosen for a request, the slot
 * counts, the routing in browse, and local listings through the dispatcher. Threads that must
 * block are watched through waiter counts, so a check starts only once the other thread is really
 * waiting. Waits are set very long where a release or a stop should end them, and very short where
 * running out is the point.
 */
#include "engine/read_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine/app.h"
#include "engine/dispatcher.h"
#include "net/descriptor.h"
#include "tests/scoped_env.h"
#include "tests/temp_folder.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

using testing::tempFolder;

// Port 22 with a host and user passes the profile check; a test that wants an invalid profile
// changes the port to 0.
profile server(const std::string& host) {
  profile p;
  p.host = host;
  p.user = "u";
  p.port = 22;
  return p;
}

request readCall(const std::string& action, const std::string& side = "", const profile& p = {}) {
  request r;
  r.action = action;
  r.side = side;
  r.profile = p;
  return r;
}

// Each row is action, side, profile and expected key. "folder-size" with side "Remote" stays local
// because the match is exact, while "text-diff" with side "local" still gets the account key,
// since its side is not looked at.
TEST(BrowseKey, LocalServerOrInvalid) {
  // The spaces and capitals are deliberate: the checked profile must give the same signature as
  // other spellings of the host, or one account would get several sets of slots.
  const profile good = server(" Files.Example.COM ");
  const std::string account = good.checked().first.signature();
  profile bad = server("files.example.com");
  bad.port = 0;
  struct row {
    const char* action;
    const char* side;
    profile p;
    std::string key;
  };
  const row rows[] = {
      {"local", "remote", good, "local"},
      {"preview-local", "", good, "local"},
      {"local-text-read", "", good, "local"},
      {"archive-list", "remote", good, "local"},
      {"archive-preview", "", good, "local"},
      {"edit-open", "", good, "local"},
      {"edit-status", "remote", good, "local"},
      {"search", "", good, "local"},
      {"search", "local", good, "local"},
      {"search", "remote", good, account},
      {"folder-size", "Remote", good, "local"},
      {"folder-size", "remote", bad, "invalid"},
      {"ondri-file-prepare", "", good, "local"},
      {"ondri-change-read", "remote", good, account},
      {"ondri-change-diff", "remote", good, account},
      {"remote", "", good, account},
      {"remote", "", bad, "invalid"},
      {"preview-remote", "", good, account},
      {"text-diff", "local", good, account},
  };
  for (const auto& r : rows)
    EXPECT_EQ(browseKey(readCall(r.action, r.side, r.p)), r.key) << r.action << "/" << r.side;
  EXPECT_EQ(browseKey(readCall("remote", "", server("FILES.example.com"))), account)
      << "one account, one key";
}

TEST(BrowseSlots, FifthWaitsForAFreedSlot) {
  browseLimits limits;
  // Long enough that the fifth caller can succeed only through a release, not fail by running out
  // of time.
  limits.wait = std::chrono::seconds(30);
  browseSlots slots(limits);
  std::vector<readRelease> held;
  for (int i = 0; i < 4; ++i) {
    auto s = slots.acquire({}, "k");
    ASSERT_TRUE(s.has_value());
    held.push_back(*s);
  }
  EXPECT_EQ(slots.inUse("k"), 4u);
  // Another key is not delayed by a full one.
  auto other = slots.acquire({}, "local");
  ASSERT_TRUE(other.has_value());
  (*other)();

  std::atomic<bool> got{false};
  std::jthread fifth([&] {
    auto s = slots.acquire({}, "k");
    got = s.has_value();
    if (s) (*s)();
  });
  // Waits until the fifth caller is counted as queued; without this the check that it has no slot
  // could pass before its thread had even started.
  ASSERT_TRUE(testing::eventually([&] { return slots.waiting("k") == 1; }));
  EXPECT_FALSE(got.load()) << "the fifth must wait while four run";
  held.back()();
  held.back()();  // a second call frees nothing more
  // Dropped so that the loop below calls just the three releases left. The count goes from 4 to 3,
  // to 4 while the fifth holds its slot, then back to 3; had the second call counted, it would end
  // at 2.
  held.pop_back();
  fifth.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(slots.inUse("k"), 3u);
  for (auto& r : held) r();
  EXPECT_EQ(slots.inUse("k"), 0u);
}

TEST(BrowseSlots, BusyAfterTheWaitOrOnCancellation) {
  browseLimits quick;
  quick.wait = std::chrono::milliseconds(30);
  quick.slotsPerKey = 2;
  browseSlots slots(quick);
  auto a = slots.acquire({}, "k");
  auto b = slots.acquire({}, "k");
  ASSERT_TRUE(a && b);
  // Both slots are held and nobody releases, so this returns after the 30 ms wait.
  auto late = slots.acquire({}, "k");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, codes::busy);
  EXPECT_EQ(late.error().stage, "Wait");
  EXPECT_EQ(late.error().title, "Tarvolin is already reading several folders on this server");
  EXPECT_EQ(late.error().next, "Wait a moment, then try again.");
  EXPECT_EQ(slots.inUse("k"), 2u) << "a refusal takes nothing";

  browseLimits patient;
  // Ten minutes rules out the time limit as the cause, so the refusal below can come only from the
  // stop request.
  patient.wait = std::chrono::minutes(10);
  patient.slotsPerKey = 1;
  browseSlots one(patient);
  auto first = one.acquire({}, "k");
  ASSERT_TRUE(first.has_value());
  std::stop_source page;
  std::jthread abandon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    page.request_stop();
  });
  auto abandoned = one.acquire(page.get_token(), "k");
  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(abandoned.error().title, "Tarvolin is already reading several folders on this server");

  std::stop_source already;
  // The slot is still held by `first`, which matters: with a free slot even a stopped call would
  // be granted one.
  already.request_stop();
  EXPECT_FALSE(one.acquire(already.get_token(), "k").has_value()) << "an abandoned call does not wait";
  (*first)();
  EXPECT_EQ(one.inUse("k"), 0u);
}

TEST(Browse, SlotlessActionsAndLockRules) {
  appLimits limits;
  limits.browsing.wait = std::chrono::milliseconds(20);
  app a(limits);
  std::atomic<int> ran{0};
  // Stands in for the real handler: the count and the "ran" mark show whether browse reached it or
  // answered by itself.
  auto counting = [&](app&, std::stop_token, request&) {
    ++ran;
    response r;
    r.destination = "ran";
    return r;
  };
  const profile p = server("files.example.com");
  const std::string key = browseKey(readCall("remote", "", p));
  std::vector<readRelease> full;
  // Fills the server's key, so that from here an action that needs a slot for this account is
  // refused after 20 ms and one that gets through must have skipped the slots.
  for (int i = 0; i < 4; ++i) full.push_back(*a.browsing.acquire({}, key));

  for (const char* action : {"history", "history-clear", "history-export", "bandwidth", "set-bandwidth"}) {
    request q = readCall(action, "", p);
    EXPECT_EQ(browse(a, {}, q, counting).destination, "ran") << action << " skips the slots";
  }
  request historyOnly = readCall("history", "", p);
  // One letter short of "history", it falls through to the account key, which is full.
  historyOnly.action = "histor";
  EXPECT_EQ(browse(a, {}, historyOnly, counting).error->code, codes::busy)
      << "a short name is no history action";

  request remote = readCall("remote", "", p);
  response refused = browse(a, {}, remote, counting);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->title, "Tarvolin is already reading several folders on this server");
  for (auto& r : full) r();

  // "cancel-folder-size" answers {} whatever happens; a bad id cancels nothing.
  struct row {
    std::string id;
    bool runs;
  };
  // The length limit is tested on both sides: 128 characters run the handler and 129 do not.
  const row rows[] = {{"size_1-A", true},
                      {std::string(128, 'a'), true},
                      {std::string(129, 'a'), false},
                      {"", false},
                      {"bad id", false},
                      {"s/../x", false}};
  for (const auto& r : rows) {
    request q = readCall("cancel-folder-size");
    q.sizeId = r.id;
    const int before = ran;
    // The handler's "ran" mark must not show up here, since browse drops its response for this
    // action.
    EXPECT_EQ(encodeResponse(browse(a, {}, q, counting)), "{}") << r.id;
    EXPECT_EQ(ran, before + (r.runs ? 1 : 0)) << r.id;
  }

  // A local search runs while "connect" holds the connection lock; a server
  // search waits until it is let go.
  a.connection.lock();
  request local = readCall("search", "");
  EXPECT_EQ(browse(a, {}, local, counting).destination, "ran");
  std::atomic<bool> serverDone{false};
  std::jthread serverSearch([&] {
    request q = readCall("search", "remote", p);
    browse(a, {}, q, counting);
    serverDone = true;
  });
  // Once a waiter is counted, the server search has its slot and is stopped at the connection
  // lock, so its handler cannot have run.
  ASSERT_TRUE(testing::eventually([&] { return a.connection.waiters() == 1; }));
  EXPECT_FALSE(serverDone.load());
  a.connection.unlock();
  serverSearch.join();
  EXPECT_TRUE(serverDone.load());
}

// Returns void because the ASSERT macros need that; a failure leaves this helper but does not stop
// the test that called it.
void touch(const std::string& path) {
  auto made = openFile(path, O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(made);
}

// Goes through handle rather than localListing, so the stored start folder is set and read the way
// requests do it. HOME points to a temporary folder to make the fallback predictable.
TEST(LocalAction, ListsReportsAndStartsInTheRightFolder) {
  tempFolder settings, files, home;
  app a;
  a.data = settings.path();
  touch(files / "a.txt");
  touch(files / "b\xff.txt");
  std::filesystem::create_directory(files / "sub");
  touch(home / "at-home");
  const testing::scopedEnv h("HOME", home.path());

  request q;
  q.action = "local";
  // The path goes down and up again, so the listing must report the plain folder path and not the
  // text it was given.
  q.path = files.path() + "/sub/..";
  response listed = handle(a, {}, q);
  ASSERT_TRUE(listed.list.has_value());
  EXPECT_FALSE(listed.error.has_value());
  EXPECT_EQ(listed.list->path, files.path());
  // Three items exist but two are listed: the name with the byte 0xff is left out and counted in
  // the notice. The folder comes before "a.txt".
  ASSERT_EQ(listed.list->entries->size(), 2u);
  EXPECT_EQ(listed.list->entries->at(0).name, "sub");
  ASSERT_TRUE(listed.notice.has_value());
  EXPECT_TRUE(listed.notice->warning);
  EXPECT_EQ(listed.notice->code, codes::localNamesSkipped);
  EXPECT_EQ(listed.notice->next.rfind("1 item was left out", 0), 0u) << listed.notice->next;

  // A second unreadable name moves the count from 1 to 2 and the wording from singular to plural.
  touch(files / "c\xfe");
  EXPECT_EQ(handle(a, {}, q).notice->next.rfind("2 items were left out", 0), 0u);

  q.path = files / "missing";
  response missing = handle(a, {}, q);
  EXPECT_FALSE(missing.list.has_value());
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->code, codes::localPathNotFound);
  EXPECT_EQ(missing.error->stage, "Open local folder");

  // An empty path opens the stored folder while it exists, else home.
  q.path = "";
  EXPECT_EQ(handle(a, {}, q).list->path, home.path());
  request set;
  set.action = "set-default-local-path";
  set.path = files / "sub";
  ASSERT_FALSE(handle(a, {}, set).error.has_value());
  EXPECT_EQ(handle(a, {}, q).list->path, files / "sub");
  // The setting still names this folder after it is gone, so the next listing must fall back to
  // home instead of giving an error.
  std::filesystem::remove(files / "sub");
  response fallback = handle(a, {}, q);
  ASSERT_TRUE(fallback.list.has_value());
  EXPECT_EQ(fallback.list->path, home.path());
  EXPECT_EQ(fallback.list->parent, std::filesystem::path(home.path()).parent_path().string());
}

}  // namespace
}  // namespace tarvolin
