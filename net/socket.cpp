/*
 * Opens TCP and Unix-domain sockets, by dialling or listening, and hands them out as non-blocking
 * streams. dialTcp turns a host into addresses with resolve and tries them in order; a socket is
 * adopted into a socketStream before connectSocket runs, so the connect can wait on that stream's
 * wakers. A listener keeps its socket in an fdStream for the same wakers, and accept alternates
 * between accept4 and waitFor. Descriptors passed to adopt or fdStream::make are closed there on
 * failure, so callers must not close them again. Lookups given up midway move to one mutex-guarded
 * list that the next resolve clears.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "net/descriptor.h"

namespace tarvolin {

namespace {

struct resolved {
  // A copy, so it outlives the lookup's own list; sockaddr_storage has room for IPv4 and IPv6
  // alike.
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
};

result<socketAddress> fromSockaddr(const sockaddr* sa) {
  socketAddress out;
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    out.port = ntohs(in->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out.port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      in_addr v4;
      std::memcpy(&v4, &in6->sin6_addr.s6_addr[12], 4);
      ::inet_ntop(AF_INET, &v4, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      out.ipv6 = true;
    }
  } else {
    return fail(makeError(errorKind::other, "not an IP socket"));
  }
  out.ip = text;
  return out;
}

// Requests whose lookup could not be cancelled finish on glibc's own thread;
// they are kept here and freed once done, so nothing is freed under it.
// glibc's worker reads the name, service and hints through the request's
// pointers until it is done, so they live together with it.
struct lookup {
  std::string name;
  std::string service;
  addrinfo hints{};
  gaicb req{};
};
// Guards the list below, since resolve may run on several threads at once.
std::mutex abandonedMutex;
std::vector<std::unique_ptr<lookup>> abandoned;

// Called at the start of resolve, so a finished lookup stays in memory until the next dial by TCP.
void reapAbandoned() {
  std::lock_guard lock(abandonedMutex);
  // Anything but EAI_INPROGRESS means glibc is done with the request. Its result list is a
  // separate allocation and has to go before the lookup that points to it.
  std::erase_if(abandoned, [](const std::unique_ptr<lookup>& l) {
    if (gai_error(&l->req) == EAI_INPROGRESS) return false;
    if (l->req.ar_result) freeaddrinfo(l->req.ar_result);
    return true;
  });
}

// EAI_SYSTEM names no cause of its own; the cause is in errno.
std::string lookupError(int rc) {
  if (rc == EAI_SYSTEM) return std::strerror(errno);
  return gai_strerror(rc);
}

// Resolves without blocking past the context: numeric hosts directly, names
// through getaddrinfo_a, polled so a stop or deadline ends the wait.
result<std::vector<resolved>> resolve(const context& ctx, const std::string& host, uint16_t port) {
  reapAbandoned();
  std::string service = std::to_string(port);
  addrinfo hints{};
  // Without a socket type and protocol, getaddrinfo would list the same address once for each
  // type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer cannot follow the threads glibc starts for
  // getaddrinfo_a, so its builds look names up in place, without a stop.
  if (rc == EAI_NONAME) {
    if (auto e = ctx.done()) return fail(*e);
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  }
  if (rc != 0) return fail(makeError(errorKind::other, "look up " + host + ": " + lookupError(rc)));
#else
  if (rc == EAI_NONAME) {
    // Checked before the request is queued, so a stopped context starts no lookup.
    if (auto e = ctx.done()) return fail(*e);
    auto l = std::make_unique<lookup>();
    l->name = host;
    l->service = service;
    l->hints = hints;
    l->hints.ai_flags = AI_NUMERICSERV;
    // These pointers go into the heap object. Moving the unique_ptr to the abandoned list does not
    // move the object, so they stay valid for glibc.
    l->req.ar_name = l->name.c_str();
    l->req.ar_service = l->service.c_str();
    l->req.ar_request = &l->hints;
    gaicb* one = &l->req;
    rc = ::getaddrinfo_a(GAI_NOWAIT, &one, 1, nullptr);
    if (rc != 0) return fail(makeError(errorKind::other, "look up " + host + ": " + lookupError(rc)));
    for (;;) {
      if (auto e = ctx.done()) {
        // A cancelled request can be freed here. One that is still running has to be kept for
        // reapAbandoned, because glibc goes on using it. One that finished in the meantime only
        // needs its result list freed.
        if (::gai_cancel(one) != EAI_CANCELED && gai_error(one) == EAI_INPROGRESS) {
          std::lock_guard lock(abandonedMutex);
          abandoned.push_back(std::move(l));
        } else if (one->ar_result) {
          ::freeaddrinfo(one->ar_result);
        }
        return fail(*e);
      }
      // Short slices keep a stop prompt without a thread of our own.
      auto slice = std::min<context::clock::duration>(ctx.remaining(), std::chrono::milliseconds(20));
      // The slice is at most 20 ms, that is 20,000,000 ns, so it fits in the nanosecond field with
      // zero seconds.
      timespec ts{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count())};
      const gaicb* wait[1] = {one};
      ::gai_suspend(wait, 1, &ts);
      // The state is read from the request, not from gai_suspend, so a timeout or a signal just
      // leads to another round.
      rc = gai_error(one);
      if (rc != EAI_INPROGRESS) break;
    }
    if (rc != 0) return fail(makeError(errorKind::other, "look up " + host + ": " + lookupError(rc)));
    // The list outlives the lookup, which is freed at the end of this block; freeaddrinfo below
    // releases it, as it does for a numeric host.
    list = one->ar_result;
  } else if (rc != 0) {
    return fail(makeError(errorKind::other, "look up " + host + ": " + lookupError(rc)));
  }
#endif
  std::vector<resolved> out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Only these two families are understood by fromSockaddr and are known to fit in resolved.
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    resolved r;
    std::memcpy(&r.addr, ai->ai_addr, ai->ai_addrlen);
    r.len = ai->ai_addrlen;
    r.family = ai->ai_family;
    out.push_back(r);
  }
  if (list) ::freeaddrinfo(list);
  // Success therefore means at least one address, which dialTcp relies on to have an error to
  // return when its loop ends.
  if (out.empty()) return fail(makeError(errorKind::other, "look up " + host + ": no address"));
  return out;
}

// Connects a non-blocking socket, waiting on the stream's wakers.
status connectSocket(const context& ctx, socketStream& s, const sockaddr* addr, socklen_t len) {
  int fd = s.readFd();
  if (::connect(fd, addr, len) == 0) return {};
  if (errno != EINPROGRESS && errno != EAGAIN) return fail(systemError(errno, ""));
  if (auto st = s.waitFor(ctx, fd, POLLOUT, true); !st) return st;
  // POLLOUT only says that the attempt has ended, not how. SO_ERROR holds the outcome: 0 for
  // connected, otherwise an errno value such as ECONNREFUSED.
  int err = 0;
  socklen_t errLen = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) < 0) return fail(systemError(errno, ""));
  if (err != 0) return fail(systemError(err, ""));
  return {};
}

}  // namespace

std::string socketAddress::text() const { return joinHostPort(ip, port); }

std::string joinHostPort(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

result<std::unique_ptr<socketStream>> socketStream::adopt(int fd) {
  int wake[2];
  // On failure setUp has already closed fd, and wake is not to be used.
  if (auto st = setUp(fd, fd, wake); !st) return fail(st.error());
  return std::unique_ptr<socketStream>(new socketStream(fd, fd, wake[0], wake[1]));
}

result<socketAddress> socketStream::peerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(readFd(), reinterpret_cast<sockaddr*>(&ss), &len) < 0) {
    return fail(systemError(errno, "getpeername"));
  }
  return fromSockaddr(reinterpret_cast<sockaddr*>(&ss));
}

result<socketAddress> socketStream::localAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(readFd(), reinterpret_cast<sockaddr*>(&ss), &len) < 0) {
    return fail(systemError(errno, "getsockname"));
  }
  return fromSockaddr(reinterpret_cast<sockaddr*>(&ss));
}

result<std::unique_ptr<socketStream>> dialTcp(const context& ctx, const std::string& host, uint16_t port) {
  std::string where = joinHostPort(host, port);
  if (auto e = ctx.done()) return fail(wrapError("dial " + where, *e));
  auto addrs = resolve(ctx, host, port);
  if (!addrs) return fail(wrapError("dial " + where, addrs.error()));
  // Holds the failure of the latest address tried; if all fail, the caller sees the last one.
  error last;
  for (const auto& a : *addrs) {
    int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    // One family may be unavailable on this machine while another works, so the next address still
    // gets its turn.
    if (fd < 0) {
      last = systemError(errno, "socket");
      continue;
    }
    // The stream owns fd from here on, so moving to the next address or returning early closes it.
    auto s = socketStream::adopt(fd);
    if (!s) return fail(wrapError("dial " + where, s.error()));
    auto addrText = fromSockaddr(reinterpret_cast<const sockaddr*>(&a.addr));
    std::string name = addrText ? addrText->text() : where;
    auto st = connectSocket(ctx, **s, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
    if (st) {
      int one = 1;
      ::setsockopt((*s)->readFd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::move(*s);
    }
    last = st.error();
    // A stop or deadline applies to the whole dial, so the remaining addresses are not tried.
    if (last.kind == errorKind::cancelled || last.kind == errorKind::timeout) {
      return fail(wrapError("dial " + name, last));
    }
    // The message is built anew because connectSocket left the context text empty. Kind and code
    // stay, so callers can still test for connection_refused.
    if (last.kind == errorKind::system) {
      last.message = "dial " + name + ": " + last.code.message();
    } else {
      last = wrapError("dial " + name, last);
    }
  }
  return fail(last);
}

// ---- listeners

socketListener::~socketListener() { close(); }

void socketListener::close() noexcept {
  // Makes a second close, such as the destructor's after an explicit one, do nothing. Otherwise it
  // could unlink a socket file that a newer listener has since created at the same path.
  if (!stream_) return;
  stream_->close();
  stream_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

result<socketAddress> socketListener::localAddress() const {
  if (!stream_) return fail(makeError(errorKind::other, "listener closed"));
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(stream_->readFd(), reinterpret_cast<sockaddr*>(&ss), &len) < 0) {
    return fail(systemError(errno, "getsockname"));
  }
  return fromSockaddr(reinterpret_cast<sockaddr*>(&ss));
}

result<std::unique_ptr<socketStream>> socketListener::accept(const context& ctx) {
  if (!stream_) return fail(makeError(errorKind::other, "accept: listener closed"));
  for (;;) {
    // Tested before the context, so a shut down listener reports that even when the context has
    // ended too.
    if (stream_->wasShutDown()) return fail(makeError(errorKind::cancelled, "listener shut down"));
    if (auto e = ctx.done()) return fail(*e);
    int fd = ::accept4(stream_->readFd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // An empty path marks a TCP listener; TCP_NODELAY has no meaning on a Unix-domain socket.
      if (path_.empty()) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      return socketStream::adopt(fd);
    }
    // ECONNABORTED concerns one client that left before it was accepted; the listener itself still
    // works.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Readiness is only a hint: the client may be gone by the next accept4, which then gives
      // EAGAIN and leads back here.
      if (auto st = stream_->waitFor(ctx, stream_->readFd(), POLLIN, false); !st) return fail(st.error());
      continue;
    }
    return fail(systemError(errno, "accept"));
  }
}

result<std::unique_ptr<socketListener>> listenTcp(const std::string& ip, uint16_t port, int backlog) {
  std::string where = joinHostPort(ip, port);
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // IPv4 is tried first, then IPv6. Names are refused rather than looked up, so listening never
  // waits for a resolver.
  if (::inet_pton(AF_INET, ip.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    len = sizeof *in;
  } else if (::inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof *in6;
  } else {
    return fail(makeError(errorKind::other, "listen " + where + ": not a numeric address"));
  }
  descriptor sock(::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!sock) return fail(systemError(errno, "listen " + where));
  // Lets a restarted program bind the port while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(sock.get(), backlog) < 0)
    return fail(systemError(errno, "listen " + where));
  // Ownership passes to make, which closes fd if it fails; keeping it in sock as well would close
  // it twice.
  const int fd = sock.release();
  auto s = fdStream::make(fd, fd);
  if (!s) return fail(s.error());
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  // With port 0 the real number is known only after bind, so it is read back from the socket. If
  // that fails, the requested port is kept.
  uint16_t chosen = port;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) == 0) {
    if (auto a = fromSockaddr(reinterpret_cast<sockaddr*>(&bound))) chosen = a->port;
  }
  return std::unique_ptr<socketListener>(new socketListener(std::move(*s), chosen, ""));
}

namespace {
result<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // The size test leaves one byte for the closing NUL: with a 108-byte sun_path, 107 bytes pass
  // and 108 do not. A NUL inside the path would cut the file name short.
  if (path.empty() || path.size() >= sizeof un.sun_path || path.find('\0') != std::string::npos) {
    return fail(systemError(ENAMETOOLONG, "unix socket " + path));
  }
  std::memcpy(un.sun_path, path.data(), path.size());
  return un;
}
}  // namespace

result<std::unique_ptr<socketListener>> listenUnix(const std::string& path, int backlog) {
  auto un = unixAddress(path);
  if (!un) return fail(un.error());
  descriptor sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock) return fail(systemError(errno, "listen " + path));
  // A failed bind created no file, so whatever is at the path belongs to someone else and is not
  // unlinked.
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&*un), sizeof *un) < 0)
    return fail(systemError(errno, "listen " + path));
  // The mode is set before listen, because a connect is refused until the socket listens. From
  // here on the file is ours and every failure removes it.
  if (::chmod(path.c_str(), 0600) < 0 || ::listen(sock.get(), backlog) < 0) {
    // Built before unlink, which may overwrite errno.
    error e = systemError(errno, "listen " + path);
    ::unlink(path.c_str());
    return fail(e);
  }
  const int fd = sock.release();
  auto s = fdStream::make(fd, fd);
  if (!s) {
    ::unlink(path.c_str());
    return fail(s.error());
  }
  return std::unique_ptr<socketListener>(new socketListener(std::move(*s), 0, path));
}

result<std::unique_ptr<socketStream>> dialUnix(const context& ctx, const std::string& path) {
  if (auto e = ctx.done()) return fail(wrapError("dial " + path, *e));
  auto un = unixAddress(path);
  if (!un) return fail(un.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(systemError(errno, "dial " + path));
  auto s = socketStream::adopt(fd);
  if (!s) return fail(s.error());
  auto st = connectSocket(ctx, **s, reinterpret_cast<const sockaddr*>(&*un), sizeof *un);
  if (!st) {
    // The system error is built again from its number so that it carries the path; a stop or
    // deadline is wrapped instead and keeps its kind.
    if (st.error().kind == errorKind::system)
      return fail(systemError(st.error().code.value(), "dial " + path));
    return fail(wrapError("dial " + path, st.error()));
  }
  return std::move(*s);
}

}  // namespace tarvolin
