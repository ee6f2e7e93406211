// A stop of the caller's context ends every wait of the FTP client, against a
// stand-in server that falls silent at one step and then only waits for the
// client to go. The limits are far beyond any test run, so only the stop can
// end a wait; the contexts are built as the engine builds them, a child of a
// context that is itself a temporary.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "ftp/client.h"
#include "ftp/data.h"
#include "ftp/folders.h"
#include "ftp/problems.h"
#include "ftp/scripted_ftp.h"
#include "ftp/stand_in_tls_test_support.h"
#include "net/socket.h"
#include "net/tls.h"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;

// How long a test waits for an event before it gives up as hung.
constexpr auto hangGuard = 60s;

class stalledFtp {
 public:
  // `stallAt`: "greeting" (says nothing at all), "client hello" (the same,
  // once the client's first bytes came), a verb whose reply never
  // comes, "data" (a listing's data connection opens and stays silent) or
  // "final" (the listing's final reply never comes). With `tls` the control
  // connection speaks implicit TLS and "data TLS" leaves a listing's data
  // connection without an answer to the client's handshake.
  explicit stalledFtp(std::string stallAt, bool tls = false) : stallAt_(std::move(stallAt)) {
    if (tls) tls_ = testing::standInServerTLS();
    auto l = listenTcp("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    stalled = stalled_.get_future();
    left = left_.get_future();
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  ~stalledFtp() { hangUp(); }

  std::uint16_t port() const { return listener_->localPort(); }

  // Ends the server; a client that never left then reads the end of input.
  void hangUp() {
    listener_->shutdown();
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  std::future<void> stalled;  // the server fell silent
  std::future<void> left;     // the client closed the connection the server waited on

 private:
  // With `heard`, the server falls silent only once the client's first bytes
  // came, so the client is known to wait in that step.
  void waitForLeave(stream& s, const context& ctx, bool heard = false) {
    if (!heard) stalled_.set_value();
    char buf[4096];
    for (;;) {
      auto n = s.readSome(ctx, std::span(buf));
      if (n) {
        if (heard) stalled_.set_value();
        heard = false;
        continue;
      }
      // The server's own end is no leaving of the client.
      if (n.error().kind != errorKind::cancelled) left_.set_value();
      return;
    }
  }

  void serve(std::stop_token st) {
    context ctx(st);
    auto conn = listener_->accept(ctx);
    if (!conn) return;
    if (stallAt_ == "greeting") return waitForLeave(**conn, ctx);
    if (stallAt_ == "client hello") return waitForLeave(**conn, ctx, true);
    std::unique_ptr<stream> ctrl = std::move(*conn);
    if (tls_) {
      auto t = tls_->accept(ctx, std::move(ctrl));
      if (!t) return;
      ctrl = std::move(*t);
    }
    bufferedReader reader(*ctrl);
    if (!ctrl->writeAll(ctx, "220 Ready\r\n")) return;
    std::unique_ptr<socketListener> data;
    for (;;) {
      auto line = reader.readLine(ctx, 4096);
      if (!line) return;
      std::string verb = line->substr(0, line->find(' '));
      if (verb == stallAt_) return waitForLeave(*ctrl, ctx);
      std::string out;
      if (verb == "EPSV") {
        data = std::move(*listenTcp("127.0.0.1", 0));
        out = "229 Extended (|||" + std::to_string(data->localPort()) + "|)\r\n";
      } else if (verb == "MLSD" && data) {
        if (!ctrl->writeAll(ctx, "150 Here it comes\r\n")) return;
        auto d = data->accept(ctx);
        if (!d) return;
        if (stallAt_ == "data") return waitForLeave(**d, ctx);
        if (stallAt_ == "data TLS") return waitForLeave(**d, ctx, true);
        (void)(*d)->writeAll(ctx, "type=file;size=1; a\r\n");
        (*d)->close();
        if (stallAt_ == "final") return waitForLeave(*ctrl, ctx);
        out = "226 Done\r\n";
      } else {
        static const std::map<std::string, std::string> replies = {
            {"USER", "331 Password\r\n"},
            {"PASS", "230 In\r\n"},
            {"TYPE", "200 Binary\r\n"},
            {"PWD", "257 \"/home\"\r\n"},
            {"CWD", "250 Ok\r\n"},
            {"NOOP", "200 Ok\r\n"},
            {"PBSZ", "200 Ok\r\n"},
            {"PROT", "200 Ok\r\n"},
            {"FEAT", "211-Features\r\n MLST type*;size*;\r\n211 End\r\n"},
        };
        auto r = replies.find(verb);
        out = r != replies.end() ? r->second : "502 Not here\r\n";
      }
      if (!ctrl->writeAll(ctx, out)) return;
    }
  }

  std::string stallAt_;
  std::shared_ptr<tlsServer> tls_;
  std::unique_ptr<socketListener> listener_;
  std::promise<void> stalled_;
  std::promise<void> left_;
  std::jthread thread_;
};

ftpLimits patient() {
  ftpLimits l;
  l.dial = l.command = l.dataDial = l.dataTLS = l.dataIO = l.dataClose = 1h;
  return l;
}

TEST(FtpCancellation, AStopEndsEveryWaitAndTheConnection) {
  enum class step { signIn, list, command };
  struct row {
    const char* name;
    const char* stallAt;
    step call;
    bool tls;
  };
  const row rows[] = {
      {"greeting", "greeting", step::signIn, false},
      {"TLS handshake", "client hello", step::signIn, true},
      {"USER reply", "USER", step::signIn, false},
      {"NOOP reply", "NOOP", step::command, false},
      {"EPSV reply", "EPSV", step::list, false},
      {"MLSD reply", "MLSD", step::list, false},
      {"data connection", "data", step::list, false},
      {"final reply", "final", step::list, false},
      {"data TLS handshake", "data TLS", step::list, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    stalledFtp server(r.stallAt, r.tls && r.call != step::signIn);
    const ftpLimits limits = patient();
    auto tls = std::make_shared<testing::standInTLS>();
    ftpSignIn how;
    how.password = "secret";
    if (r.tls) how.tls = tls;
    const profile p = testing::standInProfile(server.port(), r.tls);

    std::unique_ptr<ftpClient> client;
    if (r.call != step::signIn) {
      auto c = openFTP(context(), how, p, limits);
      ASSERT_TRUE(c.has_value()) << c.error().code;
      client = std::move(*c);
    }
    std::stop_source stop;
    std::optional<error> err;
    std::optional<problem> trouble;
    auto call = std::async(std::launch::async, [&] {
      const context ctx = context(stop.get_token()).child(limits.command);
      if (r.call == step::signIn) {
        auto c = openFTP(ctx, how, p, limits);
        if (!c) trouble = c.error();
      } else if (r.call == step::list) {
        auto l = list(ctx, *client, "");
        if (!l) trouble = l.error();
      } else {
        auto n = client->command(ctx, "NOOP");
        if (!n) err = n.error();
      }
    });
    // Should the stop not arrive, the server's end frees the call.
    struct freeOnExit {
      stalledFtp& s;
      ~freeOnExit() { s.hangUp(); }
    } freeCall{server};

    ASSERT_EQ(server.stalled.wait_for(hangGuard), std::future_status::ready);
    stop.request_stop();
    ASSERT_EQ(server.left.wait_for(hangGuard), std::future_status::ready) << "the client kept the connection";
    ASSERT_EQ(call.wait_for(hangGuard), std::future_status::ready);
    call.get();

    if (r.call == step::command) {
      ASSERT_TRUE(err.has_value());
      EXPECT_TRUE(err->wrapsKind(errorKind::cancelled)) << err->message;
    } else {
      ASSERT_TRUE(trouble.has_value());
      const std::string_view want = !r.tls                   ? codes::ftpConnection
                                    : r.call == step::signIn ? codes::ftpsTls
                                                             : codes::ftpsDataTls;
      EXPECT_EQ(trouble->code, want);
    }
    if (r.tls) {
      ASSERT_TRUE(tls->failure.has_value());
      EXPECT_TRUE(tls->failure->wrapsKind(errorKind::cancelled)) << tls->failure->message;
    }
    if (client) {
      EXPECT_TRUE(client->closed());
    }
  }
}

}  // namespace
}  // namespace tarvolin
