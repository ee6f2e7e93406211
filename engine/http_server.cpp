#include "engine/http_server.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvolin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

error tooLargeError() { return systemError(EMSGSIZE, "the request body is too large"); }

error netError(const error_code& ec, const std::string& what) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
    return systemError(ec.value(), what);
  return makeError(errorKind::other, what + ": " + ec.message());
}

// Asio opens its sockets without close-on-exec; no child may inherit them.
void closeOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The connection cap: the configured one, but never more than half of what
// the process may open, so a full server leaves descriptors to its handlers.
std::size_t connectionCap(std::size_t configured) {
  std::size_t cap = configured;
  struct rlimit nofile {};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY)
    cap = std::min<std::size_t>(cap, static_cast<std::size_t>(nofile.rlim_cur / 2));
  return std::max<std::size_t>(cap, 1);
}

// Only plain "chunked" frames a body the same way for every reader; with
// another coding, a list of codings or a Content-Length beside it, this server
// and a proxy or client could disagree on where the next request starts.
bool acceptableFraming(const httpHeader& h) {
  auto codings = h.count(http::field::transfer_encoding);
  if (codings == 0) return true;
  if (codings > 1 || h.count(http::field::content_length) > 0) return false;
  std::string_view value(h[http::field::transfer_encoding].data(), h[http::field::transfer_encoding].size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return beast::iequals(value, "chunked");
}

}  // namespace

bool bodyTooLarge(const error& e) {
  return e.kind == errorKind::system && e.code == std::error_code(EMSGSIZE, std::generic_category());
}

struct httpServer::impl {
  struct connection;

  // A handler's thread. It runs one call at a time and then waits a while for
  // the next, so a page that calls often does not start a thread per call.
  struct worker {
    std::jthread thread;
    std::function<void(std::stop_token)> call;  // the call to run, under workersMu
    std::stop_source stop;                      // that call's
    bool busy = true;
    bool done = false;  // its thread has left, or is leaving
    std::condition_variable wake;
  };
  // Waiting workers kept at most, and how long one waits for a call.
  static constexpr std::size_t waitingWorkers = 8;
  static constexpr std::chrono::seconds workerWait{10};

  httpLimits limits;
  std::size_t cap = 1;
  httpHandler handler;
  httpLog log;
  std::vector<std::pair<std::string, std::string>> everyAnswer;
  std::string address;
  std::uint16_t port = 0;
  std::optional<error> acceptFailure;

  // Touched only on the socket thread. Declared before the I/O context, so
  // connections still queued in it when it goes can take themselves out.
  // Keyed by arrival, oldest first.
  std::map<std::uint64_t, connection*> connections;
  std::uint64_t arrivals = 0;
  std::size_t open = 0;  // connections whose socket is not closed yet
  // Every closing connection drops what still comes into this one buffer;
  // only the socket thread reads into it.
  static constexpr std::size_t sinkSize = 16384;
  std::unique_ptr<char[]> sink = std::make_unique<char[]>(sinkSize);
  bool stopping = false;
  bool tearingDown = false;  // the server object is going; connections only leave

  std::mutex workersMu;
  std::list<worker> workers;  // a list: each thread holds on to its own entry
  std::size_t waiting = 0;
  bool workersStopped = false;  // a worker that ends a call leaves instead of waiting

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<asio::steady_timer> budget;

  void startWorker(std::function<void(std::stop_token)> body, std::stop_source& source) {
    std::lock_guard lock(workersMu);
    for (auto& w : workers) {
      if (w.busy || w.done) continue;
      w.call = std::move(body);
      w.stop = std::stop_source();
      w.busy = true;
      --waiting;
      source = w.stop;
      w.wake.notify_one();
      return;
    }
    // Threads that have left are joined as new ones start.
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    worker& w = workers.emplace_back();
    w.call = std::move(body);
    source = w.stop;
    w.thread = std::jthread([this, &w] { work(w); });
  }

  void work(worker& w) {
    std::unique_lock lock(workersMu);
    for (;;) {
      auto call = std::move(w.call);
      auto token = w.stop.get_token();
      lock.unlock();
      call(token);
      // What the call held (its connection) goes before the wait.
      call = nullptr;
      lock.lock();
      w.busy = false;
      if (workersStopped || waiting >= waitingWorkers) break;
      ++waiting;
      if (!w.wake.wait_for(lock, workerWait, [&] { return w.busy || workersStopped; }) || !w.busy) {
        --waiting;
        break;
      }
    }
    w.done = true;
  }

  void stopWorkers() {
    std::list<worker> all;
    {
      std::lock_guard lock(workersMu);
      workersStopped = true;
      for (auto& w : workers) {
        if (w.busy) w.stop.request_stop();
        w.wake.notify_one();
      }
      all.swap(workers);
    }
    for (auto& w : all) w.thread.join();
  }

  std::vector<connection*> snapshot() const {
    std::vector<connection*> all;
    all.reserve(connections.size());
    for (auto& [arrival, c] : connections) all.push_back(c);
    return all;
  }

  void accept();
  // Closes the connection to give up first when the server is full; false
  // when every open connection is busy with a request.
  bool shedOne();
  void finishIfDone();
  void beginShutdown(std::chrono::milliseconds budget);
};

// Where a connection is in its life. `connection::moveTo` is the one place
// that changes it:
//   waiting   -> handling (a request's header arrived), lingering (a malformed
//                request was refused), closed
//   handling  -> waiting (the answer went out, the next request may come),
//                lingering (the answer ends the connection), closed
//   lingering -> closed
// and nothing leaves `closed`.
enum class connectionPhase {
  waiting,    // between requests, or reading the next one's header
  handling,   // a handler works on the current request, or its answer is written
  lingering,  // it only drains what the peer still sends, then closes
  closed,
};

// How the current request frames its body, decided once from its header.
struct requestFraming {
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool keepAlive = false;
  bool bodyRead = false;  // the body has been consumed (or there is none)
};

struct httpServer::impl::connection : std::enable_shared_from_this<connection> {
  impl& server;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::empty_body>> head;
  std::optional<http::request_parser<http::string_body>> full;
  std::uint64_t arrival;
  connectionPhase phase = connectionPhase::waiting;
  requestFraming framing;
  bool watching = false;  // a wait notices the peer leaving while the handler runs
  // A body that came whole with its header, taken on this thread before the
  // handler starts, and whether the handler read it (its thread sets that
  // before it hands the answer over).
  std::optional<std::string> early;
  bool earlyRead = false;
  bool trusted = false;  // a request on it proved who sent it
  std::size_t lingered = 0;
  std::chrono::steady_clock::time_point bodyDeadline;
  std::stop_source requestStop;
  asio::steady_timer idle;
  httpHeader current;  // the request being answered, a copy the handler may keep

  connection(impl& s, tcp::socket socket)
      : server(s), stream(std::move(socket)), arrival(s.arrivals++), idle(s.io) {
    server.connections.emplace(arrival, this);
    ++server.open;
  }
  ~connection() {
    if (!closed()) --server.open;
    server.connections.erase(arrival);
    server.finishIfDone();
  }

  bool closed() const { return phase == connectionPhase::closed; }
  bool handling() const { return phase == connectionPhase::handling; }
  bool lingering() const { return phase == connectionPhase::lingering; }

  // Takes the step to `to` when the table above allows it from here.
  bool moveTo(connectionPhase to) {
    using p = connectionPhase;
    bool allowed = false;
    switch (phase) {
      case p::waiting:
        allowed = to == p::handling || to == p::lingering || to == p::closed;
        break;
      case p::handling:
        allowed = to == p::waiting || to == p::lingering || to == p::closed;
        break;
      case p::lingering:
        allowed = to == p::closed;
        break;
      case p::closed:
        break;
    }
    if (allowed) phase = to;
    return allowed;
  }

  void close() {
    if (!moveTo(connectionPhase::closed)) return;
    --server.open;
    idle.cancel();
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
  }

  // Ends a connection whose client may still be sending a body nobody reads:
  // closing at once would reset the connection and could destroy the answer
  // before the client reads it. So stop sending, then read and drop what
  // still comes for a while.
  void linger() {
    if (closed()) return;
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec || !moveTo(connectionPhase::lingering)) return close();
    lingered = 0;
    // One span for the whole drain: a byte now and then must not prolong it.
    stream.expires_after(server.limits.lingerTime);
    drain();
  }

  void drain() {
    if (closed()) return;
    stream.async_read_some(asio::buffer(server.sink.get(), impl::sinkSize),
                           [self = shared_from_this()](error_code ec, std::size_t n) {
                             self->lingered += n;
                             if (ec || self->lingered > self->server.limits.lingerBytes) return self->close();
                             self->drain();
                           });
  }

  // Waits for the first byte of the next request (none on a new connection),
  // then gives the headers their own time.
  void next(bool first) {
    if (server.stopping || !(first || moveTo(connectionPhase::waiting))) return close();
    framing = {};
    full.reset();
    head.emplace();
    head->header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(server.limits.headerBytes, UINT32_MAX)));
    // The size check of a body comes from its handler, after the header checks.
    head->body_limit(boost::none);
    if (first || buffer.size() > 0) return readHeader();
    // The stream's own expiry covers its reads, not a bare wait.
    idle.expires_after(server.limits.idleConnection);
    idle.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->close();
    });
    stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      self->idle.cancel();
      if (ec || self->closed() || self->server.stopping) return self->close();
      self->readHeader();
    });
  }

  void readHeader() {
    stream.expires_after(server.limits.headerRead);
    http::async_read_header(stream, buffer, *head,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    if (ec) {
      if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
          ec == asio::error::operation_aborted || closed() || !head->got_some())
        return close();
      if (ec == http::error::header_limit) return refuse(431, "431 Request Header Fields Too Large");
      return refuse(400, "400 Bad Request");
    }
    stream.expires_never();
    if (!acceptableFraming(head->get())) return refuse(400, "400 Bad Request");
    bodyDeadline = std::chrono::steady_clock::now() + server.limits.bodyRead;
    if (!moveTo(connectionPhase::handling)) return close();
    current = head->get();
    framing = {};
    if (auto len = head->content_length()) framing.contentLength = *len;
    framing.chunked = head->chunked();
    framing.keepAlive = head->keep_alive();
    framing.bodyRead = !framing.chunked && (!framing.contentLength || *framing.contentLength == 0);
    takeEarlyBody();
    if (framing.bodyRead || early) watchPeer();
    auto self = shared_from_this();
    server.startWorker([self](std::stop_token st) { self->run(st); }, requestStop);
  }

  // A page's call usually sends its small body with the header, so it is in
  // the buffer already: the handler gets it without handing its read to this
  // thread and waiting for it there, a turn of two threads on every call.
  // Only bytes already read are taken, and the handler's limit still decides.
  void takeEarlyBody() {
    early.reset();
    earlyRead = false;
    if (framing.bodyRead || framing.chunked || !framing.contentLength) return;
    if (*framing.contentLength > buffer.size() || head->get().count(http::field::expect) > 0) return;
    const auto n = static_cast<std::size_t>(*framing.contentLength);
    early.emplace(static_cast<const char*>(buffer.data().data()), n);
    buffer.consume(n);
  }

  // A malformed request: a short plain answer, then the connection closes.
  void refuse(unsigned status, const char* text) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set("X-Content-Type-Options", "nosniff");
    res->set(http::field::connection, "close");
    for (auto& [name, value] : server.everyAnswer) res->set(name, value);
    res->body() = text;
    res->prepare_payload();
    stream.expires_after(server.limits.headerRead);
    http::async_write(stream, *res,
                      [self = shared_from_this(), res](error_code, std::size_t) { self->linger(); });
  }

  // While the handler runs, a readable socket with nothing to read means the
  // page is gone: the handler's stop token fires. Data instead is a pipelined
  // next request and stays in place.
  void watchPeer() {
    if (buffer.size() > 0 || closed()) return;
    watching = true;
    stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (!self->watching) return;
      self->watching = false;
      if (ec == asio::error::operation_aborted) return;
      error_code avail;
      if (ec || self->stream.socket().available(avail) == 0 || avail) self->requestStop.request_stop();
    });
  }

  class body : public httpBody {
   public:
    body(std::shared_ptr<connection> c, std::stop_token st) : conn_(std::move(c)), stop_(std::move(st)) {}
    void trust() override {
      asio::post(conn_->server.io, [c = conn_] { c->trusted = true; });
    }
    result<std::string> read(std::size_t limit) override {
      if (used_) return fail(makeError(errorKind::other, "the body was already read"));
      used_ = true;
      const requestFraming& framing = conn_->framing;
      if (!framing.chunked && (!framing.contentLength || *framing.contentLength == 0)) return std::string();
      auto len = framing.contentLength;
      if (len && *len > limit) return fail(tooLargeError());
      if (conn_->early) {
        conn_->earlyRead = true;
        return std::move(*conn_->early);
      }
      auto promise = std::make_shared<std::promise<result<std::string>>>();
      auto future = promise->get_future();
      asio::post(conn_->server.io, [c = conn_, promise, limit] { c->readBody(limit, promise); });
      // The socket thread always answers, unless the server stopped first.
      while (future.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
        if (stop_.stop_requested()) return fail(makeError(errorKind::cancelled, "the request was cancelled"));
      }
      return future.get();
    }

   private:
    std::shared_ptr<connection> conn_;
    std::stop_token stop_;
    bool used_ = false;
  };

  void readBody(std::size_t limit, std::shared_ptr<std::promise<result<std::string>>> promise) {
    if (closed()) return promise->set_value(fail(makeError(errorKind::closedPipe, "the connection closed")));
    full.emplace(std::move(*head));
    full->body_limit(limit);
    // A body that stops half-way gives up at the deadline, with its thread.
    stream.expires_at(bodyDeadline);
    auto start = [self = shared_from_this(), promise] {
      http::async_read(self->stream, self->buffer, *self->full, [self, promise](error_code ec, std::size_t) {
        self->stream.expires_never();
        if (ec) {
          // The rest of the body cannot be told from a next request.
          self->framing.bodyRead = false;
          if (ec == http::error::body_limit) return promise->set_value(fail(tooLargeError()));
          return promise->set_value(fail(netError(ec, "read the request body")));
        }
        self->framing.bodyRead = true;
        self->watchPeer();
        promise->set_value(std::move(self->full->get().body()));
      });
    };
    auto expect = full->get()[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      auto cont =
          std::make_shared<http::response<http::empty_body>>(http::status::continue_, full->get().version());
      http::async_write(stream, *cont, [cont, start, promise](error_code ec, std::size_t) {
        if (ec) return promise->set_value(fail(netError(ec, "write 100 Continue")));
        start();
      });
      return;
    }
    start();
  }

  void run(std::stop_token st) {
    // The stop token of this thread is `requestStop`; it fires when the peer
    // leaves or the server stops.
    body b(shared_from_this(), st);
    httpAnswer answer;
    std::optional<std::string> cause;
    try {
      answer = server.handler(current, b, st);
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
      cause = "an exception of unknown type";
    }
    if (cause) {
      answer = httpAnswer{};
      answer.status = 500;
      answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
      answer.body = "Internal Server Error\n";
      // The query stays out of the log: a launch link carries its code there.
      std::string_view target(current.target().data(), current.target().size());
      std::string line = "http: " + std::string(current.method_string()) + " " +
                         std::string(target.substr(0, target.find('?'))) + " failed: " + *cause;
      if (server.log)
        server.log(line);
      else
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    asio::post(server.io,
               [self = shared_from_this(), a = std::move(answer)]() mutable { self->write(std::move(a)); });
  }

  void write(httpAnswer answer) {
    if (watching) {
      watching = false;
      error_code ec;
      stream.socket().cancel(ec);
    }
    if (closed()) return;
    const auto& req = current;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status),
                                                                   req.version());
    for (auto& [name, value] : server.everyAnswer) res->set(name, value);
    for (auto& [name, value] : answer.headers) res->set(name, value);
    // A refused request may have been a probe or a smuggling attempt; nothing
    // after it on the same connection is read.
    bool keep =
        framing.keepAlive && (framing.bodyRead || earlyRead) && !server.stopping && answer.status < 400;
    if (answer.headOnly) {
      res->content_length(answer.body.size());
    } else {
      res->body() = std::move(answer.body);
      res->prepare_payload();
    }
    res->keep_alive(keep);
    auto after = std::move(answer.afterWrite);
    stream.expires_after(server.limits.answerWrite);
    http::async_write(stream, *res,
                      [self = shared_from_this(), res, after, keep](error_code ec, std::size_t) mutable {
                        after.reset();
                        self->stream.expires_never();
                        if (ec) return self->close();
                        if (!keep) return self->linger();
                        self->next(false);
                      });
  }
};

void httpServer::impl::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      bool passing = ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                     ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
                     ec == asio::error::interrupted || ec.value() == ENFILE || ec.value() == EPROTO;
      if (!passing) {
        acceptFailure = netError(ec, "accept");
        io.stop();
        return;
      }
      // Out of descriptors: an idle connection gives its one up at once.
      if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && shedOne()) return accept();
      // Out of memory, or every connection busy: try again shortly.
      auto retry = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(10));
      retry->async_wait([this, retry](error_code) {
        if (!stopping) accept();
      });
      return;
    }
    error_code ignore;
    closeOnExec(socket.native_handle());
    if (open >= cap && !shedOne()) {
      // Every connection is in the middle of a request; the newcomer waits its turn elsewhere.
      socket.close(ignore);
      return accept();
    }
    socket.set_option(tcp::no_delay(true), ignore);
    std::make_shared<connection>(*this, std::move(socket))->next(true);
    accept();
  });
}

bool httpServer::impl::shedOne() {
  connection* idleTrusted = nullptr;
  connection* idleOther = nullptr;
  for (auto& [arrival, c] : connections) {
    if (c->closed()) continue;
    if (c->lingering()) {
      c->close();
      return true;
    }
    if (c->handling()) continue;
    if (!c->trusted && idleOther == nullptr) idleOther = c;
    if (c->trusted && idleTrusted == nullptr) idleTrusted = c;
  }
  connection* victim = idleOther != nullptr ? idleOther : idleTrusted;
  if (victim == nullptr) return false;
  victim->close();
  return true;
}

void httpServer::impl::finishIfDone() {
  if (tearingDown) return;
  if (stopping && connections.empty() && budget) budget->cancel();
}

void httpServer::impl::beginShutdown(std::chrono::milliseconds span) {
  if (stopping) return;
  stopping = true;
  error_code ec;
  acceptor.close(ec);
  // Connections between requests go at once; the others finish their answer.
  for (connection* c : snapshot())
    if (!c->handling()) c->close();
  budget.emplace(io, span);
  budget->async_wait([this](error_code) {
    for (connection* c : snapshot()) {
      c->requestStop.request_stop();
      c->close();
    }
    io.stop();
  });
  finishIfDone();
}

httpServer::httpServer(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

httpServer::~httpServer() {
  if (!impl_) return;
  impl_->stopWorkers();
  // Connections still queued in the I/O context leave as it goes, after the timer.
  impl_->tearingDown = true;
  impl_->budget.reset();
}

result<std::unique_ptr<httpServer>> httpServer::listen(httpLimits limits, std::uint16_t port) {
  auto i = std::make_unique<impl>();
  i->limits = limits;
  i->cap = connectionCap(limits.maxConnections);
  error_code ec;
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), port);
  const std::string what = "listen tcp 127.0.0.1:" + std::to_string(port);
  i->acceptor.open(where.protocol(), ec);
  if (!ec) closeOnExec(i->acceptor.native_handle());
  // The connections an engine closed linger on its port for a minute after it
  // ended, and they keep the mark of the listener they came from: with it set
  // on every listener, the next start gets the same port back at once. The
  // system still refuses a port while any socket listens on it, and
  // SO_REUSEPORT, which would share it, stays off.
  if (!ec) i->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) i->acceptor.bind(where, ec);
  if (!ec) i->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(netError(ec, what));
  auto bound = i->acceptor.local_endpoint(ec);
  if (ec) return fail(netError(ec, what));
  i->port = bound.port();
  i->address = bound.address().to_string() + ":" + std::to_string(bound.port());
  return std::unique_ptr<httpServer>(new httpServer(std::move(i)));
}

std::string httpServer::address() const { return impl_->address; }

std::uint16_t httpServer::port() const { return impl_->port; }

status httpServer::serve(httpHandler handler, std::vector<std::pair<std::string, std::string>> everyAnswer,
                         httpLog log) {
  impl_->handler = std::move(handler);
  impl_->log = std::move(log);
  impl_->everyAnswer = std::move(everyAnswer);
  asio::post(impl_->io, [i = impl_.get()] {
    if (!i->stopping) i->accept();
  });
  impl_->io.run();
  impl_->stopWorkers();
  if (impl_->acceptFailure) return fail(*impl_->acceptFailure);
  return {};
}

void httpServer::shutdown(std::chrono::milliseconds budget) {
  asio::post(impl_->io, [i = impl_.get(), budget] { i->beginShutdown(budget); });
}

}  // namespace tarvolin
