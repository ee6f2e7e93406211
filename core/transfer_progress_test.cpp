/*
 * Drives the progress record, both kinds of stall watch, the duration texts and the bandwidth
 * limiter through their edge cases. The watcher tests run real threads against short real limits,
 * with a wide gap between the pace of a moving operation and the limit that would stop it. The
 * bandwidth tests replace the clock where the time of day matters, and ask for very long waits
 * where only an early return can pass.
 */
#include "core/transfer_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/bandwidth.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

// The calls build on each other, since each may set flags that decide whether later ones count:
// 100 resumed and 50 added give 150, the tree total of 1000 then shuts out setTotal(5) and
// resumeFrom(7), and the relay's 42 shuts out setTreeTotal(9).
TEST(TransferProgress, SnapshotFollowsTotalsResumeAndTrees) {
  transferProgress p;
  EXPECT_EQ(fields::encodeText(p.snapshot()), R"({"bytes":0})");
  p.setTotal(0);
  EXPECT_EQ(fields::encodeText(p.snapshot()), R"({"bytes":0,"total":0})");
  p.resumeFrom(100);
  p.add(50);
  auto s = p.snapshot();
  EXPECT_EQ(s.bytes, 150u);
  EXPECT_EQ(s.resumed, 100u);
  EXPECT_EQ(s.bytesPerSecond, 0u);  // too early for a rate
  p.setTreeTotal(1000);
  p.setTotal(5);
  p.resumeFrom(7);
  EXPECT_EQ(*p.snapshot().total, 1000u);
  EXPECT_EQ(p.snapshot().bytes, 150u);
  p.relayPhase("upload", 2, 42);
  p.setTreeTotal(9);
  s = p.snapshot();
  EXPECT_EQ(*s.total, 42u);
  EXPECT_EQ(s.phase, "upload");
  EXPECT_EQ(s.steps, 2);
}

TEST(TransferProgress, WatcherStopsAStalledOperationButNotACancelledOne) {
  std::atomic<int> cancels = 0;
  transferProgress quiet("a", [&] { ++cancels; });
  quiet.watch(context(), std::chrono::milliseconds(40));
  EXPECT_TRUE(quiet.stalled());
  EXPECT_EQ(cancels, 1);

  transferProgress stopped("b", [&] { ++cancels; });
  // The flag set here makes markStalled leave the stalled mark off, though the watch still runs
  // its limit out and calls the callback a second time.
  stopped.stop();
  stopped.watch(context(), std::chrono::milliseconds(40));
  EXPECT_FALSE(stopped.stalled());
  EXPECT_TRUE(stopped.cancelled());

  // Activity keeps the watcher away for as long as it goes on.
  transferProgress busy("c", [&] { ++cancels; });
  context ctx;
  // One touch about every 2 ms against a tick of 200 / 8 = 25 ms, so a tick should find a new
  // marker each time.
  std::jthread mover([&](std::stop_token st) {
    while (!st.stop_requested()) {
      busy.touch();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::jthread watcher([&] { busy.watch(ctx, std::chrono::milliseconds(200)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ctx.cancel();
  watcher.join();
  EXPECT_FALSE(busy.stalled());
}

TEST(TransferProgress, SharedWatcherStopsOnlyTheStalledOperations) {
  using namespace std::chrono_literals;
  using tarvolin::testing::eventually;
  std::atomic<int> cancels = 0;
  auto counting = [&](const char* id) { return std::make_unique<transferProgress>(id, [&] { ++cancels; }); };
  stallWatchers shared;
  const std::atomic<bool> never{false};
  std::atomic<bool> opened{false};

  auto busy = counting("busy");
  std::jthread mover([&](std::stop_token st) {
    while (!st.stop_requested()) {
      busy->touch();
      std::this_thread::sleep_for(2ms);
    }
  });
  (void)shared.watch(*busy, context(), never, 200ms, 200ms);
  auto forgotten = counting("forgotten");
  // Forgotten well before its 40 ms are over, so a stall could only come from an entry that forget
  // left behind.
  shared.forget(shared.watch(*forgotten, context(), never, 40ms, 40ms));
  auto stopped = counting("stopped");
  stopped->stop();
  (void)shared.watch(*stopped, context(), never, 40ms, 40ms);
  context ended;
  auto leftEarly = counting("left early");
  (void)shared.watch(*leftEarly, ended, never, 40ms, 40ms);
  ended.cancel();
  // A long opening limit gives way to a short one once the work moves.
  auto opening = counting("opening");
  (void)shared.watch(*opening, context(), opened, std::chrono::minutes(10), 40ms);
  // Quiet for four times the busy one's limit: when it stalls, the busy one
  // had all that time to be taken for stalled too.
  auto quiet = counting("quiet");
  (void)shared.watch(*quiet, context(), never, 800ms, 800ms);

  ASSERT_TRUE(eventually([&] { return quiet->stalled(); }));
  EXPECT_FALSE(busy->stalled());
  EXPECT_FALSE(forgotten->stalled());
  EXPECT_FALSE(stopped->stalled());
  EXPECT_FALSE(leftEarly->stalled());
  EXPECT_FALSE(opening->stalled()) << "still within its opening limit";
  // By now it has been quiet for some 800 ms, and its tick follows the shorter limit, 40 / 8 = 5
  // ms, so the next check finds the 40 ms long exceeded.
  opened.store(true);
  ASSERT_TRUE(eventually([&] { return opening->stalled(); }));
  // Only the busy one is still watched.
  EXPECT_TRUE(eventually([&] { return shared.watching() == 1; }));
  // The stopped one by its stop and again at its limit, as a single watch
  // does; the two stalled ones once each; the forgotten one and the one whose
  // operation ended never.
  EXPECT_EQ(cancels, 2 + 1 + 1);
  mover.request_stop();
}

// The largest unit that divides the duration evenly wins, so 120 s turns into minutes while 90 s
// and 90 minutes keep their own unit.
TEST(DescribeDuration, WholeUnitsFirst) {
  using namespace std::chrono;
  EXPECT_EQ(describeDuration(seconds(120)), "2 minutes");
  EXPECT_EQ(describeDuration(hours(24)), "24 hours");
  EXPECT_EQ(describeDuration(hours(1)), "1 hour");
  EXPECT_EQ(describeDuration(minutes(90)), "90 minutes");
  EXPECT_EQ(describeDuration(seconds(90)), "90 seconds");
  EXPECT_EQ(describeDuration(seconds(1)), "1 second");
  EXPECT_EQ(describeDuration(milliseconds(250)), "250ms");
}

TEST(Bandwidth, ValidationAndClocks) {
  struct row {
    std::int64_t up, down;
    const char *start, *end;
    std::string_view code;
  };
  // An empty code marks settings that must be accepted. The rates sit on both sides of the bounds:
  // 8 and 1000000 pass, 7 and 1000001 fail, and 0 passes as no limit. A schedule needs two
  // different times with two-digit hours, refuses 24:00, and may run over midnight.
  for (const row& r :
       {row{8, 1000000, "", "", ""}, row{7, 0, "", "", codes::bandwidthInvalid},
        row{0, 1000001, "", "", codes::bandwidthInvalid}, row{-1, 0, "", "", codes::bandwidthInvalid},
        row{0, 0, "08:00", "08:00", codes::bandwidthScheduleInvalid},
        row{0, 0, "8:00", "18:00", codes::bandwidthScheduleInvalid},
        row{0, 0, "08:00", "24:00", codes::bandwidthScheduleInvalid},
        row{0, 0, "08:00", "", codes::bandwidthScheduleInvalid}, row{0, 0, "22:00", "06:00", ""}}) {
    bandwidthSettings s;
    s.uploadKBps = r.up;
    s.downloadKBps = r.down;
    s.scheduleStart = r.start;
    s.scheduleEnd = r.end;
    auto p = validBandwidth(s);
    EXPECT_EQ(p ? std::string_view(p->code) : std::string_view(), r.code)
        << r.up << " " << r.down << " " << r.start << "-" << r.end;
  }
  auto at = [](int h, int m) {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 10;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  };
  // A start later than the end means a period over midnight. The start minute belongs to the
  // period and the end minute does not, so 08:00 lies inside 08:00-18:00 and 18:00 outside.
  EXPECT_TRUE(inBandwidthWindow("22:00", "06:00", at(23, 0)));
  EXPECT_TRUE(inBandwidthWindow("22:00", "06:00", at(5, 59)));
  EXPECT_FALSE(inBandwidthWindow("22:00", "06:00", at(12, 0)));
  EXPECT_TRUE(inBandwidthWindow("08:00", "18:00", at(8, 0)));
  EXPECT_FALSE(inBandwidthWindow("08:00", "18:00", at(18, 0)));

  // Outside the period the setting stands but nothing is active.
  auto noon = at(12, 0);
  // The clock reads noon by reference, so changing that variable later moves the limiter's time
  // without another set.
  bandwidthLimiter lim([&] { return noon; });
  bandwidthSettings s;
  s.uploadKBps = 100;
  s.scheduleStart = "22:00";
  s.scheduleEnd = "06:00";
  lim.set(s);
  EXPECT_FALSE(lim.current().active);
  EXPECT_EQ(lim.rate(flowDirection::upload), 0);
  noon = at(23, 0);
  EXPECT_TRUE(lim.current().active);
  // The setting counts in units of 1024 bytes, so 100 gives 100 * 1024 = 102400 bytes per second;
  // the 0 of the other direction means no limit.
  EXPECT_EQ(lim.rate(flowDirection::upload), 102400);
  EXPECT_EQ(lim.rate(flowDirection::download), 0);
}

TEST(Bandwidth, WaitLeavesAtOnceWhenStoppedOrChanged) {
  bandwidthLimiter lim;
  bandwidthSettings s;
  s.downloadKBps = 8;
  lim.set(s);
  transferProgress p;
  context ctx;
  ASSERT_TRUE(lim.wait(ctx, flowDirection::download, 1024, &p));  // a short wait for the first tokens
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.cancel();
  });
  // At 8 * 1024 = 8192 bytes per second, 1048576 bytes would need about 128 s, so a quick return
  // has to come from the cancel after 50 ms.
  auto stopped = lim.wait(ctx, flowDirection::download, 1 << 20, &p);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, errorKind::cancelled);
  EXPECT_GT(p.marker(), 0u);  // each sleep round counted as activity

  context other;
  std::jthread lifter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Default settings carry no limit, so the call already waiting has to notice the change and
    // succeed while its context still runs.
    lim.set(bandwidthSettings{});
  });
  EXPECT_TRUE(lim.wait(other, flowDirection::download, 1 << 20, &p));
}

// Records the size of every write it is given.
struct sizesSink : byteSink {
  std::vector<std::size_t> sizes;
  written write(std::string_view data) override {
    sizes.push_back(data.size());
    return {data.size(), std::nullopt};
  }
};

TEST(Bandwidth, WriterCutsBlocksOnlyUnderALimit) {
  bandwidthLimits small;
  // Small enough to make the cuts visible: a block of 2500 bytes becomes 1000, 1000 and a rest of
  // 500.
  small.writerChunk = 1000;
  bandwidthLimiter lim({}, small);
  transferProgress p;
  bandwidthScope scope{&lim, &p};
  const std::string block(2500, 'x');

  sizesSink free;
  throttledWriter unlimited(free, context(), &scope, flowDirection::upload);
  written all = unlimited.write(block);
  EXPECT_EQ(all.n, block.size());
  EXPECT_EQ(free.sizes, std::vector<std::size_t>{2500});

  bandwidthSettings s;
  // The highest rate that validation accepts, about 1 GB/s, so pacing costs hardly any time while
  // a limit still counts as set.
  s.uploadKBps = 1000000;
  lim.set(s);
  sizesSink paced;
  throttledWriter limited(paced, context(), &scope, flowDirection::upload);
  written cut = limited.write(block);
  EXPECT_FALSE(cut.err);
  EXPECT_EQ(cut.n, block.size());
  EXPECT_EQ(paced.sizes, (std::vector<std::size_t>{1000, 1000, 500}));

  // A limit on the other direction leaves this one's blocks whole.
  sizesSink other;
  throttledWriter download(other, context(), &scope, flowDirection::download);
  download.write(block);
  EXPECT_EQ(other.sizes, std::vector<std::size_t>{2500});
}

}  // namespace
}  // namespace tarvolin
