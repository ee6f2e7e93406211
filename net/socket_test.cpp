/*
 * Exercises the sockets over real loopback connections and a socket file in a temporary folder.
 * Listeners take port 0 and the tests dial localPort, so no fixed port is needed. Where both ends
 * must act at once, a jthread plays the server or calls shutdown later; it is declared after the
 * listener and context it refers to, so it is joined before they go away. Deadlines on the
 * contexts keep a broken wait from hanging the run.
 */
#include "net/socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/temp_folder.h"

using namespace tarvolin;
using namespace std::chrono_literals;

namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result; a failed listen is
// recorded and gives null.
std::unique_ptr<socketListener> mustListen(const std::string& ip = "127.0.0.1") {
  auto l = listenTcp(ip, 0);
  EXPECT_TRUE(l.has_value()) << l.error().message;
  return l ? std::move(*l) : nullptr;
}

// A private 0700 folder for socket files, removed at the end.
struct privateFolder {
  // Declared before path, whose initialiser reads it; members are initialised in order of
  // declaration.
  tarvolin::testing::tempFolder dir{"tarvolin-net-"};
  std::string path = dir.path();
};

}  // namespace

TEST(Tcp, DialAcceptEchoBothWays) {
  // A numeric address, a name, and IPv6 where this machine has a loopback for it.
  struct dialCase {
    const char* listenIp;
    const char* dialHost;
  };
  // "localhost" may resolve to ::1 first. Nothing listens there in that case, so dialTcp has to go
  // on to 127.0.0.1.
  for (const auto& c :
       {dialCase{"127.0.0.1", "127.0.0.1"}, dialCase{"127.0.0.1", "localhost"}, dialCase{"::1", "::1"}}) {
    SCOPED_TRACE(c.dialHost);
    auto l = listenTcp(c.listenIp, 0);
    // GTEST_SKIP leaves the whole test, so the IPv6 case comes last, after the IPv4 ones have run.
    if (!l && std::string(c.listenIp) == "::1") GTEST_SKIP() << "no IPv6 loopback: " << l.error().message;
    ASSERT_TRUE(l.has_value()) << l.error().message;
    auto& listener = **l;
    ASSERT_NE(listener.localPort(), 0);
    context ctx = context().child(10s);
    std::jthread server([&] {
      auto s = listener.accept(ctx);
      ASSERT_TRUE(s.has_value()) << s.error().message;
      auto peer = (*s)->peerAddress();
      ASSERT_TRUE(peer.has_value());
      // A loopback client connects from the address it dials, so the peer has the listener's
      // address.
      EXPECT_EQ(peer->ip, c.listenIp);
      // Returns only when the client has closed its write side, hence the closeWrite below;
      // without it both ends would wait for the deadline.
      auto data = readAll(**s, ctx, 1000);
      ASSERT_TRUE(data.has_value()) << data.error().message;
      EXPECT_TRUE((*s)->writeAll(ctx, "echo:" + *data));
    });
    auto conn = dialTcp(ctx, c.dialHost, listener.localPort());
    ASSERT_TRUE(conn.has_value()) << conn.error().message;
    auto local = (*conn)->localAddress();
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->ipv6, std::string(c.listenIp) == "::1");
    ASSERT_TRUE((*conn)->writeAll(ctx, "ping"));
    ASSERT_TRUE((*conn)->closeWrite());  // the server reads to the end, then answers
    auto reply = readAll(**conn, ctx, 1000);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(*reply, "echo:ping");
  }
}

TEST(Tcp, DialToClosedPortIsRefused) {
  // The system picked this port a moment ago, so it is very likely still free once the listener is
  // gone.
  uint16_t port;
  {
    auto l = mustListen();
    port = l->localPort();
  }  // closed again: nothing listens there now
  auto conn = dialTcp(context().child(5s), "127.0.0.1", port);
  ASSERT_FALSE(conn.has_value());
  EXPECT_TRUE(conn.error().wrapsCondition(std::errc::connection_refused)) << conn.error().message;
  // The message has to name the address that was tried, not just the cause.
  EXPECT_NE(conn.error().message.find("127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(Tcp, StoppedContextDialsNothing) {
  auto l = mustListen();
  context stopped;
  stopped.cancel();
  // A name is not even looked up, so no query leaves the machine.
  for (const char* host : {"127.0.0.1", "localhost", "name.invalid"}) {
    SCOPED_TRACE(host);
    auto conn = dialTcp(stopped, host, l->localPort());
    ASSERT_FALSE(conn.has_value());
    // dialTcp wraps the context's error with the address, so the kind is looked for down the
    // chain. accept returns it bare, and its kind is compared directly.
    EXPECT_TRUE(conn.error().wrapsKind(errorKind::cancelled)) << conn.error().message;
  }
  // Nothing is waiting in the backlog, which shows that none of the dials above reached the
  // listener.
  auto none = l->accept(context().child(20ms));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, errorKind::timeout);
}

TEST(Tcp, AcceptEndsOnShutdownAndDeadline) {
  auto l = mustListen();
  std::jthread t([&] {
    std::this_thread::sleep_for(30ms);
    l->shutdown();
  });
  // This context has no deadline, so only the shutdown from the other thread can end the wait.
  auto s = l->accept(context());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, errorKind::cancelled);

  auto l2 = mustListen();
  auto s2 = l2->accept(context().child(40ms));
  ASSERT_FALSE(s2.has_value());
  EXPECT_EQ(s2.error().kind, errorKind::timeout);
}

TEST(Tcp, ShutdownWakesReaderAndPeerSeesEnd) {
  auto l = mustListen();
  context ctx = context().child(10s);
  // One thread can dial first and accept afterwards, because the kernel completes the connection
  // in the listener's backlog.
  auto conn = dialTcp(ctx, "127.0.0.1", l->localPort());
  ASSERT_TRUE(conn.has_value());
  auto server = l->accept(ctx);
  ASSERT_TRUE(server.has_value());
  std::jthread t([&] {
    std::this_thread::sleep_for(30ms);
    (*conn)->shutdown();
  });
  char buf[8];
  auto r = (*conn)->readSome(ctx, std::span(buf));
  ASSERT_FALSE(r.has_value());
  // The side that called shutdown sees cancelled although its socket reads as ended; the peer sees
  // an ordinary end of input.
  EXPECT_EQ(r.error().kind, errorKind::cancelled);
  auto peer = (*server)->readSome(ctx, std::span(buf));
  ASSERT_FALSE(peer.has_value());
  EXPECT_EQ(peer.error().kind, errorKind::endOfInput);
}

TEST(Tcp, JoinHostPort) {
  EXPECT_EQ(joinHostPort("example.com", 21), "example.com:21");
  EXPECT_EQ(joinHostPort("::1", 990), "[::1]:990");
  // The brackets come from the colon in the address, not from the ipv6 flag.
  EXPECT_EQ((socketAddress{"fe80::1", 2121, true}).text(), "[fe80::1]:2121");
}

TEST(Unix, ListenIsPrivateAndCarriesBytes) {
  privateFolder dir;
  ASSERT_FALSE(dir.path.empty());
  std::string path = dir.path + "/ap-test";
  auto l = listenUnix(path);
  ASSERT_TRUE(l.has_value()) << l.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  context ctx = context().child(10s);
  std::jthread server([&] {
    auto s = (*l)->accept(ctx);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    bufferedReader r(**s);
    auto line = r.readLine(ctx, 256);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE((*s)->writeAll(ctx, "secret for " + *line));
  });
  auto c = dialUnix(ctx, path);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  ASSERT_TRUE((*c)->writeAll(ctx, "token\n"));
  // Ends when the server's lambda returns and destroys its stream, which closes the connection.
  auto reply = readAll(**c, ctx, 100);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "secret for token");
  // close must not run while accept is in progress, so the server thread is joined first.
  server.join();
  (*l)->close();
  EXPECT_FALSE(std::filesystem::exists(path));
  auto gone = dialUnix(ctx, path);
  EXPECT_FALSE(gone.has_value());
}

TEST(Unix, OverlongPathIsRefused) {
  // The path has 5 + 200 = 205 bytes and is refused before a socket is created, so no file is left
  // behind.
  auto l = listenUnix("/tmp/" + std::string(200, 'a'));
  ASSERT_FALSE(l.has_value());
  EXPECT_TRUE(l.error().wrapsCondition(std::errc::filename_too_long));
}
