#pragma once
// "connect" and "disconnect" of a page tab, and the FTP side of a tab: the
// readiness check that signs in again when the server dropped the control
// connection, and the FTP and FTPS folder listing of "remote".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/listing.h"
#include "core/rwlock.h"
#include "ftp/client.h"
#include "servers/registry.h"
#include "sftp/keyscan.h"
#include "sftp/session.h"

namespace tarvolin {

// Time limits of the connection actions; tests pass short ones.
struct connectLimits {
  // One step on a tab's FTP connection: signing in again, listing, following links.
  std::chrono::milliseconds operation{25000};
};

// The part of the engine these actions work with.
struct connectEnv {
  remoteConns& conns;
  std::string settingsFolder;
  ftpDemoDialer demo;  // the built-in demo server
  ftpLimits ftp;
  connectLimits limits{};
  // The saved server of a `siteId` (none: no such server), or the problem of
  // reading the book. Unset while the engine has no saved-server book.
  std::function<std::expected<std::optional<selectedServer>, problem>(const std::string&)> findSite;
  vaultReader vault;
  // What SFTP sessions need; unset, SFTP accounts cannot connect.
  std::optional<sftp::sshSetup> ssh;
};

// What "connect" answers: on success the account, listing and notice; on
// failure the problem and, for SFTP, the host keys the user may choose from.
struct connectAnswer {
  profile account;  // checked, without password
  listing list;
  std::optional<problem> notice;  // START_FOLDER_UNAVAILABLE
  std::optional<selectedServer> saved;
  std::optional<problem> failure;
  std::vector<sftp::hostKey> keys;
};

// "connect": checks the account, signs in and lists the start folder, and
// registers the tab's connection only on success (a failed connect leaves the
// tab's old connection as it was). `approved` is the fingerprint the user
// ticked. The caller holds the work gate and the connection lock exclusively.
connectAnswer connectServer(connectEnv& env, std::stop_token cancel, const std::string& id,
                            const std::string& siteId, const profile& requested,
                            const std::string& typedPassword, const std::string& approved);

// "disconnect": removes the tab's connection and closes its control
// connection. An id without a connection is no error.
std::optional<problem> disconnectConn(connectEnv& env, const std::string& id);

// Stage "Connect": no open connection of the tab signed in as the request's account.
problem reconnectNeeded();

// The tab's connection with a signed-in client; signs in again when the
// server dropped it. The caller holds the connection's own lock.
std::expected<std::shared_ptr<remoteConn>, problem> readyFTP(const context& ctx, connectEnv& env,
                                                             const std::string& id, const profile& p);
// Replaces the connection's client by a fresh sign-in (no certificate can be
// approved here). The caller holds the connection's own lock.
std::optional<problem> reconnectFTP(const context& ctx, connectEnv& env, remoteConn& c, const profile& p);

// "remote" for FTP and FTPS: the listing of `path` on the tab's connection.
// Takes `connectionLock` shared and only tries the connection's own lock,
// answering BUSY when a transfer of the tab holds it.
std::expected<listing, problem> ftpRemote(connectEnv& env, sharedMutex& connectionLock,
                                          std::stop_token cancel, const std::string& id,
                                          const profile& requested, const std::string& path);

}  // namespace tarvolin
