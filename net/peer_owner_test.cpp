/*
 * Checks which uid is reported as the owner of a loopback connection's far end, first over real
 * TCP connections and then over a fixed table text. The live tests connect within this process, or
 * from a child under another account, and ask both sources by name, so each has to give the right
 * answer itself. A peer that closed, or a row that does not match, must give no owner at all. The
 * table test opens no sockets and hands its text straight to the parser.
 */
#include "net/peer_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/foreign_client.h"

using namespace tarvolin;
using namespace std::chrono_literals;

namespace {

struct connected {
  std::unique_ptr<socketListener> listener;
  std::unique_ptr<socketStream> dialed;
  std::unique_ptr<socketStream> accepted;
};

// One thread can dial before it accepts because the kernel completes the handshake for a listening
// socket. Port 0 lets the kernel pick a free port, which localPort then supplies. A failed step
// returns early with the remaining members null, so callers must check `accepted` and `dialed`
// before use.
connected connectHere() {
  connected c;
  auto l = listenTcp("127.0.0.1", 0);
  EXPECT_TRUE(l.has_value());
  if (!l) return c;
  c.listener = std::move(*l);
  const context ctx = context().child(10s);
  auto d = dialTcp(ctx, "127.0.0.1", c.listener->localPort());
  EXPECT_TRUE(d.has_value());
  if (!d) return c;
  c.dialed = std::move(*d);
  auto a = c.listener->accept(ctx);
  EXPECT_TRUE(a.has_value());
  if (a) c.accepted = std::move(*a);
  return c;
}

const peerOwnerSource bothSources[] = {peerOwnerSource::socketDiag, peerOwnerSource::socketTables};

}  // namespace

TEST(PeerOwner, ALoopbackPeerOfThisProcessIsThisUser) {
  auto c = connectHere();
  ASSERT_TRUE(c.accepted && c.dialed);
  for (const auto* end : {c.accepted.get(), c.dialed.get()}) {
    auto owner = loopbackPeerOwner(*end);
    ASSERT_TRUE(owner.has_value()) << owner.error().message;
    EXPECT_EQ(*owner, ::geteuid());
    for (auto source : bothSources) {
      auto one = loopbackPeerOwner(*end, source);
      ASSERT_TRUE(one.has_value()) << one.error().message;
      EXPECT_EQ(*one, ::geteuid());
    }
  }
}

// A closed peer's remains report uid 0 in both sources; on a root engine that
// would read as its own user.
TEST(PeerOwner, APeerThatClosedHasNoOwner) {
  auto c = connectHere();
  ASSERT_TRUE(c.accepted && c.dialed);
  c.dialed->close();
  for (auto source : bothSources) {
    auto owner = loopbackPeerOwner(*c.accepted, source);
    EXPECT_FALSE(owner.has_value()) << "uid " << (owner ? *owner : 0);
  }
  EXPECT_FALSE(loopbackPeerOwner(*c.accepted).has_value());
}

TEST(PeerOwner, APeerOfAnotherAccountIsThatAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  auto l = listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  tarvolin::testing::foreignClient child((*l)->localPort());
  ASSERT_TRUE(child.started());
  auto a = (*l)->accept(context().child(20s));
  ASSERT_TRUE(a.has_value());
  // This test runs as uid 0, so an answer taken from our own end would show 0 instead of the
  // child's uid.
  for (auto source : bothSources) {
    auto owner = loopbackPeerOwner(**a, source);
    ASSERT_TRUE(owner.has_value()) << owner.error().message;
    EXPECT_EQ(*owner, child.uid());
  }
  (*a)->close();  // the child ends once the connection does
  EXPECT_EQ(child.finish(), 0);
}

TEST(PeerOwner, TableRowsHeldByAProcessMatchTheirFourAddresses) {
  // 127.0.0.1:40000 -> 127.0.0.1:2121 as /proc/net/tcp writes it, a closed
  // connection's remains on another port, and an IPv4-mapped row of tcp6.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:9C40 0100007F:0849 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
      "   1: 0100007F:9C41 0100007F:0849 06 00000000:00000000 03:00000AB3 00000000     0        0 0 3 0\n"
      "   2: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:0849 01 "
      "00000000:00000000 00:00000000 00000000  1001        0 4343 1 0\n";
  const socketAddress server{"127.0.0.1", 2121};
  struct row {
    std::uint16_t port;
    std::optional<uid_t> owner;
  };
  // Port 40000 is 9C40 in hex and matches row 0, giving uid 1000. Port 40001 matches row 1, whose
  // inode 0 means no process holds it. Port 40002 must match the IPv4-mapped row, and 40003 has no
  // row.
  for (const auto& r :
       {row{40000, 1000}, row{40001, std::nullopt}, row{40002, 1001}, row{40003, std::nullopt}}) {
    SCOPED_TRACE(r.port);
    EXPECT_EQ(ownerInSocketTable(table, socketAddress{"127.0.0.1", r.port}, server), r.owner);
  }
  // The remote end must match too.
  EXPECT_EQ(ownerInSocketTable(table, socketAddress{"127.0.0.1", 40000}, socketAddress{"127.0.0.1", 2122}),
            std::nullopt);
  EXPECT_EQ(ownerInSocketTable("garbage\n\n   0: x y\n", socketAddress{"127.0.0.1", 40000}, server),
            std::nullopt);
}
