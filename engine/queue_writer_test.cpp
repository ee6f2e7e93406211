#include "engine/queue_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/wait.h"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;

// What reached the disk, in order.
struct diskRecord {
  std::mutex mu;
  std::vector<std::string> texts;
  std::atomic<bool> failing{false};
  coalescedWriter::writeFn fn() {
    return [this](const std::string& t) -> status {
      if (failing) return fail(makeError(errorKind::other, "disk full"));
      std::lock_guard l(mu);
      texts.push_back(t);
      return {};
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard l(mu);
    return texts;
  }
};

TEST(CoalescedWriter, ABurstWritesItsFirstAndItsNewestTextOnly) {
  diskRecord disk;
  // A gap no test run reaches: only a flush writes what waits.
  coalescedWriter w(24h);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.writeSoon(disk.fn(), "queue " + std::to_string(i)));
  EXPECT_EQ(disk.seen(), std::vector<std::string>{"queue 0"});
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(disk.seen(), (std::vector<std::string>{"queue 0", "queue 49"}));
  EXPECT_EQ(w.writes(), 2u);
  EXPECT_EQ(w.bytes(), std::string("queue 0queue 49").size());
  // Nothing waits any more.
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(disk.seen().size(), 2u);
}

TEST(CoalescedWriter, AnImmediateWriteReplacesWhatWaitsAndTheEndWritesTheRest) {
  diskRecord disk;
  {
    coalescedWriter w(24h);
    ASSERT_TRUE(w.writeSoon(disk.fn(), "a"));
    ASSERT_TRUE(w.writeSoon(disk.fn(), "b"));
    ASSERT_TRUE(w.writeNow(disk.fn(), "c"));
    ASSERT_TRUE(w.flush());
    EXPECT_EQ(disk.seen(), (std::vector<std::string>{"a", "c"}));
    ASSERT_TRUE(w.writeSoon(disk.fn(), "d"));
  }
  EXPECT_EQ(disk.seen(), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(CoalescedWriter, AWaitingTextIsWrittenOnItsOwnOnceTheGapPassed) {
  diskRecord disk;
  coalescedWriter w(50ms);
  ASSERT_TRUE(w.writeNow(disk.fn(), "first"));
  ASSERT_TRUE(w.writeSoon(disk.fn(), "second"));
  EXPECT_TRUE(testing::eventually([&] { return disk.seen().size() == 2; }));
  EXPECT_EQ(disk.seen().back(), "second");
}

TEST(CoalescedWriter, AFailedLateWriteMakesTheNextSaveGoToTheDiskAndSayHowItWent) {
  diskRecord disk;
  coalescedWriter w(24h);
  ASSERT_TRUE(w.writeSoon(disk.fn(), "kept"));
  ASSERT_TRUE(w.writeSoon(disk.fn(), "lost"));
  disk.failing = true;
  EXPECT_FALSE(w.flush());
  // Still failing: the caller hears it at once instead of a text that waits.
  EXPECT_FALSE(w.writeSoon(disk.fn(), "next"));
  disk.failing = false;
  ASSERT_TRUE(w.writeSoon(disk.fn(), "again"));
  EXPECT_EQ(disk.seen(), (std::vector<std::string>{"kept"}));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(disk.seen(), (std::vector<std::string>{"kept", "again"}));
}

TEST(CoalescedWriter, AHandedOverTextNeverWaitsForTheDiskAndAFailureShowsAtTheNextChange) {
  diskRecord disk;
  coalescedWriter w(24h);
  // Even the first text is left to the writer's thread.
  ASSERT_TRUE(w.handOver(disk.fn(), "one"));
  EXPECT_TRUE(testing::eventually([&] { return disk.seen().size() == 1; }));
  // Within the gap, later texts replace each other unwritten.
  ASSERT_TRUE(w.handOver(disk.fn(), "two"));
  ASSERT_TRUE(w.handOver(disk.fn(), "three"));
  EXPECT_EQ(disk.seen(), std::vector<std::string>{"one"});
  disk.failing = true;
  EXPECT_FALSE(w.flush());
  // The failure is told to the next caller, who is written at once.
  EXPECT_FALSE(w.handOver(disk.fn(), "four"));
  disk.failing = false;
  ASSERT_TRUE(w.handOver(disk.fn(), "five"));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(disk.seen(), (std::vector<std::string>{"one", "five"}));
}

}  // namespace
}  // namespace tarvolin
