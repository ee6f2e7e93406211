/*
 * Tests the launch code's format, single use, expiry and waiting. Expiry cases run on a clock
 * moved by hand, so a minute passes without sleeping; the waiting test uses the real clock and a
 * second thread.
 */
#include "engine/launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/wait.h"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;

// The code reads its time from `ticks` through a captured `this`, so the object must stay where it
// was built. `ticks` is declared first and is therefore ready before `code`.
struct clockedCode {
  std::atomic<launchCode::clock::rep> ticks{launchCode::clock::now().time_since_epoch().count()};
  launchCode code{
      [this] { return launchCode::clock::time_point(launchCode::clock::duration(ticks.load())); }};
  void advance(std::chrono::milliseconds d) {
    ticks += std::chrono::duration_cast<launchCode::clock::duration>(d).count();
  }
};

TEST(LaunchCode, IssuesThirtyTwoLowerHexDigits) {
  launchCode c;
  auto a = c.issue(60s);
  auto b = c.issue(60s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  // Issuing replaced the first code.
  EXPECT_FALSE(c.redeem(*a));
  EXPECT_TRUE(c.redeem(*b));
}

TEST(LaunchCode, RedeemsOnceAndOnlyInTime) {
  struct row {
    const char* name;
    std::chrono::milliseconds wait;
    bool first;
  };
  const row rows[] = {
      {"at once", 0ms, true},
      {"one moment before the end", 59999ms, true},
      {"at the end", 60000ms, false},
      {"61 seconds later", 61000ms, false},
  };
  for (const auto& r : rows) {
    clockedCode c;
    auto code = c.code.issue(60s);
    ASSERT_TRUE(code);
    c.advance(r.wait);
    EXPECT_EQ(c.code.redeem(*code), r.first) << r.name;
    // Used up either way, even with the clock put back.
    c.advance(-r.wait - 1000ms);
    // The clock now stands one second before the issue, so expiry cannot explain the refusal: only
    // the first redemption having cleared the code can.
    EXPECT_FALSE(c.code.redeem(*code)) << r.name;
  }
}

TEST(LaunchCode, WrongCodesChangeNothing) {
  clockedCode c;
  auto code = c.code.issue(60s);
  ASSERT_TRUE(code);
  std::string flipped = *code;
  flipped[31] = flipped[31] == 'a' ? 'b' : 'a';
  // Lengths 0, 31 and 33 fail on size alone; `flipped` has the right length and differs only in
  // its last digit, so the comparison must reach the end.
  for (const std::string& wrong : {std::string(), code->substr(0, 31), *code + "0", flipped})
    EXPECT_FALSE(c.code.redeem(wrong)) << wrong;
  EXPECT_TRUE(c.code.redeem(*code));
}

TEST(LaunchCode, NothingToRedeemBeforeIssue) {
  launchCode c;
  EXPECT_FALSE(c.redeem(""));
  EXPECT_FALSE(c.redeem(std::string(32, '0')));
}

TEST(LaunchCode, WaitSettledReturnsOnRedemptionOrExpiry) {
  launchCode c;
  auto code = c.issue(60s);
  ASSERT_TRUE(code);
  std::atomic<bool> settled{false};
  std::jthread waiter([&] {
    c.waitSettled({});
    settled = true;
  });
  // Redeeming before the thread is inside the wait would let it return at once, and the wake-up
  // would go untested.
  ASSERT_TRUE(testing::eventually([&] { return c.waiters() == 1; }));
  EXPECT_FALSE(settled);
  EXPECT_TRUE(c.redeem(*code));
  waiter.join();
  EXPECT_TRUE(settled);

  // A short code settles by expiring: the wait ends only once it is stale.
  auto brief = c.issue(30ms);
  ASSERT_TRUE(brief);
  // Nobody redeems this code and the empty stop token never fires, so only the 30 ms running out
  // can end the wait.
  c.waitSettled({});
  EXPECT_FALSE(c.redeem(*brief));
}

}  // namespace
}  // namespace tarvolin
