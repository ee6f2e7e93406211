// The front door and dispatcher of an engine built inside the test, over real
// HTTP, where the test holds the work gate or reads the lifetime record.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <thread>

#include "engine/app.h"
#include "engine/front_door.h"
#include "engine/http_server.h"
#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;

// The tests run an app and its HTTP server inside the test process and call them over a real
// socket, which lets a test lock the gate, install a launch code or ask the lifetime record
// directly. The lifetime's clock is `ticks`, which stands still until `advance` moves it, so half
// an hour passes without waiting. A lifetime check therefore goes in steps: call, wait until no
// call is in flight, advance, then ask `shouldExit`.
struct inProcessEngine {
  tempFolder folder;
  app a;
  std::unique_ptr<httpServer> server;
  std::jthread serving;
  std::atomic<lifetime::clock::rep> ticks{0};
  unsigned short port = 0;

  explicit inProcessEngine(bool withLife) {
    auto s = httpServer::listen();
    if (!s) throw std::runtime_error(s.error().message);
    server = std::move(*s);
    a.data = folder.path();
    a.token = std::string(48, 'c');
    a.origin = "http://" + server->address();
    port = static_cast<unsigned short>(std::stoi(server->address().substr(10)));
    // Without this `a.life` stays null, so only a test that passed true may use it.
    if (withLife) {
      a.life = std::make_unique<lifetime>(
          [this] { return lifetime::clock::time_point(lifetime::clock::duration(ticks.load())); },
          [this] { return a.busy(); });
    }
    // Serving starts last, when the app has its token, origin and lifetime.
    serving = std::jthread([this] { server->serve(routes(a, server->address()), securityHeaders()); });
  }
  ~inProcessEngine() {
    // The shutdown has to come first: the join waits for `serve` to return.
    server->shutdown(1000ms);
    serving.join();
  }
  void advance(std::chrono::seconds s) {
    ticks += std::chrono::duration_cast<lifetime::clock::duration>(s).count();
  }
  // A refusal has a plain text body that would not parse, so it becomes a JSON null and fails the
  // caller's `is_object` check.
  boost::json::value call(const std::string& body) {
    auto reply = httpCall(port, "POST", "/api", {{"Origin", a.origin}, {"X-Tarvolin-Token", a.token}}, body);
    if (reply.status != 200) return nullptr;
    return boost::json::parse(reply.body);
  }
};

// A call ends on the server after its answer is written, so a moment after
// the client has read it.
void waitForCallsToEnd(lifetime& life) {
  // Gives up after 1000 sleeps of 2 ms, two seconds at least.
  for (int i = 0; i < 1000 && life.callsInFlight() != 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(life.callsInFlight(), 0);
}

using testing::codeOf;

// With the gate held even an unknown or empty action answers busy, so the gate is tried before the
// name is judged. Heartbeat and about answer either way.
TEST(FrontDoorDispatch, BusyWhileTheGateIsHeldUnknownOtherwise) {
  inProcessEngine e(false);
  struct row {
    const char* action;
    std::string_view whileHeld, whenFree;
  };
  const row rows[] = {
      {"no-such-action", codes::busy, codes::unknownAction},
      {"", codes::busy, codes::unknownAction},
      {"default-local-path", codes::busy, ""},
      {"heartbeat", "", ""},
      {"about", "", ""},
  };
  ASSERT_TRUE(e.a.gate.try_lock());
  for (const auto& r : rows) {
    auto v = e.call(boost::json::serialize(boost::json::object{{"action", r.action}}));
    ASSERT_TRUE(v.is_object()) << r.action;
    EXPECT_EQ(codeOf(v), r.whileHeld) << r.action;
  }
  e.a.gate.unlock();
  for (const auto& r : rows) {
    auto v = e.call(boost::json::serialize(boost::json::object{{"action", r.action}}));
    ASSERT_TRUE(v.is_object()) << r.action;
    EXPECT_EQ(codeOf(v), r.whenFree) << r.action;
  }
  EXPECT_EQ(e.call(R"({"action":"heartbeat"})"), boost::json::value(boost::json::object{}));
}

TEST(FrontDoorDispatch, CallsFeedTheLifetimeWatcher) {
  {
    inProcessEngine e(true);
    ASSERT_TRUE(e.call(R"({"action":"about"})").is_object());
    // A call still in flight when the clock moves could count as activity at the later time.
    waitForCallsToEnd(*e.a.life);
    e.advance(1800s);
    EXPECT_EQ(e.a.life->shouldExit(), "idle");  // no heartbeat was ever sent
  }
  {
    inProcessEngine e(true);
    ASSERT_TRUE(e.call(R"({"action":"heartbeat"})").is_object());
    waitForCallsToEnd(*e.a.life);
    // 119 s and then 1 s more put the boundary at exactly 120 s after the heartbeat.
    e.advance(119s);
    EXPECT_EQ(e.a.life->shouldExit(), std::nullopt);
    e.advance(1s);
    EXPECT_EQ(e.a.life->shouldExit(), "no heartbeat");
    // A refused call is no activity.
    httpCall(e.port, "POST", "/api", {{"Origin", e.a.origin}}, R"({"action":"heartbeat"})");
    EXPECT_EQ(e.a.life->shouldExit(), "no heartbeat");
    // Any accepted call renews the record, not just a heartbeat.
    ASSERT_TRUE(e.call(R"({"action":"about"})").is_object());
    waitForCallsToEnd(*e.a.life);
    EXPECT_EQ(e.a.life->shouldExit(), std::nullopt);
  }
}

TEST(FrontDoorDispatch, LaunchRedeemsTheCodeOnce) {
  inProcessEngine e(true);
  e.a.launch = std::make_unique<launchCode>();
  auto code = e.a.launch->issue(60s);
  ASSERT_TRUE(code);
  // The code's 60 s do not run on this clock. 1700 s and the later 200 s make 1900 s, past the
  // 1800 s idle limit unless the redemption restarts the count.
  e.advance(1700s);
  const std::string target = "/launch?code=" + *code;
  // Refusals by header do not use the code up.
  for (const headerList& h : {headerList{{"Sec-Fetch-Site", "same-origin"}},
                              headerList{{"Sec-Fetch-Site", "cross-site"}, {"Referer", "file:///x"}},
                              headerList{{"Origin", "null"}}}) {
    auto refused = httpCall(e.port, "GET", target, h);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body, "Forbidden\n");
  }
  // A code that was never issued is refused and leaves the issued one usable.
  EXPECT_EQ(httpCall(e.port, "GET", "/launch?code=" + std::string(32, '0')).status, 403u);
  auto first = httpCall(e.port, "GET", target, {{"Sec-Fetch-Site", "none"}});
  EXPECT_EQ(first.status, 303u) << first.body;
  // The token travels in the fragment, which a browser does not send to a server.
  EXPECT_EQ(first.header("location"), "/#" + e.a.token);
  EXPECT_TRUE(first.body.empty());
  e.advance(200s);
  EXPECT_EQ(e.a.life->shouldExit(), std::nullopt);  // the redemption counted as activity
  auto second = httpCall(e.port, "GET", target, {{"Sec-Fetch-Site", "none"}});
  EXPECT_EQ(second.status, 403u);
  EXPECT_EQ(second.body, "This Tarvolin link has expired or was already used. Open Tarvolin again.\n");
}

}  // namespace
}  // namespace tarvolin::testing
