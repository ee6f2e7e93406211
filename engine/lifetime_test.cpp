/*
 * Checks the stop rules on a hand-moved clock, and the watch loop on real one-millisecond periods.
 * Most cases put a fixture into a state, move its clock and compare shouldExit with the expected
 * reason. The watch tests differ in how the loop ends: one has a reason waiting from the start,
 * the other never gets one and must be stopped from outside.
 */
#include "engine/lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvolin {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct testClock {
  std::atomic<lifetime::clock::rep> ticks{1'000'000'000};
  lifetime::clock::time_point now() const {
    return lifetime::clock::time_point(lifetime::clock::duration(ticks.load()));
  }
  void advance(lifetime::clock::duration d) { ticks += d.count(); }
};

// `life` reads `clock` in its constructor, so it has to stay declared after it. Both lambdas hold
// `this`, which ties the fixture to its address.
struct fixture {
  testClock clock;
  std::atomic<bool> busy{false};
  lifetime life{[this] { return clock.now(); }, [this] { return busy.load(); }};
};

TEST(Lifetime, StopReasons) {
  struct row {
    const char* name;
    std::function<void(fixture&)> setup;
    std::optional<std::string> reason;
  };
  const row rows[] = {
      {"fresh engine", [](fixture&) {}, std::nullopt},
      {"idle 30 minutes without window or heartbeat", [](fixture& f) { f.clock.advance(1800s); }, "idle"},
      {"one second short of idle", [](fixture& f) { f.clock.advance(1799s); }, std::nullopt},
      {"open window never idles",
       [](fixture& f) {
         f.life.setWindow(windowState::open);
         f.clock.advance(5000s);
       },
       std::nullopt},
      {"heartbeat then exactly 120 s quiet",
       [](fixture& f) {
         // end() brings the count back to zero, otherwise the call in flight would hide the
         // silence. It also restarts the quiet time, so the 120 s count from there.
         f.life.begin(true);
         f.life.end();
         f.clock.advance(120s);
       },
       "no heartbeat"},
      {"heartbeat then 119 s quiet",
       [](fixture& f) {
         f.life.begin(true);
         f.life.end();
         f.clock.advance(119s);
       },
       std::nullopt},
      {"heartbeats keep an open window alive but silence stops it",
       [](fixture& f) {
         f.life.setWindow(windowState::open);
         f.life.touch(true);
         f.clock.advance(121s);
       },
       "no heartbeat"},
      {"after a heartbeat the idle rule no longer applies",
       [](fixture& f) {
         // The last heartbeat is 160 s old at the check, but the plain touch at 60 s restarted the
         // quiet time. Only 100 s count against the 120 s limit, so any activity postpones this
         // reason, not just a heartbeat.
         f.life.touch(true);
         f.clock.advance(60s);
         f.life.touch(false);
         f.clock.advance(100s);
       },
       std::nullopt},
      {"a call in flight holds the engine without heartbeats",
       [](fixture& f) {
         f.life.begin(false);
         f.clock.advance(4000s);
       },
       std::nullopt},
      {"a call in flight holds a closed window",
       [](fixture& f) {
         f.life.setWindow(windowState::closed);
         f.life.begin(false);
       },
       std::nullopt},
      {"work holds a closed window",
       [](fixture& f) {
         // Exactly the window minimum, which already counts as closed; without `busy` this would
         // give "window closed".
         f.life.edgeExited(10s);
         f.busy = true;
       },
       std::nullopt},
      {"window ran 10 s and ended", [](fixture& f) { f.life.edgeExited(10s); }, "window closed"},
      {"window ran 9 s: state unknown, heartbeats decide",
       [](fixture& f) {
         // The short run replaces the open state with unknown rather than leaving it.
         f.life.setWindow(windowState::open);
         f.life.edgeExited(9s);
         f.life.touch(true);
         f.clock.advance(100s);
       },
       std::nullopt},
      {"window ran 9 s, then the page went quiet",
       [](fixture& f) {
         f.life.setWindow(windowState::open);
         f.life.edgeExited(9s);
         f.life.touch(true);
         f.clock.advance(135s);
       },
       "no heartbeat"},
      {"a redeemed launch link counts as activity",
       [](fixture& f) {
         // Without the touch the quiet time would be 1900 s, past the 1800 s limit; with it, 200
         // s.
         f.clock.advance(1700s);
         f.life.touch(false);
         f.clock.advance(200s);
       },
       std::nullopt},
  };
  for (const auto& r : rows) {
    // A new fixture for each row, since a heartbeat cannot be taken back.
    fixture f;
    r.setup(f);
    EXPECT_EQ(f.life.shouldExit(), r.reason) << r.name;
  }
}

TEST(Lifetime, ClosedWindowStopsOnceTheTransferEnds) {
  fixture f;
  f.life.edgeExited(30s);
  f.busy = true;
  EXPECT_EQ(f.life.shouldExit(), std::nullopt);
  f.busy = false;
  EXPECT_EQ(f.life.shouldExit(), "window closed");
}

TEST(Lifetime, WatchCallsTheStopFunctionOnceWithTheReason) {
  fixture f;
  // The silence is over the limit before watch starts, so its first check ends the loop. watch
  // runs on this thread, so `reasons` needs no lock.
  f.life.touch(true);
  f.clock.advance(200s);
  std::vector<std::string> reasons;
  std::stop_source never;
  f.life.watch(1ms, never.get_token(), [&](const std::string& r) { reasons.push_back(r); });
  EXPECT_EQ(reasons, std::vector<std::string>{"no heartbeat"});
}

TEST(Lifetime, WatchEndsWithoutStoppingWhenSignalled) {
  // Every check reads the clock once, so counting the reads shows checks that
  // found no reason have run while the watch still waits.
  std::mutex m;
  std::condition_variable read;
  int reads = 0;
  // A clock that stands still keeps the idle time at zero, so no check can find a reason.
  const auto frozen = lifetime::clock::now();
  lifetime life(
      [&] {
        {
          std::lock_guard lock(m);
          ++reads;
        }
        read.notify_all();
        return frozen;
      },
      [] { return false; });
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  // Declared after `life` and the values it captures, so that the thread is joined before they are
  // destroyed.
  std::jthread watcher([&](std::stop_token st) {
    life.watch(1ms, st, [&](const std::string&) { ++calls; });
    returned = true;
  });
  {
    std::unique_lock lock(m);
    read.wait(lock, [&] { return reads >= 4; });  // the constructor's read, then three checks
  }
  EXPECT_FALSE(returned);
  watcher.request_stop();
  // Joining first makes sure `returned` has been written before it is read.
  watcher.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tarvolin
