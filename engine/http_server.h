#pragma once
// The engine's HTTP/1.1 server on the loopback interface. One thread runs the
// sockets; every request's handler runs on a thread of its own, so a long call
// never holds up another (a thread that ended its call waits a little while
// for the next one instead of a new thread starting for it). A handler learns through its stop token that the
// page abandoned the call (the connection closed while it ran) or that the
// server stopped.
//
// Any local process can connect, so no connection lives without limit: each
// phase of a request has an absolute time limit, an answer of 400 or more
// closes its connection, and the number of open connections is capped. A body
// comes by Content-Length or by "Transfer-Encoding: chunked" alone; any other
// transfer coding, or both fields at once, is refused, since two readers could
// tell the body from the next request differently. When
// the cap is reached a new connection still gets in: the server closes the
// oldest connection that is already closing, else the oldest idle one that
// never proved who it serves, else the oldest idle one.

#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "net/error.h"

namespace tarvolin {

using httpHeader = boost::beast::http::request_header<>;

// Every bound of a connection is absolute: a client that sends or reads one
// byte at a time gains nothing by it.
struct httpLimits {
  std::chrono::milliseconds headerRead{5000};       // from the first byte wait to the end of the headers
  std::chrono::milliseconds bodyRead{30000};        // from the end of the headers to the end of the body
  std::chrono::milliseconds answerWrite{60000};     // to write one answer
  std::chrono::milliseconds lingerTime{2000};       // a closing connection's drain of what still comes
  std::chrono::milliseconds idleConnection{30000};  // a kept-alive connection waiting for its next request
  std::size_t headerBytes = 1048576;                // start line and header fields of one request
  std::size_t lingerBytes = 16777216;               // dropped from a closing connection's unread body
  // Open connections at once; the server also keeps to half of the process's
  // descriptor limit, so handlers always have descriptors of their own.
  std::size_t maxConnections = 256;
};

// One answer of a handler.
struct httpAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The header only, with the length the body would have (answers to HEAD).
  bool headOnly = false;
  // Released once the answer is written or can no longer be.
  std::shared_ptr<void> afterWrite;
};

// The request's body, read on demand by the handler.
class httpBody {
 public:
  virtual ~httpBody() = default;
  // Reads the whole body. Gives an error when it holds more than `limit`
  // bytes, when the connection fails, or when the handler's stop token fires.
  // At most one call per request. Blocks the handler's thread.
  virtual result<std::string> read(std::size_t limit) = 0;
  // The request proved who sent it (the handler checked its credentials): its
  // connection is among the last to be closed when the server is full. Any
  // number of calls.
  virtual void trust() {}
};

// True when `e`, given by `httpBody::read`, says the body held more than its limit.
bool bodyTooLarge(const error& e);

// Answers one request; runs on the request's own thread.
using httpHandler = std::function<httpAnswer(const httpHeader&, httpBody&, std::stop_token)>;
// Takes one line for the log; runs on a request's thread.
using httpLog = std::function<void(const std::string&)>;

class httpServer {
 public:
  // Opens a listener on 127.0.0.1 on `port`, or with a port chosen by the
  // system for 0. Gives the system's error on failure (EADDRINUSE when any
  // socket listens on that port, whoever holds it).
  static result<std::unique_ptr<httpServer>> listen(httpLimits limits = {}, std::uint16_t port = 0);
  ~httpServer();
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // "127.0.0.1:PORT" as the listener reports it.
  std::string address() const;
  // The PORT of `address`.
  std::uint16_t port() const;

  // Serves on the calling thread until `shutdown`; then gives success once the
  // open connections have ended or the shutdown budget has passed, and every
  // handler thread has been stopped and joined. Gives the error when accepting
  // fails for good. `everyAnswer` header fields go on every answer, also on the
  // server's own refusals of malformed requests. A handler that throws is
  // answered 500 and its cause goes to `log` (standard error when empty). Call
  // once.
  status serve(httpHandler handler, std::vector<std::pair<std::string, std::string>> everyAnswer = {},
               httpLog log = {});

  // Closes the listener at once, closes connections that wait for a request,
  // and gives running requests `budget` to finish before their connections are
  // closed and their stop tokens fire. Any thread, any number of times.
  void shutdown(std::chrono::milliseconds budget);

 private:
  struct impl;
  explicit httpServer(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace tarvolin
