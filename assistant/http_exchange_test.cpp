/*
 * Checks the exchange against a scripted peer, from the bytes of a reply to the parsed result, and
 * the bytes built for a request. exchangeWith joins two pipes into one connection, lets a thread
 * play the peer, and returns both the result and what the peer was sent. The tables cover the
 * three ways a body can end, then broken replies and ones over small caps.
 */
#include "assistant/http_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tarvolin {
namespace {

// One exchange with a peer that answers `raw` and closes; gives the result and
// what the peer was sent.
std::pair<result<httpReplyMessage>, std::string> exchangeWith(const std::string& raw,
                                                              const httpReplyLimits& limits = {}) {
  auto toPeer = makePipe();
  auto fromPeer = makePipe();
  EXPECT_TRUE(toPeer && fromPeer);
  std::string sent;
  // The peer writes from its own thread, so the reply can be written while the exchange is reading
  // it. It then closes its end, which is what finishes a body without a length and exposes one cut
  // short.
  std::jthread peer([&] {
    (void)fromPeer->writer->writeAll(context(), raw);
    fromPeer->writer->close();
  });
  pairStream conn(std::move(fromPeer->reader), std::move(toPeer->writer));
  // The deadline makes an exchange that hangs fail after 30 seconds instead of blocking the test
  // run.
  auto got = httpExchange(context().child(std::chrono::seconds(30)), conn, "GET / HTTP/1.1\r\n\r\n", limits);
  // The connection is closed before readAll below, which needs the end of the request pipe to
  // finish.
  conn.close();
  peer.join();
  auto request = readAll(*toPeer->reader, context(), 1024);
  if (request) sent = *request;
  return {std::move(got), sent};
}

TEST(httpExchange, readsRepliesByLengthChunksOrClose) {
  struct replyCase {
    const char* what;
    std::string raw;
    unsigned status;
    std::string body;
  };
  const replyCase cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", 200, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200, "abcde"},
      {"to the close", "HTTP/1.1 500 Broken\r\nContent-Type: text/plain\r\n\r\nno length", 500, "no length"},
      {"a redirect is a reply",
       "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n", 302, ""},
  };
  for (const auto& c : cases) {
    auto [got, sent] = exchangeWith(c.raw);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(got->status, c.status) << c.what;
    EXPECT_EQ(got->body, c.body) << c.what;
    EXPECT_EQ(sent, "GET / HTTP/1.1\r\n\r\n") << c.what;
  }
  // The odd case in the field name shows that neither the peer's spelling nor the caller's matters
  // to the lookup.
  auto [typed, sent] =
      exchangeWith("HTTP/1.1 200 OK\r\ncontent-TYPE: text/event-stream\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->header("Content-Type"), "text/event-stream");
  EXPECT_EQ(typed->header("Retry-After"), "");
}

TEST(httpExchange, refusesBrokenAndOversizedReplies) {
  httpReplyLimits small;
  small.headerBytes = 256;
  small.bodyBytes = 10;
  struct refusedCase {
    const char* what;
    std::string raw;
    bool tooLong;
  };
  // The bodies marked too long come to 11 bytes against a cap of 10; the chunked one gets there as
  // 6 + 5. The padded header passes 256 through its 300 bytes of filler alone.
  const refusedCase cases[] = {
      {"a body one byte over", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n01234567890", true},
      {"a chunked body over",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n67890\r\n0\r\n\r\n", true},
      {"a body over, to the close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(11, 'x'), true},
      {"a header over",
       "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(300, 'p') + "\r\nContent-Length: 0\r\n\r\n", true},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    auto [got, sent] = exchangeWith(c.raw, small);
    ASSERT_FALSE(got) << c.what;
    // Both answers matter: a broken or shortened reply must not be taken for one that is merely
    // too long.
    EXPECT_EQ(isTooLong(got.error()), c.tooLong) << c.what << ": " << got.error().message;
  }
  // Exactly at the caps.
  auto [fits, sent] = exchangeWith("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", small);
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->body, "0123456789");
}

TEST(httpExchange, requestsCarryTheirLengthAndClose) {
  EXPECT_EQ(httpRequestBytes({"GET", "/api/tags", "127.0.0.1:11434", {}, {}}),
            "GET /api/tags HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nConnection: close\r\n\r\n");
  // The caller's fields come after Host and before the length, which is 2 for the two bytes of
  // "{}".
  EXPECT_EQ(httpRequestBytes(
                {"POST", "/x", "h:1", {{"Content-Type", "application/json"}}, serviceBody::maskedJson("{}")}),
            "POST /x HTTP/1.1\r\nHost: h:1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}");
}

}  // namespace
}  // namespace tarvolin
