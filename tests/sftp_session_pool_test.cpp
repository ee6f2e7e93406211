// Kept SFTP sessions through OpenSSH's ssh against a real sshd on 127.0.0.1:
// what may be lent again and what must start `ssh` afresh.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sftp/session.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/wait.h"

namespace tarvolin::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvolin::testing::eventually;
using tarvolin::testing::sshChildren;

class SftpSessionPool : public tarvolin::testing::sshdSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_NO_FATAL_FAILURE(trust());
    setup.askpassProgram = TARVOLIN_BINARY_DIR "/tarvolin";
  }
  void TearDown() override {
    if (pool) pool->closeAll();
    for (pid_t pid : sshChildren()) ::kill(pid, SIGKILL);
  }
  void usePool(poolLimits lim = {}) {
    pool = std::make_unique<sessionPool>(lim);
    setup.pool = pool.get();
  }
  // One session that looks at the server's folder, then ends as `work` says.
  std::optional<problem> session(const profile& p, const sessionWork& work = {},
                                 const context& parent = context(), std::chrono::milliseconds limit = 30s) {
    return openSession(setup, parent, p, limit, [&](wire& w) -> std::optional<problem> {
      if (auto a = w.stat(server->folder()); !a) return explain("Transfer", a.error());
      return work ? work(w) : std::nullopt;
    });
  }
  std::unique_ptr<sessionPool> pool;
};

TEST_F(SftpSessionPool, OnlyACleanEndLendsTheSessionAgain) {
  struct row {
    const char* name;
    std::function<std::optional<problem>(wire&, const context& stop)> end;
    bool kept;  // waits idle afterwards
    bool lent;  // and the next session gets it
  };
  const std::vector<row> rows = {
      {"clean", [](wire&, const context&) { return std::optional<problem>(); }, true, true},
      {"warning",
       [](wire&, const context&) {
         problem note = makeProblem("Transfer", "PARTIAL", "Some files were left out", "Check them.");
         note.warning = true;
         return std::optional<problem>(note);
       },
       true, true},
      {"error",
       [](wire&, const context&) {
         return std::optional<problem>(makeProblem("Transfer", "FAILED", "It failed", "Try again."));
       },
       false, false},
      // A request still unanswered when the work returns leaves a reply that
      // nobody reads: the check before the next lending finds it.
      {"reply left unread",
       [](wire& w, const context&) {
         (void)w.start(REALPATH, [](fields& f) { f.str("."); });
         return std::optional<problem>();
       },
       true, false},
      {"cancelled",
       [](wire&, const context& stop) {
         stop.cancel();
         return std::optional<problem>();
       },
       false, false},
  };
  for (const auto& r : rows) {
    usePool();
    context parent;
    auto first = session(
        keyProfile(), [&](wire& w) { return r.end(w, parent); }, parent);
    if (r.kept) {
      EXPECT_TRUE(!first || first->warning) << r.name;
    }
    EXPECT_EQ(pool->started(), 1u) << r.name;
    EXPECT_EQ(pool->idle(), r.kept ? 1u : 0u) << r.name;
    if (!r.kept) {
      EXPECT_TRUE(sshChildren().empty()) << r.name << ": a session that did not end cleanly is closed";
    }

    auto second = session(keyProfile());
    EXPECT_FALSE(second) << r.name << ": " << second->code;
    EXPECT_EQ(pool->started(), r.lent ? 1u : 2u) << r.name;
    EXPECT_EQ(pool->reused(), r.lent ? 1u : 0u) << r.name;
    pool->closeAll();
    EXPECT_TRUE(sshChildren().empty()) << r.name;
  }
}

TEST_F(SftpSessionPool, ATimeLimitThatEndedTheWorkIsNeverLentAgain) {
  usePool();
  // The work runs until its session's time is up, as a stalled transfer is
  // stopped. A loaded machine may spend the whole limit signing in, which
  // proves nothing here and pauses the server: such a try is forgotten and
  // made again with a longer limit.
  bool worked = false;
  for (std::chrono::milliseconds limit = 1500ms; !worked && limit <= 48s; limit *= 2) {
    (void)session(
        keyProfile(),
        [&](wire& w) -> std::optional<problem> {
          worked = true;
          while (w.stat(server->folder())) {
          }
          return std::nullopt;
        },
        context(), limit);
    if (!worked) backoff.succeeded(keyProfile().endpoint());
  }
  ASSERT_TRUE(worked);
  EXPECT_EQ(pool->idle(), 0u);
  EXPECT_TRUE(sshChildren().empty());
  auto next = session(keyProfile());
  EXPECT_FALSE(next) << next->code;
  EXPECT_EQ(pool->reused(), 0u);
}

TEST_F(SftpSessionPool, AccountsSignInsAndTrustKeepSessionsApart) {
  usePool();
  ASSERT_FALSE(session(keyProfile()));
  // Another way of signing in to the same account is a session of its own.
  ASSERT_FALSE(session(passwordProfile()));
  EXPECT_EQ(pool->started(), 2u);
  EXPECT_EQ(pool->idle(), 2u);
  ASSERT_FALSE(session(passwordProfile()));
  ASSERT_FALSE(session(keyProfile()));
  EXPECT_EQ(pool->started(), 2u);
  EXPECT_EQ(pool->reused(), 2u);

  // The server trusted afresh since the session signed in: the session goes.
  const std::string trustFile = trustPath(setup, keyProfile());
  const std::string pin = [&] {
    std::ifstream in(trustFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  fs::remove(trustFile);
  EXPECT_EQ(session(keyProfile())->code, codes::notTrusted);
  std::ofstream(trustFile) << pin;
  ASSERT_FALSE(session(keyProfile()));
  EXPECT_EQ(pool->started(), 3u);

  // A session whose ssh died while it waited is not lent: a new one answers.
  for (pid_t pid : sshChildren()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([] { return sshChildren().empty(); }));
  ASSERT_FALSE(session(keyProfile()));
  ASSERT_FALSE(session(passwordProfile()));
  EXPECT_EQ(pool->started(), 5u);
}

// Asking the server again costs a round trip per lending; it is saved only
// where this side can see that nothing is amiss.
TEST_F(SftpSessionPool, AKeptSessionIsAskedAgainUnlessItWasGivenBackCleanAMomentAgo) {
  struct row {
    const char* name;
    std::chrono::milliseconds fresh;
    std::function<void(wire&)> lastWork;  // the end of the first session's work
    std::function<void()> meanwhile;      // between its end and the next lending
    bool probed;
    bool lent;
  };
  const std::vector<row> rows = {
      {"given back a moment ago", 60s, {}, {}, false, true},
      {"given back longer ago", 0ms, {}, {}, true, true},
      // Its reply arrives, or is still on its way, when the session is lent:
      // either way the count of unanswered requests gives it away.
      {"a request left unanswered",
       60s,
       [](wire& w) { (void)w.start(REALPATH, [](fields& f) { f.str("."); }); },
       {},
       true,
       false},
      // Held still, as a frozen connection would be: the check that it answers
      // gives up well within the next session's own time limit, which a
      // lent session that never answers would use up, and a new one answers.
      {"its ssh held still",
       60s,
       {},
       [] {
         const auto held = sshChildren();
         for (pid_t pid : held) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
         // A stop takes hold once the process next runs, which a loaded
         // machine may put off past the next lending.
         ASSERT_TRUE(eventually([&] {
           return std::all_of(held.begin(), held.end(), [](pid_t pid) {
             std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
             const std::string stat((std::istreambuf_iterator<char>(in)), {});
             const auto end = stat.rfind(')');
             return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
           });
         }));
       },
       true,
       false},
      {"its ssh gone",
       60s,
       {},
       [] {
         for (pid_t pid : sshChildren()) ::kill(pid, SIGKILL);
         ASSERT_TRUE(eventually([] { return sshChildren().empty(); }));
       },
       true,
       false},
  };
  for (const auto& r : rows) {
    poolLimits lim;
    lim.fresh = r.fresh;
    usePool(lim);
    ASSERT_FALSE(session(keyProfile(), [&](wire& w) {
      if (r.lastWork) r.lastWork(w);
      return std::optional<problem>();
    })) << r.name;
    ASSERT_EQ(pool->idle(), 1u) << r.name;
    if (r.meanwhile) r.meanwhile();
    auto next = session(keyProfile());
    EXPECT_FALSE(next) << r.name << ": " << next->code;
    EXPECT_EQ(pool->probed(), r.probed ? 1u : 0u) << r.name;
    EXPECT_EQ(pool->reused(), r.lent ? 1u : 0u) << r.name;
    EXPECT_EQ(pool->started(), r.lent ? 1u : 2u) << r.name;
    pool->closeAll();
  }
}

TEST_F(SftpSessionPool, NoMoreSessionsAreKeptThanTheServerHasSlots) {
  usePool();
  constexpr int users = 5;
  std::barrier together(users);
  std::vector<std::jthread> jobs;
  std::atomic<int> failures{0};
  for (int i = 0; i < users; ++i) {
    jobs.emplace_back([&] {
      auto issue = session(keyProfile(), [&](wire&) {
        together.arrive_and_wait();
        return std::optional<problem>();
      });
      if (issue) ++failures;
    });
  }
  jobs.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(pool->started(), static_cast<std::uint64_t>(users));
  EXPECT_EQ(pool->idle(), pool->lim().perServer);
  EXPECT_EQ(sshChildren().size(), pool->lim().perServer);
}

TEST_F(SftpSessionPool, IdleSessionsCloseAfterAWhileOnDisconnectAndWithThePool) {
  poolLimits quick;
  quick.idle = 300ms;
  usePool(quick);
  ASSERT_FALSE(session(keyProfile()));
  EXPECT_EQ(sshChildren().size(), 1u);
  EXPECT_TRUE(eventually([&] { return pool->idle() == 0 && sshChildren().empty(); }, 30s));

  usePool();
  ASSERT_FALSE(session(keyProfile()));
  pool->closeAccount("another account");
  EXPECT_EQ(pool->idle(), 1u);
  pool->closeAccount(keyProfile().checked().first.signature());
  EXPECT_EQ(pool->idle(), 0u);
  EXPECT_TRUE(sshChildren().empty());

  // A session lent out while its account's tab disconnected is closed when it comes back.
  ASSERT_FALSE(session(keyProfile(), [&](wire&) {
    pool->closeAccount(keyProfile().checked().first.signature());
    return std::optional<problem>();
  }));
  EXPECT_EQ(pool->idle(), 0u);
  EXPECT_TRUE(sshChildren().empty());

  ASSERT_FALSE(session(keyProfile()));
  EXPECT_EQ(sshChildren().size(), 1u);
  pool.reset();
  EXPECT_TRUE(sshChildren().empty());
  setup.pool = nullptr;
}

}  // namespace
}  // namespace tarvolin::sftp
