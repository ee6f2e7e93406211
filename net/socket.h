#pragma once
// TCP and Unix-domain sockets as streams. Every socket is non-blocking and
// close-on-exec; connecting and accepting honour the context like reads do.

#include <cstdint>
#include <memory>
#include <string>

#include "net/context.h"
#include "net/error.h"
#include "net/stream.h"

namespace tarvolin {

// An IP address and port. `ip` is the numeric text ("127.0.0.1", "::1"); an
// IPv4-mapped IPv6 address is given in its IPv4 form with `ipv6` false.
struct socketAddress {
  std::string ip{};
  uint16_t port = 0;
  bool ipv6 = false;
  // "127.0.0.1:21" or "[::1]:21".
  std::string text() const;
};

// "host:port", or "[host]:port" when the host holds a ":".
std::string joinHostPort(const std::string& host, uint16_t port);

// A connected TCP (or Unix-domain) socket.
class socketStream : public fdStream {
 public:
  // Takes ownership of a connected socket.
  static result<std::unique_ptr<socketStream>> adopt(int fd);
  // The addresses of a TCP socket; an error for Unix-domain sockets.
  result<socketAddress> peerAddress() const;
  result<socketAddress> localAddress() const;

 private:
  using fdStream::fdStream;
};

// Connects to `host` (a name or a numeric IPv4/IPv6 address, without brackets)
// and `port`, trying each resolved address in turn. Name lookup and connecting
// both end with the context's cancelled or timeout error. TCP_NODELAY is set.
// The error message names the address: "dial 127.0.0.1:9: Connection refused".
result<std::unique_ptr<socketStream>> dialTcp(const context& ctx, const std::string& host, uint16_t port);

// A listening socket. `accept` may be woken from another thread with `shutdown`.
class socketListener {
 public:
  ~socketListener();
  socketListener(const socketListener&) = delete;
  socketListener& operator=(const socketListener&) = delete;

  // Waits for one connection. Cancelled, timed out or shut down: the context's
  // error, or errorKind::cancelled after `shutdown`.
  result<std::unique_ptr<socketStream>> accept(const context& ctx);

  // Wakes and fails `accept` in progress and every later one. Any thread.
  void shutdown() noexcept {
    if (stream_) stream_->shutdown();
  }
  // Closes the socket (and removes a Unix-domain socket file). Not thread-safe
  // against `accept` in progress; `shutdown` first.
  void close() noexcept;

  // The bound port of a TCP listener (the chosen one after port 0).
  uint16_t localPort() const { return port_; }
  result<socketAddress> localAddress() const;
  // The socket file of a Unix-domain listener; empty for TCP.
  const std::string& path() const { return path_; }

 private:
  friend result<std::unique_ptr<socketListener>> listenTcp(const std::string&, uint16_t, int);
  friend result<std::unique_ptr<socketListener>> listenUnix(const std::string&, int);
  socketListener(std::unique_ptr<fdStream> s, uint16_t port, std::string path)
      : stream_(std::move(s)), port_(port), path_(std::move(path)) {}
  std::unique_ptr<fdStream> stream_;
  uint16_t port_ = 0;
  std::string path_{};
};

// Listens on a numeric address ("127.0.0.1", "::1") and port; port 0 lets the
// system choose (see localPort). SO_REUSEADDR is set.
result<std::unique_ptr<socketListener>> listenTcp(const std::string& ip, uint16_t port, int backlog = 64);

// Listens on a Unix-domain socket at `path` (at most 107 bytes) and sets the
// socket file's mode to 0600. The caller puts it in a private (0700) folder, so
// nobody can reach the socket before the mode is set. `close` removes the file.
result<std::unique_ptr<socketListener>> listenUnix(const std::string& path, int backlog = 16);

// Connects to the Unix-domain socket at `path`; cancelled or timed out as dialTcp.
result<std::unique_ptr<socketStream>> dialUnix(const context& ctx, const std::string& path);

}  // namespace tarvolin
