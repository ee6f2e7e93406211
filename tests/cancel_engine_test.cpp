// The page abandoning a call reaches the engine's waits: through the real
// engine over HTTP, a "connect" to an FTP stand-in that signs in and then never
// answers EPSV ends when the page's connection goes, not when the engine's own
// reply limit runs out.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <map>
#include <thread>

#include "ftp/client.h"
#include "net/socket.h"
#include "tests/engine_process.h"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;

// Signs in anyone, then reads on in silence once EPSV came.
class silentAtEPSV {
 public:
  silentAtEPSV() {
    auto l = listenTcp("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    stalled = stalled_.get_future();
    left = left_.get_future();
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  ~silentAtEPSV() {
    listener_->shutdown();
    thread_.request_stop();
  }
  std::uint16_t port() const { return listener_->localPort(); }
  std::future<void> stalled;
  std::future<void> left;

 private:
  void serve(std::stop_token st) {
    const context ctx(st);
    auto conn = listener_->accept(ctx);
    if (!conn) return;
    bufferedReader reader(**conn);
    if (!(*conn)->writeAll(ctx, "220 Ready\r\n")) return;
    static const std::map<std::string, std::string> replies = {
        {"USER", "331 Password\r\n"}, {"PASS", "230 In\r\n"}, {"TYPE", "200 Binary\r\n"},
        {"PWD", "257 \"/home\"\r\n"}, {"CWD", "250 Ok\r\n"},  {"FEAT", "211 No features\r\n"},
    };
    for (;;) {
      auto line = reader.readLine(ctx, 4096);
      if (!line) return;
      std::string verb = line->substr(0, line->find(' '));
      if (verb == "EPSV") break;
      auto r = replies.find(verb);
      if (!(*conn)->writeAll(ctx, r != replies.end() ? r->second : "502 Not here\r\n")) return;
    }
    stalled_.set_value();
    char buf[512];
    for (;;) {
      auto n = (*conn)->readSome(ctx, std::span(buf));
      if (n) continue;
      if (n.error().kind != errorKind::cancelled) left_.set_value();
      return;
    }
  }

  std::unique_ptr<socketListener> listener_;
  std::promise<void> stalled_;
  std::promise<void> left_;
  std::jthread thread_;
};

TEST(EngineCancellation, AnAbandonedConnectClosesTheStalledControlConnection) {
  silentAtEPSV server;
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();

  boost::json::object profile{
      {"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"user", "someone"}, {"key", ""}};
  const std::string body = boost::json::serialize(boost::json::object{
      {"action", "connect"}, {"connectionId", "c-1"}, {"profile", profile}, {"password", "secret"}});
  auto page = dialTcp(context().child(10s), "127.0.0.1", engine.port());
  ASSERT_TRUE(page.has_value()) << page.error().message;
  const std::string call =
      "POST /api HTTP/1.1\r\nHost: " + engine.host() + "\r\nOrigin: " + engine.origin() +
      "\r\nX-Tarvolin-Token: " + engine.token() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  ASSERT_TRUE((*page)->writeAll(context().child(10s), call));

  ASSERT_EQ(server.stalled.wait_for(60s), std::future_status::ready) << engine.stderrText();
  // The page gives up on the call.
  (*page)->close();
  // The guard stays below the engine's own reply limit, so that limit running
  // out cannot pass for the page's stop reaching the wait.
  const auto guard = ftpLimits{}.command / 2;
  EXPECT_EQ(server.left.wait_for(guard), std::future_status::ready)
      << "the engine kept the stalled control connection after the page left";

  // The engine is still there for the next call.
  auto beat = testing::apiJson(engine, boost::json::object{{"action", "heartbeat"}});
  EXPECT_TRUE(beat.is_object());
}

}  // namespace
}  // namespace tarvolin
