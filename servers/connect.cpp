/*
 * Signs a tab in to a server, lists its first folder, and keeps the result in the registry
 * env.conns for later calls. An SFTP connection is stored as account and password only, while an
 * FTP one also holds its open client. Later FTP calls reuse that client or have reconnectFTP
 * replace it, using the stored password. They first compare the request's account with the stored
 * one, so a tab never works on a session of another account.
 */
#include "servers/connect.h"

#include <shared_mutex>

#include "core/text.h"
#include "ftp/folders.h"
#include "ftp/trust.h"
#include "servers/sites_rules.h"

namespace tarvolin {
namespace {

// The caveat of a first listing: the start folder it could not open weighs
// more than the items it left out, which the next listing reports again.
std::optional<problem> firstListingNotice(bool fellBack, const listing& l) {
  if (fellBack) return problems::startFolderUnavailable();
  if (l.skipped > 0) return problems::serverNamesSkipped(l.skipped);
  return std::nullopt;
}

ftpSignIn signInOf(connectEnv& env, const std::string& password, std::shared_ptr<ftpTLSStarter> tls) {
  ftpSignIn how;
  how.password = password;
  how.tls = std::move(tls);
  how.demo = env.demo;
  return how;
}

std::expected<connectAnswer, problem> connectSteps(connectEnv& env, std::stop_token cancel,
                                                   const std::string& id, const std::string& siteId,
                                                   const profile& requested, const std::string& typedPassword,
                                                   const std::string& approved,
                                                   std::vector<sftp::hostKey>& keys) {
  // Asked before any sign-in, so a tab that could not be stored costs no network traffic.
  if (env.conns.connectionFull(id)) return std::unexpected(problems::connectionLimit());
  profile wanted = requested;
  std::optional<selectedServer> selected;
  if (!siteId.empty()) {
    if (!env.findSite) return std::unexpected(problems::siteStore());
    // The result has two layers: an error means the lookup failed, while an empty value means it
    // worked but there is no such server. When one is found, its account replaces the requested
    // one entirely.
    auto found = env.findSite(siteId);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(problems::siteNotFound());
    selected = std::move(*found);
    wanted = selected->account;
  }
  auto [account, refused] = wanted.checked();
  if (refused) return std::unexpected(std::move(*refused));
  // From here the password travels only in `secret`. This account goes into both the stored
  // connection and the answer, so a password left in it would reach the caller.
  account.password.clear();
  std::string start;
  // A saved start path that is not valid is dropped without a message, and the listing begins with
  // an empty start.
  if (selected && validRemoteFolder(selected->startPath)) start = selected->startPath;

  // Nothing has been stored yet, so the registry still holds the tab's earlier connection when it
  // is passed in here.
  auto secret = connectionSecret(env.conns, id, typedPassword, selected, account, env.vault);
  if (!secret) return std::unexpected(std::move(secret.error()));

  if (account.protocolName() == "sftp") {
    const std::string& pw = *secret;
    if (!env.ssh) return std::unexpected(problems::operationFailed("Connect"));
    // The password reaches `ssh` through the askpass channel, so its bound is that channel's.
    if (pw.size() > env.ssh->lim.maxSecret || pw.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return std::unexpected(problems::loginRejected(
          "Sign in", situations::loginRejected::passwordUnusable, "This password cannot be used",
          "Passwords with line breaks are not supported. Check the password and try again."));
    // The password is added to a copy, which leaves `account` fit for the answer.
    profile withPassword = account;
    withPassword.password = pw;
    // This context carries the cancel request but no deadline, unlike the FTP one further down.
    const context ctx(cancel);
    auto first = sftp::connectAt(*env.ssh, ctx, withPassword, approved, start);
    // The keys are handed out before the result is tested, because they matter when the connect
    // fails: the user may have to choose one of them.
    keys = std::move(first.keys);
    if (first.issue) return std::unexpected(std::move(*first.issue));
    if (!first.list) return std::unexpected(problems::operationFailed("List server folder"));
    // Links need a second session, so it is opened only when the listing holds at least one.
    bool links = false;
    for (const auto& e : first.list->entries.value_or(std::vector<entry>{})) links = links || e.isSymlink;
    if (links) {
      // Whatever this second session reports, the connection stands.
      (void)sftp::openSession(*env.ssh, ctx, withPassword, env.ssh->lim.listTimeout, [&](sftp::wire& w) {
        (void)w.followLinks(*first.list);
        return std::optional<problem>();
      });
    }
    // An SFTP connection keeps no client. It is stored only now, after the listing has succeeded,
    // so earlier failures leave the tab's old connection alone.
    auto c = std::make_shared<remoteConn>();
    c->account = account;
    c->password = pw;
    env.conns.storeConn(id, c);
    connectAnswer out;
    out.account = account;
    // The notice reads the listing's skipped count, so it is made before the listing is moved into
    // the answer.
    out.notice = firstListingNotice(first.fellBack, *first.list);
    out.list = std::move(*first.list);
    out.saved = std::move(selected);
    return out;
  }

  // One deadline, 25 seconds by default, covers signing in, listing and following links together;
  // a slow sign-in leaves less time for the rest.
  const context ctx = context(cancel).child(env.limits.operation);
  auto tls = ftpsTLS(env.settingsFolder, approved, account);
  if (!tls) return std::unexpected(std::move(tls.error()));
  auto client = openFTP(ctx, signInOf(env, *secret, *tls), account, env.ftp);
  if (!client) return std::unexpected(std::move(client.error()));
  auto first = listStart(ctx, **client, start);
  if (!first) {
    (*client)->closeControl();
    return std::unexpected(std::move(first.error()));
  }
  // Unlike in the SFTP branch, a problem with the links fails the whole connect here, and the
  // fresh client is closed instead of stored.
  if (auto links = followLinks(ctx, **client, first->list)) {
    (*client)->closeControl();
    return std::unexpected(std::move(*links));
  }
  auto c = std::make_shared<remoteConn>();
  c->account = account;
  c->password = *secret;
  c->client = std::move(*client);
  env.conns.storeConn(id, c);

  connectAnswer out;
  out.account = account;
  out.notice = firstListingNotice(first->fellBack, first->list);
  out.list = std::move(first->list);
  out.saved = std::move(selected);
  return out;
}

}  // namespace

problem reconnectNeeded() {
  return problems::passwordRequired("Connect", situations::passwordRequired::reconnect,
                                    "Reconnect to this server", "Open Saved servers and connect again.");
}

connectAnswer connectServer(connectEnv& env, std::stop_token cancel, const std::string& id,
                            const std::string& siteId, const profile& requested,
                            const std::string& typedPassword, const std::string& approved) {
  // Passed by reference because a failed result has no room for the keys; on success they are
  // dropped.
  std::vector<sftp::hostKey> keys;
  auto r = connectSteps(env, std::move(cancel), id, siteId, requested, typedPassword, approved, keys);
  if (r) return std::move(*r);
  connectAnswer failed;
  failed.failure = std::move(r.error());
  failed.keys = std::move(keys);
  return failed;
}

std::optional<problem> disconnectConn(connectEnv& env, const std::string& id) {
  env.conns.storeConn(id, nullptr);
  return std::nullopt;
}

std::optional<problem> reconnectFTP(const context& ctx, connectEnv& env, remoteConn& c, const profile& p) {
  // The old client goes first, so if a later step fails the connection is left without one.
  // ftpRemote and readyFTP take a missing client as the sign to sign in again.
  if (c.client) c.client->closeControl();
  c.client.reset();
  auto tls = ftpsTLS(env.settingsFolder, "", p);
  if (!tls) return std::move(tls.error());
  auto client = openFTP(ctx, signInOf(env, c.password, *tls), p, env.ftp);
  if (!client) return std::move(client.error());
  c.client = std::move(*client);
  return std::nullopt;
}

std::expected<std::shared_ptr<remoteConn>, problem> readyFTP(const context& ctx, connectEnv& env,
                                                             const std::string& id, const profile& p) {
  auto [account, refused] = p.checked();
  if (refused) return std::unexpected(std::move(*refused));
  auto c = env.conns.conn(id);
  // A new sign-in needs the stored password, so a connection without one is turned away here, even
  // if its client might still work.
  if (!c || c->password.empty() || !c->account.sameSession(account))
    return std::unexpected(reconnectNeeded());
  if (c->client) {
    auto noop = c->client->command(ctx, "NOOP");
    // Any reply other than 421, even a refusal of NOOP, shows that the control connection is
    // alive. 421 is the FTP reply for a service that is closing the connection, so it leads to a
    // new sign-in, as does no reply at all.
    if (noop && noop->first != 421) return c;
  }
  if (auto trouble = reconnectFTP(ctx, env, *c, account)) return std::unexpected(std::move(*trouble));
  return c;
}

std::expected<listing, problem> ftpRemote(connectEnv& env, sharedMutex& connectionLock,
                                          std::stop_token cancel, const std::string& id,
                                          const profile& requested, const std::string& path) {
  auto [account, refused] = requested.checked();
  if (refused) return std::unexpected(std::move(*refused));
  // Held until the listing is done, so connect, whose caller holds this lock exclusively, cannot
  // replace the connection meanwhile. It is taken before the connection's own lock.
  std::shared_lock shared(connectionLock);
  auto c = env.conns.conn(id);
  if (!c) return std::unexpected(reconnectNeeded());
  // Declared after `c`, so it is released before the shared pointer lets go of the connection that
  // contains the mutex.
  std::unique_lock own(c->mu, std::try_to_lock);
  if (!own.owns_lock()) return std::unexpected(problems::busy());
  if (!c->account.sameSession(account) || c->password.empty()) return std::unexpected(reconnectNeeded());
  const context ctx = context(cancel).child(env.limits.operation);
  if (!c->client) {
    if (auto trouble = reconnectFTP(ctx, env, *c, account)) return std::unexpected(std::move(*trouble));
  }
  auto l = list(ctx, *c->client, path);
  // Only a connection error is worth a new sign-in. When the context is done, by cancel or by
  // time, another try would fail as well, so the first error is kept.
  if (!l && l.error().code == codes::ftpConnection && !ctx.done()) {
    // The server dropped the connection while it sat idle: sign in once more.
    if (auto trouble = reconnectFTP(ctx, env, *c, account)) return std::unexpected(std::move(*trouble));
    // Runs once and on the same context: if the first try used 5 of the 25 seconds, the sign-in
    // and this listing share the remaining 20. A second failure is returned as it is.
    l = list(ctx, *c->client, path);
  }
  if (!l) return std::unexpected(std::move(l.error()));
  if (auto links = followLinks(ctx, *c->client, *l)) return std::unexpected(std::move(*links));
  return std::move(*l);
}

}  // namespace tarvolin
