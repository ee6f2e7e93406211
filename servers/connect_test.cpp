// The FTP side of a tab against a scripted stand-in server on 127.0.0.1 that
// can answer NOOP with 421 and drop the control connection on a listing,
// which real servers here do not do on demand.
#include "servers/connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "ftp/folders.h"
#include "net/socket.h"

namespace tarvolin {
namespace {

// Serves one connection after another; counts what it saw over all of them.
class droppingFtp {
 public:
  // The test thread sets and reads these while the server thread is answering, so they are atomic.
  // A tab has already signed in once by the time a test changes them.
  std::atomic<bool> noop421{false};
  std::atomic<int> dropListings{0};  // MLSD commands answered by hanging up
  std::atomic<int> signIns{0};
  std::atomic<int> listings{0};

  droppingFtp() {
    // Port 0 lets the system pick a free port, which port() then reports, so tests running side by
    // side do not collide.
    auto l = listenTcp("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    // Started in the body, once listener_ is set, because the thread uses it at once. serve runs
    // inline, so a client that signs in again is served after its previous connection has ended.
    thread_ = std::jthread([this](std::stop_token st) {
      context ctx(st);
      for (;;) {
        auto conn = listener_->accept(ctx);
        if (!conn) return;
        serve(ctx, **conn);
      }
    });
  }
  // The join happens in the jthread destructor, not here. thread_ is declared after listener_ and
  // so is destroyed first, which keeps the listener alive until the accept loop has returned.
  ~droppingFtp() {
    listener_->shutdown();
    thread_.request_stop();
  }
  std::uint16_t port() const { return listener_->localPort(); }

 private:
  // Answers one command line at a time until a read or write fails or a listing is dropped. `data`
  // outlives a single command because EPSV opens it and a later MLSD accepts on it.
  void serve(const context& ctx, socketStream& conn) {
    bufferedReader reader(conn);
    if (!conn.writeAll(ctx, "220 Ready\r\n")) return;
    std::unique_ptr<socketListener> data;
    for (;;) {
      auto line = reader.readLine(ctx, 4096);
      if (!line) return;
      // Without a space, find gives npos and the whole line is the verb: "PASS secret" gives
      // "PASS", "NOOP" stays "NOOP".
      const std::string verb = line->substr(0, line->find(' '));
      std::string out;
      if (verb == "USER") {
        out = "331 Password\r\n";
      } else if (verb == "PASS") {
        ++signIns;
        out = "230 In\r\n";
      } else if (verb == "NOOP") {
        // The socket stays open after the 421, so the client has to act on the reply code itself
        // and cannot rely on seeing a hang-up.
        out = noop421 ? "421 Timed out\r\n" : "200 Ok\r\n";
      } else if (verb == "PWD") {
        out = "257 \"/home\"\r\n";
      } else if (verb == "CWD") {
        out = "250 Ok\r\n";
      } else if (verb == "TYPE") {
        out = "200 Binary\r\n";
      } else if (verb == "FEAT") {
        out = "211-Features\r\n MLST type*;size*;\r\n211 End\r\n";
      } else if (verb == "EPSV") {
        // A new listener on a free port for the coming transfer; with port 50123 the reply reads
        // "229 Extended (|||50123|)".
        data = std::move(*listenTcp("127.0.0.1", 0));
        out = "229 Extended (|||" + std::to_string(data->localPort()) + "|)\r\n";
      } else if (verb == "MLSD") {
        // Counted before the drop below, so a listing answered by hanging up is in the total too.
        ++listings;
        if (dropListings > 0) {
          --dropListings;
          conn.shutdown();
          return;
        }
        if (!conn.writeAll(ctx, "150 Here\r\n") || !data) return;
        if (auto d = data->accept(ctx.child(std::chrono::seconds(5)))) {
          (void)(*d)->writeAll(ctx, "type=file;size=1; a.txt\r\n");
          (*d)->close();
        }
        // Used up by one transfer: another MLSD needs its own EPSV first, or the connection ends
        // after the 150.
        data.reset();
        out = "226 Done\r\n";
      } else {
        out = "502 Not here\r\n";
      }
      if (!conn.writeAll(ctx, out)) return;
    }
  }

  std::unique_ptr<socketListener> listener_;
  std::jthread thread_;
};

// A signed-in FTP tab registered as "c-1". The member order matters: env is built on conns, and
// server, declared first, is destroyed last, after conns has let go of its client connection.
struct tab {
  droppingFtp server;
  remoteConns conns;
  connectEnv env{conns, "/nonexistent", nullptr, {}, {}, {}, {}, std::nullopt};
  sharedMutex connectionLock;
  profile account;

  // Signs in before a test changes the server's switches, so this first sign-in succeeds normally
  // and signIns starts at 1 in the tests below.
  tab() {
    account.protocol = "ftp";
    account.host = "127.0.0.1";
    account.port = server.port();
    account.user = "someone";
    auto c = std::make_shared<remoteConn>();
    c->account = account;
    c->password = "secret";
    auto trouble = reconnectFTP(context(), env, *c, account);
    EXPECT_FALSE(trouble.has_value()) << trouble->code << " " << trouble->stage;
    conns.storeConn("c-1", c);
  }
};

TEST(FtpTabs, NoopAnsweredWith421SignsInAgain) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "NOOP 421" : "NOOP 200");
    tab t;
    t.server.noop421 = drop;
    auto c = readyFTP(context(), t.env, "c-1", t.account);
    ASSERT_TRUE(c.has_value()) << c.error().code;
    ASSERT_TRUE((*c)->client);
    EXPECT_FALSE((*c)->client->closed());
    // One sign-in comes from the tab constructor. A 200 keeps that connection; a 421 adds a second
    // sign-in.
    EXPECT_EQ(t.server.signIns.load(), drop ? 2 : 1);
  }
}

TEST(FtpTabs, ListingBrokenMidWayIsRetriedOnce) {
  struct row {
    int drops;
    std::string_view code;  // "" for a listing
    int listings, signIns;
  };
  // With one drop, the first MLSD is cut, the tab signs in again and the second MLSD succeeds: 2
  // listings, 2 sign-ins. With two drops the retry is cut as well and the error is returned, so
  // the counts stay at 2 and no third attempt is made.
  for (const row& r : {row{1, "", 2, 2}, row{2, codes::ftpConnection, 2, 2}}) {
    SCOPED_TRACE(r.drops);
    tab t;
    t.server.dropListings = r.drops;
    auto l = ftpRemote(t.env, t.connectionLock, std::stop_token(), "c-1", t.account, "");
    if (r.code.empty()) {
      ASSERT_TRUE(l.has_value()) << l.error().code;
      ASSERT_EQ(l->entries->size(), 1u);
      EXPECT_EQ(l->entries->at(0).name, "a.txt");
    } else {
      ASSERT_FALSE(l.has_value());
      EXPECT_EQ(l.error().code, r.code);
      // The listing's command goes out before its data channel is dialled, so
      // a server that hangs up on it is met either way.
      const std::string& stage = l.error().stage;
      EXPECT_TRUE(stage == "List server folder" || stage == "Open passive file channel") << stage;
    }
    EXPECT_EQ(t.server.listings.load(), r.listings);
    EXPECT_EQ(t.server.signIns.load(), r.signIns);
  }
}

TEST(FtpTabs, ProfileOfAnotherSessionNeedsANewConnect) {
  tab t;
  // Each change is applied to a fresh copy of the account, so a row differs from the registered
  // session in one field.
  for (const auto& change : std::vector<std::function<void(profile&)>>{
           [](profile& p) { p.user = "other"; },
           [](profile& p) { p.protocol = "ftps"; },
       }) {
    profile other = t.account;
    change(other);
    auto l = ftpRemote(t.env, t.connectionLock, std::stop_token(), "c-1", other, "");
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().code, codes::passwordRequired);
    auto r = readyFTP(context(), t.env, "c-1", other);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, codes::passwordRequired);
  }
  // Still the constructor's sign-in: all four refusals came without sending a password to the
  // server.
  EXPECT_EQ(t.server.signIns.load(), 1);
}

// An SFTP password reaches ssh through the askpass channel, so that channel's
// bound decides whether it can be used, whatever the FTP bound is. A password
// that passes goes on to the host-key scan (here a missing ssh-keyscan).
TEST(SftpConnect, PasswordIsBoundByTheAskpassChannel) {
  struct row {
    const char* name;
    std::size_t sftpBound, ftpBound;
    std::string password;
    std::string_view code;
  };
  // "ninechars" is 9 bytes: over a bound of 8, but allowed by 4096 even when the FTP bound is 4.
  // The password with the line break is 10 bytes and within both bounds, so the break alone gets
  // it rejected.
  const row rows[] = {
      {"over the SFTP bound", 8, 4096, "ninechars", codes::loginRejected},
      {"over the FTP bound only", 4096, 4, "ninechars", codes::sshMissing},
      {"line break", 4096, 4096, "nine\nchars", codes::loginRejected},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    remoteConns conns;
    sftp::sshSetup ssh;
    ssh.data = "/nonexistent";
    // A program that does not exist makes reaching the scan visible as sshMissing, without needing
    // an SSH server.
    ssh.keyscanProgram = "/nonexistent/ssh-keyscan";
    ssh.lim.maxSecret = r.sftpBound;
    connectEnv env{conns, "/nonexistent", nullptr, {}, {}, {}, {}, ssh};
    env.ftp.passwordBytes = r.ftpBound;
    profile p;
    p.protocol = "sftp";
    p.host = "127.0.0.1";
    p.port = 22;
    p.user = "someone";
    auto answer = connectServer(env, std::stop_token(), "c-1", "", p, r.password, "");
    ASSERT_TRUE(answer.failure.has_value());
    EXPECT_EQ(answer.failure->code, r.code);
    EXPECT_FALSE(conns.conn("c-1")) << "a refused connect registers no connection";
  }
}

}  // namespace
}  // namespace tarvolin
