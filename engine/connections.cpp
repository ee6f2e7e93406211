/*
 * Connects and disconnects the page's tabs and lists folders over FTP, using an environment built
 * from the app for stored servers, passwords and SSH setup. Connections live in a.conns under the
 * tab's id, and kept SFTP sessions in a.sessions under the account's signature. Connect and
 * disconnect note the old connection before changing it, because the session cleanup afterwards
 * needs to know which account was left. The tab with the empty id also updates which server is
 * remembered as the last one.
 */
#include "engine/connections.h"

#include "demo/demo.h"
#include "engine/read_path.h"
#include "engine/site_actions.h"
#include "servers/connect.h"

namespace tarvolin {
namespace {

response failed(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

selectedServer selectedOf(const site& s) {
  selectedServer out;
  out.id = s.id;
  out.account = s.profile;
  out.startPath = s.startPath;
  out.remember = s.remember;
  out.restore = s.restore;
  return out;
}

}  // namespace

connectEnv connectEnvFor(app& a) {
  // The values are matched to connectEnv's fields by position, so adding or moving a field there
  // means changing this line too.
  connectEnv env{a.conns, a.data, dialDemo, {}, {}, {}, {}, sshFor(a)};
  const std::string folder = a.data;
  env.findSite =
      [folder](const std::string& siteId) -> std::expected<std::optional<selectedServer>, problem> {
    // A failed read is an error, while an unknown id is a success with an empty optional, so
    // callers can tell the two apart.
    auto found = findSite(folder, siteId);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<selectedServer>();
    return std::optional<selectedServer>(selectedOf(**found));
  };
  // sitesEnvFor returns a temporary, so the callback keeps its own vault instead of referring into
  // it.
  env.vault = [vault = sitesEnvFor(a).vault, folder](const selectedServer& s) {
    return vault.load(secretKey(folder, s.id, s.account));
  };
  return env;
}

namespace {

// The kept SFTP sessions of an account no tab is connected to any more are
// closed: they were there for that tab's browsing and queue.
void closeSessionsLeftBy(app& a, const std::shared_ptr<remoteConn>& before) {
  if (!before || before->account.protocolName() != "sftp") return;
  const std::string account = before->account.signature();
  // Must run after the tab's connection was replaced or removed; before that, the tab itself would
  // match here and nothing would be closed.
  for (const auto& p : a.conns.connectedProfiles()) {
    if (p.protocolName() == "sftp" && p.signature() == account) return;
  }
  a.sessions.closeAccount(account);
}

}  // namespace

response connectAction(app& a, std::stop_token cancel, request& req) {
  auto env = connectEnvFor(a);
  auto before = a.conns.conn(req.connectionId);
  // The server as stored goes back with the answer.
  std::optional<site> stored;
  if (!req.siteId.empty()) {
    // Replaces the default lookup to keep the full site for the answer, as selectedServer carries
    // just part of it.
    env.findSite = [&](const std::string& siteId) -> std::expected<std::optional<selectedServer>, problem> {
      auto found = findSite(a.data, siteId);
      if (!found) return std::unexpected(std::move(found.error()));
      stored = std::move(*found);
      if (!stored) return std::optional<selectedServer>();
      return std::optional<selectedServer>(selectedOf(*stored));
    };
  }
  auto r =
      connectServer(env, cancel, req.connectionId, req.siteId, req.profile, req.password, req.fingerprint);
  response out;
  if (r.failure) {
    out.error = std::move(r.failure);
    out.keys = std::move(r.keys);
    return out;
  }
  // Signing in again to the same account keeps its sessions, and a failed connect has returned
  // above without touching them.
  if (before && before->account.signature() != r.account.signature()) closeSessionsLeftBy(a, before);
  out.profile = r.account;
  out.list = std::move(r.list);
  out.notice = std::move(r.notice);
  if (r.saved) out.saved = std::move(stored);
  // Only the first tab decides which server comes back at start.
  if (req.connectionId.empty()) {
    sitesEnv book = sitesEnvFor(a);
    // A server that is not saved or not marked for restore passes an empty id. The connection
    // already stands, so a failure here becomes a notice, and gives way to one already set.
    auto unsaved = markLastServer(book, r.saved && r.saved->restore ? r.saved->id : std::string());
    if (unsaved && !out.notice) out.notice = std::move(unsaved);
  }
  return out;
}

response disconnectAction(app& a, std::stop_token, request& req) {
  auto env = connectEnvFor(a);
  auto before = a.conns.conn(req.connectionId);
  if (auto p = disconnectConn(env, req.connectionId)) return failed(std::move(*p));
  closeSessionsLeftBy(a, before);
  if (req.connectionId.empty()) {
    sitesEnv book = sitesEnvFor(a);
    // Unlike in connectAction, a failure here is returned as an error, although the tab is already
    // disconnected.
    if (auto p = clearLastServer(book)) return failed(std::move(*p));
  }
  return {};
}

response ftpRemoteAction(app& a, std::stop_token cancel, request& req) {
  auto env = connectEnvFor(a);
  auto l = ftpRemote(env, a.connection, cancel, req.connectionId, req.profile, req.path);
  if (!l) return failed(std::move(l.error()));
  response out;
  // Skipped names do not fail the listing. The count is read before the list is moved out on the
  // next line.
  if (l->skipped > 0) out.notice = problems::serverNamesSkipped(l->skipped);
  out.list = std::move(*l);
  return out;
}

void startDemoServer(const std::string& settingsFolder) {
  setDemoRoot(settingsFolder + "/demo-server");
  // The callback owns a copy of the folder, as it is kept after this function returns.
  builtInDemo().setPasswordSource([settingsFolder] { return demoPassword(settingsFolder); });
}

}  // namespace tarvolin
