#pragma once
// The local account behind the other end of a loopback TCP connection, as the
// kernel records it. Every local process shares the loopback address, so a
// server on 127.0.0.1 that must serve only its own user asks who owns the
// peer's socket instead of trusting the address.

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "net/error.h"
#include "net/socket.h"

namespace tarvolin {

// The user id that owns the peer's socket of `conn`, a TCP connection whose
// two ends are loopback addresses. Asks the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag with the connection's four addresses) and reads
// /proc/net/tcp and /proc/net/tcp6 when netlink gives no answer. Fails when an
// end is not a loopback address, or when no process holds the peer's socket
// any more (it was closed, or lingers only as a closing connection, whose
// owner the kernel no longer records): a caller refuses the connection then.
// Does not wait for the peer; any thread.
result<uid_t> loopbackPeerOwner(const socketStream& conn);

// Where an owner is read: the socket diagnostics or the /proc tables.
enum class peerOwnerSource { socketDiag, socketTables };
// The same answer from one source alone.
result<uid_t> loopbackPeerOwner(const socketStream& conn, peerOwnerSource only);

// The owner of the socket whose own end is `self` and whose remote end is
// `remote`, found in the text of /proc/net/tcp or /proc/net/tcp6; nothing
// when no row held by a process matches. An IPv4 pair also matches its
// IPv4-mapped form in the IPv6 table. Pure; any thread.
std::optional<uid_t> ownerInSocketTable(std::string_view table, const socketAddress& self,
                                        const socketAddress& remote);

}  // namespace tarvolin
