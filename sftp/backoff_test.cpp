/*
 * Checks the pause rules on a clock moved by hand, so hours pass without sleeping, and reads the
 * remaining seconds back from the problem's text.
 */
#include "sftp/backoff.h"

#include <gtest/gtest.h>

namespace tarvolin::sftp {
namespace {

using namespace std::chrono_literals;

struct fakeClock {
  connectionBackoff::clock::time_point now = connectionBackoff::clock::time_point{} + 1000h;
};

std::string waitText(const std::optional<problem>& p) {
  if (!p) return "none";
  // Cuts out what stands between "waits " and the first " s " of the text, so "waits 5 s " gives
  // "5". A change of that wording breaks these tests.
  auto at = p->next.find("waits ");
  return p->next.substr(at + 6, p->next.find(" s ") - at - 6);
}

TEST(Backoff, PausesDoubleUpToTheLongestAndRoundHalvesUp) {
  fakeClock c;
  // The clock is captured by reference, so moving c.now moves the time the backoff sees.
  connectionBackoff b({}, [&] { return c.now; });
  EXPECT_FALSE(b.paused("h").has_value());
  b.failed("h");
  c.now += 10s;
  auto p = b.paused("h");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->code, codes::reconnectPaused);
  EXPECT_EQ(p->stage, "Reach server");
  EXPECT_EQ(p->title, "Waiting before connecting again");
  EXPECT_EQ(waitText(p), "5");
  // Exactly 15 s after the failure nothing is left, which already counts as over.
  c.now += 5s;
  EXPECT_FALSE(b.paused("h").has_value());

  // The next failure, long after, still doubles; the longest pause stays.
  const char* expected[] = {"30", "60", "120", "120"};
  for (const char* e : expected) {
    c.now += 1h;
    b.failed("h");
    EXPECT_EQ(waitText(b.paused("h")), e);
  }

  b.succeeded("h");
  EXPECT_FALSE(b.paused("h").has_value());
  b.failed("h");
  EXPECT_EQ(waitText(b.paused("h")), "15");

  struct row {
    std::chrono::milliseconds left;
    const char* shown;
  };
  // Erasing first makes each row start from a 15 s pause; moving on by 15 s less `left` leaves
  // just that remainder.
  for (row r : {row{400ms, "1"}, row{2500ms, "3"}, row{2499ms, "2"}}) {
    c.now += 1h;
    b.succeeded("x");
    b.failed("x");
    c.now += 15s - r.left;
    EXPECT_EQ(waitText(b.paused("x")), r.shown) << r.left.count();
  }
}

TEST(Backoff, EndpointsAreIndependent) {
  fakeClock c;
  connectionBackoff b({}, [&] { return c.now; });
  b.failed("host.example");
  EXPECT_TRUE(b.paused("host.example").has_value());
  // Endpoints are compared as whole strings, so the same host with a port has its own pause.
  EXPECT_FALSE(b.paused("[host.example]:2222").has_value());
  EXPECT_TRUE(countsAgainstEndpoint(codes::loginRejected));
  EXPECT_TRUE(countsAgainstEndpoint(codes::unreachable));
  EXPECT_TRUE(countsAgainstEndpoint(codes::connectionClosed));
  EXPECT_FALSE(countsAgainstEndpoint(codes::hostKeyRejected));
  EXPECT_FALSE(countsAgainstEndpoint(codes::passwordRequired));
  EXPECT_FALSE(countsAgainstEndpoint(codes::noHostKey));
}

}  // namespace
}  // namespace tarvolin::sftp
