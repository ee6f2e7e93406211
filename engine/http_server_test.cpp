/*
 * Runs a real server on a loopback port picked by the system and talks to it in raw HTTP text, so
 * malformed, pipelined and abandoned requests can be sent byte for byte. A `running` holds the
 * server and the thread that serves it, and a `client` is one connection that sends text and reads
 * back answers or the close. Handlers run on the server's threads and report to the test through
 * latches, atomics or data under a mutex. Such locals are declared before the server, whose end
 * joins the handler threads, so no handler outlives what it captured by reference.
 */
#include "engine/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <latch>
#include <set>
#include <thread>

#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// The server running on its own thread for one test.
struct running {
  // Declared before `thread`, which uses it, so it is destroyed after the thread.
  std::unique_ptr<httpServer> server;
  std::jthread thread;
  std::atomic<bool> served{false};

  // The listener is open before the thread starts, so `port` works and a client can connect as
  // soon as the constructor returns. The thread keeps `this`, so the object has to stay where it
  // was built. A failed `listen` throws, which fails the test.
  running(httpHandler h, httpLimits limits = {}, httpLog log = {}) {
    auto s = httpServer::listen(limits);
    if (!s) throw std::runtime_error(s.error().message);
    server = std::move(*s);
    thread = std::jthread([this, h = std::move(h), log = std::move(log)] {
      served = server->serve(h, {{"X-Every", "yes"}}, log).has_value();
    });
  }
  // `serve` returns only after `shutdown`, so a join placed first would wait forever.
  ~running() {
    server->shutdown(1000ms);
    thread.join();
  }
  unsigned short port() const { return static_cast<unsigned short>(std::stoi(server->address().substr(10))); }
};

// A raw connection to the server.
struct client {
  // The stream refers to this context, so it has to be declared first and destroyed last.
  asio::io_context io;
  beast::tcp_stream stream{io};
  // Holds bytes that came in behind the answer just read. With pipelined requests the next answer
  // may already be here, so reads of HTTP messages on this connection must share it.
  beast::flat_buffer buffer;
  explicit client(unsigned short port) {
    stream.expires_after(10s);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    // Blocking reads ignore the stream's expiry; bound them on the socket.
    struct timeval limit {
      10, 0
    };
    ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(const std::string& raw) {
    stream.expires_after(10s);
    asio::write(stream, asio::buffer(raw));
  }
  // The next answer, or nothing when the server closed the connection first.
  std::optional<http::response<http::string_body>> answer() {
    http::response<http::string_body> res;
    beast::error_code ec;
    stream.expires_after(10s);
    // A read that fails or cannot be parsed as a response also ends as nothing, not only a close.
    http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return res;
  }
  // True when the server closes the connection without answering.
  bool closedByServer() {
    char c;
    beast::error_code ec;
    stream.expires_after(10s);
    // Reads from the socket and not from `buffer`, so earlier answers must have been taken first.
    // One byte of an answer makes n 1 and the result false. A reset counts as a close, since a
    // system may send one when a socket is closed with input still unread.
    auto n = stream.read_some(asio::buffer(&c, 1), ec);
    return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
  }
};

httpAnswer ok(std::string body) {
  httpAnswer a;
  a.headers = {{"Content-Type", "text/plain"}};
  a.body = std::move(body);
  return a;
}

TEST(HttpServer, AbandonedCallStopsItsHandler) {
  // Without a body, and with a small body that came with its header, which
  // the handler takes without the socket thread reading it for it.
  for (const std::string request : {"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n",
                                    "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwait"}) {
    std::mutex m;
    std::condition_variable_any cv;
    bool started = false;
    std::atomic<int> outcome{0};  // 1 stopped, 2 ran out of patience
    running srv([&](const httpHeader&, httpBody& b, std::stop_token st) {
      (void)b.read(16);
      {
        std::lock_guard l(m);
        started = true;
      }
      cv.notify_all();
      // The predicate is always false, so only the stop token or the 10 seconds end this wait, and
      // the `notify_all` above cannot. The wait releases `m`, which lets the test thread see
      // `started`.
      std::unique_lock l(m);
      cv.wait_for(l, st, 10s, [] { return false; });
      outcome = st.stop_requested() ? 1 : 2;
      return ok("late");
    });
    {
      // The connection may close only once the handler is known to run; closed earlier, the
      // request might never reach it. `started` is checked under the mutex, so a notification sent
      // before the wait began is not lost.
      client c(srv.port());
      c.send(request);
      std::unique_lock l(m);
      ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return started; }));
    }  // the page goes away
    // Polls for up to 1000 times 10 ms. An outcome still 0 afterwards fails the check just as 2
    // does.
    for (int i = 0; i < 1000 && outcome == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(outcome, 1) << request;
  }
}

// A page calls many times a second; a thread started for each call would cost
// more than most calls. A thread that served one call takes the next, and the
// stop of a call it ran before never reaches a later one.
TEST(HttpServer, ThreadsServeCallAfterCallEachWithItsOwnStop) {
  std::mutex m;
  std::set<pid_t> threads;
  std::vector<bool> stoppedOnArrival;
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  running srv([&](const httpHeader& h, httpBody&, std::stop_token st) {
    {
      std::lock_guard l(m);
      threads.insert(static_cast<pid_t>(::gettid()));
      stoppedOnArrival.push_back(st.stop_requested());
    }
    if (h.target() == "/hold") {
      holding = true;
      // Nobody notifies this local variable, so the wait ends by stop or timeout, and `released`
      // stays false after a timeout. `m` is free during the wait.
      std::condition_variable_any cv;
      std::unique_lock l(m);
      cv.wait_for(l, st, 10s, [] { return false; });
      released = st.stop_requested();
    }
    return ok("done");
  });
  {
    client c(srv.port());
    c.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(testing::eventually([&] { return holding.load(); }));
  }  // abandoned: its handler is stopped, and its thread is free for the next call
  // The quick calls start only after the held call was stopped, so a stop that leaked into a
  // reused thread would show up in `stoppedOnArrival`.
  ASSERT_TRUE(testing::eventually([&] { return released.load(); }));
  constexpr int calls = 20;
  client c(srv.port());
  for (int i = 0; i < calls; ++i) {
    std::this_thread::sleep_for(20ms);  // time for the last call's thread to wait for the next
    c.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
    auto res = c.answer();
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body(), "done");
  }
  std::lock_guard l(m);
  // The 21 calls, /hold included, must have run on at most 19 threads, which is impossible without
  // reuse. The loose bound lets a slow machine start a new thread now and then.
  EXPECT_LT(threads.size(), static_cast<std::size_t>(calls));
  ASSERT_EQ(stoppedOnArrival.size(), static_cast<std::size_t>(calls + 1));
  for (std::size_t i = 0; i < stoppedOnArrival.size(); ++i) EXPECT_FALSE(stoppedOnArrival[i]) << i;
}

TEST(HttpServer, RequestsRunSideBySide) {
  // Counts one arrival per handler, so this test may send exactly two requests: a third would take
  // the latch below zero.
  std::latch both(2);
  std::atomic<int> met{0};
  running srv([&](const httpHeader&, httpBody&, std::stop_token) {
    both.count_down();
    // Each handler waits for the other; one at a time would never meet.
    for (int i = 0; i < 1000 && !both.try_wait(); ++i) std::this_thread::sleep_for(5ms);
    // Were requests run one after the other, the first handler would give up after about 5 seconds
    // without counting, and the second would then find the latch open. `met` would be 1, which is
    // why the test asks for 2.
    if (both.try_wait()) ++met;
    return ok("met");
  });
  std::jthread first([&] {
    client c(srv.port());
    c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    c.answer();
  });
  client c(srv.port());
  c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = c.answer();
  // Once this thread has ended, its handler has answered and its increment of `met` is done.
  first.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(met, 2);
}

TEST(HttpServer, SlowHeadersAndIdleConnectionsAreClosed) {
  httpLimits limits;
  limits.headerRead = 100ms;
  limits.idleConnection = 100ms;
  running srv([](const httpHeader&, httpBody&, std::stop_token) { return ok("hi"); }, limits);
  {
    client c(srv.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n");  // never ends its headers
    // Also shows that no refusal is sent: a single byte of an answer would make this false.
    EXPECT_TRUE(c.closedByServer());
  }
  {
    client c(srv.port());
    EXPECT_TRUE(c.closedByServer());  // never sends anything
  }
  {
    client c(srv.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    auto res = c.answer();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body(), "hi");
    EXPECT_TRUE(c.closedByServer());  // kept alive, then idle too long
  }
}

TEST(HttpServer, KeepAliveAndPipelinedRequests) {
  std::atomic<int> calls{0};
  running srv([&](const httpHeader& h, httpBody& b, std::stop_token) {
    ++calls;
    auto body = b.read(100);
    return ok(std::string(h.target()) + ":" + (body ? *body : "error"));
  });
  client c(srv.port());
  // Both requests go out in one write with nothing between "abc" and "GET /two". The server has to
  // end the first body after 3 bytes and keep the rest as the start of the next request.
  c.send("POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /two HTTP/1.1\r\nHost: x\r\n\r\n");
  auto one = c.answer();
  auto two = c.answer();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body(), "/one:abc");
  // Reading the body of a request without one gives an empty string, not an error.
  EXPECT_EQ(two->body(), "/two:");
  EXPECT_EQ((*one)["X-Every"], "yes");
  c.send("GET /three HTTP/1.1\r\nHost: x\r\n\r\n");
  auto three = c.answer();
  ASSERT_TRUE(three);
  EXPECT_EQ(three->body(), "/three:");
  EXPECT_EQ(calls, 3);
}

TEST(HttpServer, BodiesWithinAndBeyondTheLimit) {
  running srv([](const httpHeader&, httpBody& b, std::stop_token) {
    auto body = b.read(10);
    return ok(body ? "got " + *body : bodyTooLarge(body.error()) ? "too large" : "refused");
  });
  struct row {
    const char* name;
    std::string request;
    std::string answer;
  };
  // The limit is 10 bytes and applies to the decoded body as a whole: in "chunked beyond" each
  // chunk of 6 would fit, but 6 + 6 = 12 does not. A malformed chunk size must give an error that
  // `bodyTooLarge` tells apart from an exceeded limit.
  const row rows[] = {
      {"exactly the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789",
       "got 0123456789"},
      {"one byte more", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n01234567890", "too large"},
      {"chunked within",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "got abc"},
      {"chunked beyond",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n",
       "too large"},
      {"chunked and malformed",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", "refused"},
      {"no body", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", "got "},
  };
  for (const auto& r : rows) {
    // A connection per row, since a body that was refused halfway leaves no clear start for a next
    // request.
    client c(srv.port());
    c.send(r.request);
    auto res = c.answer();
    ASSERT_TRUE(res) << r.name;
    EXPECT_EQ(res->body(), r.answer) << r.name;
  }
  // A client that waits for permission before sending its body.
  client c(srv.port());
  c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer has no body and comes before the real one. It is read through the client's
  // own buffer so that no byte of the final answer gets lost.
  http::response<http::empty_body> cont;
  http::read(c.stream, c.buffer, cont);
  EXPECT_EQ(cont.result_int(), 100u);
  c.send("wxyz");
  auto res = c.answer();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "got wxyz");
}

TEST(HttpServer, UnreadBodyEndsTheConnection) {
  running srv([](const httpHeader&, httpBody&, std::stop_token) { return ok("no"); });
  client c(srv.port());
  // The handler never reads the body, whose 5 bytes are exactly "GET /". On a connection kept open
  // they could be taken for the start of another request, so the server has to announce the close
  // and carry it out.
  c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nGET /");
  auto res = c.answer();
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(c.closedByServer());
}

TEST(HttpServer, MalformedRequestsGetPlainRefusals) {
  httpLimits limits;
  limits.headerBytes = 200;
  // A handler's answer would carry status 200, so the expected 400 and 431 also show that the
  // handler did not run.
  running srv([](const httpHeader&, httpBody&, std::stop_token) { return ok("never"); }, limits);
  struct row {
    std::string request;
    unsigned status;
  };
  const row rows[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& r : rows) {
    client c(srv.port());
    c.send(r.request);
    auto res = c.answer();
    ASSERT_TRUE(res) << r.request;
    EXPECT_EQ(res->result_int(), r.status);
    EXPECT_EQ((*res)["X-Every"], "yes");
    EXPECT_FALSE(res->keep_alive());
  }
}

TEST(HttpServer, AFullServerClosesIdleStrangersFirst) {
  httpLimits limits;
  limits.maxConnections = 3;
  running srv(
      [](const httpHeader& h, httpBody& b, std::stop_token) {
        // Marks the connection, not just this request: the last call on `page` goes to "/" and
        // still relies on it.
        if (h.target() == "/trusted") b.trust();
        return ok("hi");
      },
      limits);
  auto call = [](client& c, const char* target) {
    c.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto res = c.answer();
    return res ? res->body() : std::string("no answer");
  };
  // The order of connecting sets the ages that decide who is closed. `first` pushes out
  // `stranger`, the oldest unproven one, which leaves `page`, `silent` and `first`; `second` then
  // pushes out `silent`. `page` is older than all of them and stays because it was trusted.
  client page(srv.port());
  ASSERT_EQ(call(page, "/trusted"), "hi");  // kept alive, idle, proven
  client stranger(srv.port());
  ASSERT_EQ(call(stranger, "/"), "hi");  // kept alive, idle, never proven
  client silent(srv.port());             // still waiting for its first request
  // The server is full; each newcomer still gets its answer.
  client first(srv.port());
  EXPECT_EQ(call(first, "/"), "hi");
  EXPECT_TRUE(stranger.closedByServer());  // the oldest stranger went first
  client second(srv.port());
  EXPECT_EQ(call(second, "/"), "hi");
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_EQ(call(page, "/"), "hi");  // the proven connection stayed
}

TEST(HttpServer, AHandlerThatThrowsIsAnswered500AndLogged) {
  std::mutex m;
  std::vector<std::string> lines;
  // The return type has to be written out: a lambda that only throws would be deduced to return
  // void, which does not fit `httpHandler`.
  running srv([](const httpHeader&, httpBody&,
                 std::stop_token) -> httpAnswer { throw std::runtime_error("the disk is on fire"); },
              {},
              [&](const std::string& line) {
                std::lock_guard l(m);
                lines.push_back(line);
              });
  client c(srv.port());
  // The query stands for data that must stay out of the log: the line has to name the method, the
  // path and the cause, but not "secret".
  c.send("GET /broken?code=secret HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = c.answer();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 500u);
  EXPECT_FALSE(res->keep_alive());
  std::lock_guard l(m);
  // Checked right after the answer, so the server has to log the cause before it sends the 500.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GET /broken"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the disk is on fire"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
}

TEST(HttpServer, HeadAnswerCarriesTheLengthOnly) {
  running srv([](const httpHeader& h, httpBody&, std::stop_token) {
    auto a = ok("twelve bytes");
    a.headOnly = h.method() == http::verb::head;
    return a;
  });
  client c(srv.port());
  c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  http::response_parser<http::string_body> head;
  // Tells the parser that no body follows. Otherwise Content-Length: 12 would make it wait for 12
  // bytes and take them from the answer to the pipelined GET.
  head.skip(true);
  http::read(c.stream, c.buffer, head);
  EXPECT_EQ(head.get()[http::field::content_length], "12");
  EXPECT_TRUE(head.get().body().empty());
  auto next = c.answer();  // nothing of a body stood in the way
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "twelve bytes");
}

TEST(HttpServer, ShutdownEndsServingAndStopsRunningHandlers) {
  std::atomic<bool> stopped{false};
  std::latch inside(1);
  // Uses the server without `running`, since the test calls `shutdown` itself and checks what
  // `serve` gives.
  auto s = httpServer::listen();
  ASSERT_TRUE(s);
  auto& server = *s;
  unsigned short port = static_cast<unsigned short>(std::stoi(server->address().substr(10)));
  EXPECT_EQ(server->address(), "127.0.0.1:" + std::to_string(port));
  std::atomic<bool> served{false};
  std::jthread t([&] {
    served = server
                 ->serve([&](const httpHeader&, httpBody&, std::stop_token st) {
                   inside.count_down();
                   while (!st.stop_requested()) std::this_thread::sleep_for(5ms);
                   stopped = true;
                   return ok("bye");
                 })
                 .has_value();
  });
  client c(port);
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Without this wait the shutdown could come before the request reached its handler, and
  // `stopped` would stay false.
  inside.wait();
  // The handler never finishes by itself, so the 50 ms budget has to run out and the stop token
  // has to fire before `serve` can return.
  server->shutdown(50ms);
  t.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(stopped);
  // The listener is gone.
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  beast::error_code ec;
  // The same port must now refuse a connection, so an error is the expected result.
  sock.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace tarvolin
