/*
 * Looks up, swaps and removes shared connection entries under one mutex, and picks the password
 * for a connect from what was typed, held or stored. Lookups hand out shared pointers, so a caller
 * can keep using an entry after it was replaced. storeConn changes the map first, then runs the
 * watch callback and closes the old client, both after releasing the registry lock.
 */
#include "servers/registry.h"

namespace tarvolin {

std::optional<error> lockConnection(std::unique_lock<std::timed_mutex>& held, const context& scope,
                                    std::chrono::milliseconds poll) {
  // The scope is looked at after a failed try, so a free lock is taken even when the scope has
  // already ended. On nullopt, `held` owns the lock.
  while (!held.try_lock_for(poll)) {
    if (auto e = scope.done()) return e;
  }
  return std::nullopt;
}

std::shared_ptr<remoteConn> remoteConns::conn(const std::string& id) const {
  std::lock_guard l(mu_);
  auto it = m_.find(id);
  return it == m_.end() ? nullptr : it->second;
}

bool remoteConns::connectionFull(const std::string& id) const {
  std::lock_guard l(mu_);
  return m_.count(id) == 0 && m_.size() >= limits_.connections;
}

void remoteConns::storeConn(const std::string& id, std::shared_ptr<remoteConn> c) {
  std::shared_ptr<remoteConn> old;
  std::function<void(const std::string&)> stop;
  {
    std::lock_guard l(mu_);
    auto it = m_.find(id);
    if (it != m_.end()) old = it->second;
    if (c)
      m_[id] = c;
    else if (it != m_.end())
      m_.erase(it);
    // Copied so that it can run unlocked: a callback that calls back into the registry would
    // otherwise deadlock on mu_.
    stop = stopWatches_;
  }
  // Removing an id that had nothing changes nothing, so no watch stops then.
  if (c != old && stop) stop(id);
  // Storing the same pointer again must not close the client still in use.
  if (old && old != c) {
    std::lock_guard l(old->mu);
    if (old->client) old->client->closeControl();
    old->client.reset();
  }
}

std::vector<profile> remoteConns::connectedProfiles() const {
  std::lock_guard l(mu_);
  std::vector<profile> out;
  for (const auto& [id, c] : m_) out.push_back(c->account);
  return out;
}

std::string remoteConns::heldSFTPPassword(const profile& p) const {
  if (p.protocolName() != "sftp") return {};
  const std::string sig = p.signature();
  std::lock_guard l(mu_);
  for (const auto& [id, c] : m_) {
    if (!c->password.empty() && c->account.protocolName() == "sftp" && c->account.signature() == sig &&
        c->account.key == p.key)
      return c->password;
  }
  return {};
}

void remoteConns::onStopWatches(std::function<void(const std::string&)> stop) {
  std::lock_guard l(mu_);
  stopWatches_ = std::move(stop);
}

std::expected<std::string, problem> connectionSecret(const remoteConns& conns, const std::string& id,
                                                     const std::string& typed,
                                                     const std::optional<selectedServer>& selected,
                                                     const profile& p, const vaultReader& vault) {
  if (!typed.empty()) return typed;
  if (auto c = conns.conn(id)) {
    if (!c->password.empty() && c->account.signature() == p.signature() && c->account.key == p.key)
      return c->password;
  }
  // An empty string is a success here, meaning no password. Once a remembered one is expected, a
  // missing or failing vault is an error instead.
  if (!selected || !selected->remember) return std::string();
  auto stored = vault ? vault(*selected) : result<std::string>(fail(makeError(errorKind::other, "no vault")));
  if (!stored) return std::unexpected(problems::credentialStore());
  return *stored;
}

}  // namespace tarvolin
