#include "net/peer_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tarvolin {
namespace {

// One end of a connection in the kernel's byte order.
struct endPoint {
  int family = AF_INET;
  unsigned char addr[16] = {};  // 4 bytes for IPv4
  std::uint16_t port = 0;       // host order
};

result<endPoint> loopbackEnd(const socketAddress& a) {
  endPoint e;
  e.port = a.port;
  if (!a.ipv6 && ::inet_pton(AF_INET, a.ip.c_str(), e.addr) == 1) {
    if (e.addr[0] != 127) return fail(makeError(errorKind::other, a.ip + " is not a loopback address"));
    return e;
  }
  e.family = AF_INET6;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (::inet_pton(AF_INET6, a.ip.c_str(), e.addr) != 1 || std::memcmp(e.addr, one, 16) != 0)
    return fail(makeError(errorKind::other, a.ip + " is not a loopback address"));
  return e;
}

struct ends {
  endPoint self;  // this process's end
  endPoint peer;
};

result<ends> loopbackEnds(const socketStream& conn) {
  auto self = conn.localAddress();
  if (!self) return fail(wrapError("peer owner", self.error()));
  auto peer = conn.peerAddress();
  if (!peer) return fail(wrapError("peer owner", peer.error()));
  auto s = loopbackEnd(*self);
  if (!s) return fail(wrapError("peer owner", s.error()));
  auto p = loopbackEnd(*peer);
  if (!p) return fail(wrapError("peer owner", p.error()));
  return ends{*s, *p};
}

// Kept apart from failures to ask: the kernel answered, and nobody holds it.
error notHeld() {
  error e = systemError(ENOENT, "");
  e.message = "peer owner: no process holds the peer's socket";
  return e;
}

// Asks inet_diag for the one socket whose own end is the peer and whose remote
// end is us; the kernel answers within the send, so the reply waits already.
result<uid_t> byDiag(const ends& e) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return fail(systemError(errno, "peer owner: socket diagnostics"));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } guard{fd};

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = 1;
  ask.request.sdiag_family = static_cast<std::uint8_t>(e.peer.family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = htons(e.peer.port);
  ask.request.id.idiag_dport = htons(e.self.port);
  const std::size_t length = e.peer.family == AF_INET ? 4 : 16;
  std::memcpy(ask.request.id.idiag_src, e.peer.addr, length);
  std::memcpy(ask.request.id.idiag_dst, e.self.addr, length);
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return fail(systemError(errno, "peer owner: socket diagnostics"));

  alignas(nlmsghdr) char buf[8192];
  ssize_t got;
  do {
    got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(systemError(errno, "peer owner: socket diagnostics"));
  int left = static_cast<int>(got);
  // NLMSG_OK, less its comparison of the header's unsigned length with the
  // signed count of bytes left, made here once the count is known positive.
  const auto whole = [&left](const nlmsghdr* h) {
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
  };
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); whole(h); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len >= NLMSG_LENGTH(sizeof *err) && err->error == -ENOENT) return fail(notHeld());
      int code = h->nlmsg_len >= NLMSG_LENGTH(sizeof *err) ? -err->error : EPROTO;
      return fail(systemError(code, "peer owner: socket diagnostics"));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // A socket no process holds (closed, or a closing connection's remains)
    // reports uid 0, which must not pass for root.
    if (m->idiag_inode == 0) return fail(notHeld());
    return static_cast<uid_t>(m->idiag_uid);
  }
  return fail(makeError(errorKind::protocol, "peer owner: no answer from the socket diagnostics"));
}

// The text /proc/net/tcp* gives an address: each 32-bit word printed in hex
// as the host reads it, then ":" and the port.
std::string tableText(int family, const unsigned char* addr, std::uint16_t port) {
  std::string out;
  char word[16];
  for (int i = 0; i < (family == AF_INET ? 1 : 4); ++i) {
    std::uint32_t w;
    std::memcpy(&w, addr + 4 * i, 4);
    std::snprintf(word, sizeof word, "%08X", w);
    out += word;
  }
  std::snprintf(word, sizeof word, ":%04X", port);
  return out + word;
}

// The forms an end may take in the tables: as it is, and an IPv4 end also as
// an IPv4-mapped IPv6 address.
std::vector<std::string> tableForms(const endPoint& e) {
  std::vector<std::string> forms{tableText(e.family, e.addr, e.port)};
  if (e.family == AF_INET) {
    unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(mapped + 12, e.addr, 4);
    forms.push_back(tableText(AF_INET6, mapped, e.port));
  }
  return forms;
}

bool sameText(std::string_view a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

bool anyOf(std::string_view token, const std::vector<std::string>& forms) {
  for (const auto& f : forms)
    if (sameText(token, f)) return true;
  return false;
}

std::optional<uid_t> ownerIn(std::string_view table, const endPoint& self, const endPoint& remote) {
  const auto selfForms = tableForms(self);
  const auto remoteForms = tableForms(remote);
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(at, end - at);
    at = end + 1;
    // sl local remote st queues timer retransmits uid timeout inode ...
    std::string_view fields[10];
    std::size_t n = 0, i = 0;
    while (n < 10 && i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) fields[n++] = line.substr(start, i - start);
    }
    if (n < 10 || !anyOf(fields[1], selfForms) || !anyOf(fields[2], remoteForms)) continue;
    auto number = [](std::string_view t) -> std::optional<unsigned long> {
      if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      return std::stoul(std::string(t));
    };
    auto uid = number(fields[7]);
    auto inode = number(fields[9]);
    if (!uid || !inode || *inode == 0) continue;
    return static_cast<uid_t>(*uid);
  }
  return std::nullopt;
}

result<std::string> readTable(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, std::string("peer owner: open ") + path));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(systemError(e, std::string("peer owner: read ") + path));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

result<uid_t> byTables(const ends& e) {
  std::optional<error> trouble;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto table = readTable(path);
    if (!table) {
      trouble = table.error();
      continue;
    }
    if (auto owner = ownerIn(*table, e.peer, e.self)) return *owner;
  }
  if (trouble) return fail(*trouble);
  return fail(notHeld());
}

}  // namespace

result<uid_t> loopbackPeerOwner(const socketStream& conn, peerOwnerSource only) {
  auto e = loopbackEnds(conn);
  if (!e) return fail(e.error());
  return only == peerOwnerSource::socketDiag ? byDiag(*e) : byTables(*e);
}

result<uid_t> loopbackPeerOwner(const socketStream& conn) {
  auto e = loopbackEnds(conn);
  if (!e) return fail(e.error());
  auto owner = byDiag(*e);
  if (owner) return owner;
  // A peer the kernel reports as gone is gone; the tables would say the same.
  if (owner.error().wrapsCondition(std::errc::no_such_file_or_directory)) return owner;
  return byTables(*e);
}

std::optional<uid_t> ownerInSocketTable(std::string_view table, const socketAddress& self,
                                        const socketAddress& remote) {
  auto s = loopbackEnd(self);
  auto r = loopbackEnd(remote);
  if (!s || !r) return std::nullopt;
  return ownerIn(table, *s, *r);
}

}  // namespace tarvolin
