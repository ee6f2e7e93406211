/*
 * Checks the gate that hands out transfer slots, along with the server keys, destination keys and
 * list of running transfers used beside it. Tables of requests go through one helper, which asks
 * for slots in order, holds those it gets and compares refusals with the expected titles. Other
 * cases cover the exclusive lock, relays, custom limits, racing threads and waiting. A granted
 * slot is a callable that gives the slot back, so the order of grants and releases decides what a
 * later request sees.
 */
#include "transfer/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarvolin {
namespace {

profile account(const std::string& host, const std::string& user = "u", const std::string& protocol = "") {
  profile p;
  p.protocol = protocol;
  p.host = host;
  p.user = user;
  p.port = 22;
  return p;
}

// The folder is where the file lands and the source is the full path it comes from. The written
// path is the folder plus the last name of the source, so /srv with /home/me/1 writes /srv/1 on
// the profile's server.
transferKey upload(const profile& p, const std::string& folder, const std::string& source,
                   const std::string& conn = "") {
  transferKey r;
  r.direction = transferDirection::upload;
  r.profile = p;
  r.path = folder;
  r.source = source;
  r.connectionId = conn;
  return r;
}

transferKey download(const profile& p, const std::string& folder, const std::string& source,
                     const std::string& conn = "") {
  transferKey r = upload(p, folder, source, conn);
  r.direction = transferDirection::download;
  return r;
}

// The 4 and 3 follow the default limits, so changing a default means changing these titles too.
const char* const fourRunning = "Tarvolin already runs 4 transfers";
const char* const threeOnServer = "Tarvolin already runs 3 transfers on this server";
const char* const ftpInUse = "Another transfer is using this FTP connection";
const char* const sameDestination = "Another transfer is writing to this destination";

struct step {
  const char* name;
  transferKey req;
  const char* refusedTitle;  // null: the slot is granted
};

// Runs the steps in order on one gate, keeping every granted slot.
void runSteps(const std::vector<step>& steps) {
  workGate gate;
  std::vector<slotRelease> held;
  for (const auto& s : steps) {
    auto got = gate.tryTransfer(s.req);
    if (s.refusedTitle == nullptr) {
      // An ASSERT leaves only this helper, not the calling test, so later tables still run after a
      // failure here.
      ASSERT_TRUE(got.has_value()) << s.name << ": " << got.error().title;
      held.push_back(*got);
    } else {
      ASSERT_FALSE(got.has_value()) << s.name;
      EXPECT_EQ(got.error().code, codes::busy) << s.name;
      EXPECT_EQ(got.error().stage, "Wait") << s.name;
      EXPECT_EQ(got.error().title, s.refusedTitle) << s.name;
      EXPECT_EQ(got.error().next,
                "The transfer waits in the queue and starts when a running transfer finishes.")
          << s.name;
    }
  }
  for (auto& r : held) r();
  EXPECT_EQ(gate.transferSlots(), 0);
  EXPECT_FALSE(gate.active());
}

TEST(WorkGate, SlotRules) {
  const profile a = account("a.example.com"), b = account("b.example.com"), c = account("c.example.com"),
                d = account("d.example.com"), e = account("e.example.com");
  const profile ftp = account("f.example.com", "u", "ftp");
  runSteps({
      {"1st", upload(a, "/srv", "/home/me/1"), nullptr},
      {"2nd", upload(b, "/srv", "/home/me/2"), nullptr},
      {"3rd", upload(c, "/srv", "/home/me/3"), nullptr},
      {"4th", upload(d, "/srv", "/home/me/4"), nullptr},
      {"5th elsewhere", upload(e, "/srv", "/home/me/5"), fourRunning},
  });
  // Uploads and downloads share one count per account. After three on a.example.com the fourth is
  // refused, while another user on the same host has a separate count and takes the fourth slot
  // overall.
  runSteps({
      {"1st", upload(a, "/srv", "/home/me/1"), nullptr},
      // The same account typed differently is the same server key.
      {"2nd", upload(account("  A.EXAMPLE.com "), "/srv", "/home/me/2"), nullptr},
      {"3rd", download(a, "/home/me", "/srv/3"), nullptr},
      {"4th same account", download(a, "/home/me", "/srv/4"), threeOnServer},
      {"4th other user", upload(account("a.example.com", "v"), "/srv", "/home/me/4"), nullptr},
  });
  // FTP is limited by connection id: tab-1 is busy after its first transfer, yet tab-2 may run
  // against the same account.
  runSteps({
      {"tab one", download(ftp, "/home/me", "/pub/1", "tab-1"), nullptr},
      {"tab one again", download(ftp, "/home/me", "/pub/2", "tab-1"), ftpInUse},
      {"tab two same server", download(ftp, "/home/me", "/pub/3", "tab-2"), nullptr},
  });
  // The last step writes /srv/site/css/a.css, which lies inside /srv/site from the step before on
  // the same account, so nesting counts as a clash.
  runSteps({
      // Server paths keep their case.
      {"a.txt", upload(a, "/srv/www", "/home/me/a.txt"), nullptr},
      {"A.TXT", upload(b, "/srv/www", "/home/me/A.TXT"), nullptr},
      {"site", upload(c, "/srv", "/home/me/site"), nullptr},
      {"inside site", upload(account("c.example.com"), "/srv/site/css", "/tmp/a.css"), sameDestination},
  });
  runSteps({
      {"site on one host", upload(a, "/srv", "/home/me/site"), nullptr},
      {"same path, other host", upload(b, "/srv/site/css", "/tmp/a.css"), nullptr},
      {"same path, other user", upload(account("a.example.com", "w"), "/srv/site/css", "/tmp/a.css"),
       nullptr},
  });
  // Downloads write to this machine, so the server they come from makes no difference to a clash.
  // Paths are normalised first: /data/./x/../ plus x becomes /data/x. A shared prefix, as in
  // /data/x and /data/xy, is not nesting.
  runSteps({
      // Local names on this system are case-sensitive.
      {"/data/x", download(a, "/data", "/srv/x"), nullptr},
      {"/data/x/y", download(b, "/data/x/", "/srv/y"), sameDestination},
      {"/data/X/y", download(b, "/data/X", "/srv/y"), nullptr},
      {"/data/xy", download(c, "/data", "/srv/xy"), nullptr},
      {"/data/x again", download(d, "/data/./x/../", "x"), sameDestination},
  });
  // A missing folder, an empty source or a source of just / yields no destination to compare. The
  // four requests use different servers and exactly fill the total of 4, so all are granted.
  runSteps({
      // Without a countable destination only the counts apply.
      {"no path", download(a, "", "/srv/x"), nullptr},
      {"dot source", download(b, "/data", ""), nullptr},
      {"root source", download(c, "/data", "/"), nullptr},
      {"writes /data/x", download(d, "/data", "/srv/x"), nullptr},
  });
}

TEST(WorkGate, DestinationKeysAndOverlap) {
  const profile p = account(" [FE80::1] ", " me ");
  auto up = transferDestination(upload(p, "/srv//site/", "/home/me/page.html"));
  ASSERT_TRUE(up.has_value());
  // The scope holds NUL bytes between its parts, so the length must be given: 6 + 1 + 7 + 1 + 2 =
  // 17. Without it the string would end after "remote".
  EXPECT_EQ(up->scope, std::string("remote\0fe80::1\0me", 17));
  EXPECT_EQ(up->path, "/srv/site/page.html");
  EXPECT_EQ(up->sep, '/');

  auto down = transferDestination(download(p, "/Home/Me", "/srv/Report.PDF/"));
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->scope, "local");
  EXPECT_EQ(down->path, "/Home/Me/Report.PDF");

  EXPECT_FALSE(transferDestination(download(p, "", "/srv/x")).has_value());
  EXPECT_FALSE(transferDestination(download(p, "/x", "")).has_value());
  EXPECT_FALSE(transferDestination(upload(p, "/x", "///")).has_value());

  struct row {
    const char* a;
    const char* b;
    bool overlap;
  };
  // Overlap means equal or nested, in either order. The match must end at a separator, so /data/a
  // does not cover /data/ab, while the root covers /etc.
  const row rows[] = {
      {"/data/x", "/data/x", true},
      {"/data/x", "/data/x/y", true},
      {"/data/x/y", "/data/x", true},
      {"/data/a", "/data/ab", false},
      {"/", "/etc", true},
      {"/data/x", "/data/X", false},
  };
  for (const auto& r : rows) {
    destinationKey ka{"local", r.a, '/'}, kb{"local", r.b, '/'};
    EXPECT_EQ(overlaps(ka, kb), r.overlap) << r.a << " " << r.b;
  }
  EXPECT_FALSE(overlaps(destinationKey{"local", "/x", '/'}, destinationKey{"remote", "/x", '/'}));
}

TEST(WorkGate, ExclusiveHoldAndTransfersNeverOverlap) {
  workGate gate;
  const profile a = account("a.example.com");
  ASSERT_TRUE(gate.try_lock());
  EXPECT_TRUE(gate.active());
  EXPECT_FALSE(gate.try_lock());
  // While the lock is held, a transfer is refused with its own title and advice, not with the text
  // about waiting in the queue.
  auto refused = gate.tryTransfer(upload(a, "/srv", "/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().title, "Tarvolin is working on another request");
  EXPECT_EQ(refused.error().next, "Wait for it to finish, then try again.");
  gate.unlock();
  EXPECT_FALSE(gate.active());

  auto slot = gate.tryTransfer(upload(a, "/srv", "/x"));
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(gate.active());
  EXPECT_FALSE(gate.try_lock());
  (*slot)();
  (*slot)();  // a second release gives nothing back twice
  EXPECT_EQ(gate.transferSlots(), 0);
  EXPECT_TRUE(gate.try_lock());
  gate.unlock();

  // Released slots free their destination for the next transfer.
  auto again = gate.tryTransfer(upload(a, "/srv", "/x"));
  ASSERT_TRUE(again.has_value());
  (*again)();
}

TEST(WorkGate, UnlockWithoutLockStopsTheEngine) {
  // The threadsafe style runs the death case in a newly started process instead of carrying on in
  // a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  workGate gate;
  EXPECT_DEATH(gate.unlock(), "workGate: unlock without lock");
}

TEST(WorkGate, RelayTakesTwoSlotsTogether) {
  workGate gate;
  std::vector<slotRelease> held;
  // Three slots leave one of the four free, too few for a relay, which takes one for its source
  // server and one for its destination.
  for (const char* host : {"a.example.com", "b.example.com", "c.example.com"}) {
    auto s = gate.tryTransfer(upload(account(host), "/srv", "/x"));
    ASSERT_TRUE(s.has_value());
    held.push_back(*s);
  }
  transferKey relay;
  relay.direction = transferDirection::relay;
  relay.sourceProfile = account("d.example.com");
  relay.profile = account("e.example.com");
  relay.path = "/in";
  relay.source = "/out/file.bin";
  auto refused = gate.tryRelay(relay);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().title, fourRunning);
  EXPECT_EQ(gate.transferSlots(), 3) << "the refused relay left no slot taken";

  held.back()();
  held.pop_back();
  auto taken = gate.tryRelay(relay);
  ASSERT_TRUE(taken.has_value()) << taken.error().title;
  EXPECT_EQ(gate.transferSlots(), 4);
  // The destination side writes /in/file.bin on e.example.com.
  auto clash = gate.tryTransfer(upload(account("e.example.com"), "/in", "/tmp/file.bin"));
  EXPECT_FALSE(clash.has_value());
  (*taken)();
  (*taken)();
  // Both relay slots come back with the first call and the second changes nothing: 4 - 2 = 2.
  EXPECT_EQ(gate.transferSlots(), 2);
  for (auto& r : held) r();
  EXPECT_EQ(gate.transferSlots(), 0);
}

TEST(WorkGate, ShortLimitsAndConcurrentSlots) {
  // Both checks must read the configured values: the second request fails on the account limit of
  // 1, the fourth on the total of 2.
  gateLimits small;
  small.transfers = 2;
  small.perSFTPAccount = 1;
  workGate gate(small);
  const profile a = account("a.example.com");
  auto first = gate.tryTransfer(upload(a, "/srv", "/1"));
  ASSERT_TRUE(first.has_value());
  auto second = gate.tryTransfer(upload(a, "/srv", "/2"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().title, "Tarvolin already runs 1 transfers on this server");
  auto third = gate.tryTransfer(upload(account("b.example.com"), "/srv", "/3"));
  ASSERT_TRUE(third.has_value());
  auto fourth = gate.tryTransfer(upload(account("c.example.com"), "/srv", "/4"));
  ASSERT_FALSE(fourth.has_value());
  EXPECT_EQ(fourth.error().title, "Tarvolin already runs 2 transfers");
  (*first)();
  (*third)();

  // Many threads racing for slots never exceed the limit.
  workGate shared;
  std::atomic<int> inside{0}, most{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread has its own host and each round its own file name, which leaves the total of 4
      // as the one rule that can refuse a request here.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          std::string host = "h";
          host += std::to_string(t);
          host += ".example.com";
          std::string file = "/f";
          file += std::to_string(t);
          file += "-";
          file += std::to_string(i);
          auto s = shared.tryTransfer(upload(account(host), "/srv", file));
          if (!s) continue;
          // Counted after the slot is granted and uncounted before it is given back, so this
          // number cannot exceed the slots really held. The other order could show a fifth where
          // none exists.
          int now = ++inside;
          int seen = most.load();
          // A failed exchange reloads seen, so the loop ends once this thread has stored its peak
          // or another has stored one at least as high.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          --inside;
          (*s)();
        }
      });
    }
  }
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(shared.transferSlots(), 0);
}

TEST(ServerKey, SignatureOfTheCheckedProfileOrAsGiven) {
  profile typed = account("  A.Example.COM ", " u ");
  profile clean = account("a.example.com", "u");
  clean.key = "/nonexistent/but/ignored";
  EXPECT_EQ(serverKey(typed), serverKey(account("a.example.com")));
  // The key file is no part of the account.
  EXPECT_EQ(serverKey(clean), serverKey(account("a.example.com")));
  profile refused = account("a.example.com");
  // With port 0 the key falls back to the signature of the profile exactly as typed.
  refused.port = 0;
  EXPECT_EQ(serverKey(refused), refused.signature());
  EXPECT_NE(serverKey(refused), serverKey(account("a.example.com")));
}

TEST(ActiveTransfers, AddFindRemove) {
  activeTransfers running;
  auto one = std::make_shared<transferProgress>();
  one->id = "t-1";
  auto dup = std::make_shared<transferProgress>();
  dup->id = "t-1";
  // Progress objects without an id may coexist: they are counted, but looking up an empty id finds
  // none of them. A repeated non-empty id is rejected until its owner is removed.
  auto blank1 = std::make_shared<transferProgress>();
  auto blank2 = std::make_shared<transferProgress>();
  EXPECT_TRUE(running.add(one));
  EXPECT_FALSE(running.add(dup));
  EXPECT_TRUE(running.add(blank1));
  EXPECT_TRUE(running.add(blank2));
  EXPECT_EQ(running.count(), 3u);
  EXPECT_EQ(running.find("t-1"), one);
  EXPECT_EQ(running.find(""), nullptr);
  EXPECT_EQ(running.find("t-2"), nullptr);
  running.remove(one);
  EXPECT_EQ(running.find("t-1"), nullptr);
  EXPECT_TRUE(running.add(dup));
  running.remove(blank1);
  EXPECT_EQ(running.count(), 2u);
}

// A job sent ahead of its turn takes the slot the running one gives back, and
// answers BUSY as before when none comes back in time or its caller left.
TEST(WorkGate, AJobSentAheadWaitsForTheSlotGivenBack) {
  using namespace std::chrono_literals;
  workGate gate;
  const profile server = account("h.example.com");
  std::vector<slotRelease> running;
  for (const char* name : {"/a", "/b", "/c"})
    running.push_back(*gate.tryTransfer(upload(server, "/srv", name)));
  const transferKey ahead = upload(server, "/srv", "/d");
  ASSERT_FALSE(gate.tryTransfer(ahead).has_value());

  auto timedOut = gate.waitTransfer(ahead, context(), 20ms);
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_EQ(timedOut.error().title, threeOnServer);

  context left;
  std::optional<slotResult> abandoned;
  std::jthread leaving([&] { abandoned = gate.waitTransfer(ahead, left, std::chrono::hours(1)); });
  // The cancel may come before or during the wait; either way the hour must not pass. The join
  // comes before the result is read because the thread writes it.
  left.cancel();
  leaving.join();
  ASSERT_FALSE(abandoned->has_value());
  EXPECT_EQ(gate.transferSlots(), 3);

  // Taken back while it waits; once no longer waiting there is nothing to take.
  std::atomic<bool> began{false};
  std::optional<slotResult> withdrawn;
  std::jthread taken([&] {
    // This says only that the thread has started, not that its wait is registered, so the loop
    // below repeats the withdrawal until it succeeds.
    began = true;
    withdrawn = gate.waitTransfer(ahead, context(), std::chrono::hours(1), "late");
  });
  while (!began || !gate.withdraw("late")) std::this_thread::yield();
  taken.join();
  ASSERT_FALSE(withdrawn->has_value());
  EXPECT_FALSE(gate.withdraw("late"));
  EXPECT_FALSE(gate.withdraw(""));

  std::optional<slotResult> waited;
  std::jthread waiter([&] { waited = gate.waitTransfer(ahead, context(), std::chrono::hours(1)); });
  // One slot goes back and the waiter takes it, so the count is 3 again, whether the release comes
  // before or during the wait.
  running.front()();
  waiter.join();
  ASSERT_TRUE(waited->has_value()) << waited->error().title;
  EXPECT_EQ(gate.transferSlots(), 3);
  (**waited)();
  // The first entry was already released above; calling it again changes nothing, so the count
  // still ends at zero.
  for (auto& release : running) release();
  EXPECT_EQ(gate.transferSlots(), 0);
}

}  // namespace
}  // namespace tarvolin
