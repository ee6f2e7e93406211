/*
 * Picks the handler for a call, applies the shared checks and runs the handler under the locks its
 * route asks for. The order matters: the rule is chosen, job patterns are checked, then the
 * connection id, then unknown actions are answered, and only then does the route decide between a
 * plain run, the read path and a run alone under the gate. Handlers run through runGuarded, so a
 * thrown exception becomes an ordinary answer and the locks around it are released in the normal
 * way. The built-in table is made once and shared by the request threads.
 */
#include "engine/dispatcher.h"

#include <array>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "core/paths.h"
#include "core/problem_codes.h"
#include "demo/demo.h"
#include "engine/archive_actions.h"
#include "engine/assistant_actions.h"
#include "engine/cloud_actions.h"
#include "engine/compare_actions.h"
#include "engine/connections.h"
#include "engine/default_local_path.h"
#include "engine/edit_actions.h"
#include "engine/file_actions.h"
#include "engine/filter_actions.h"
#include "engine/history_actions.h"
#include "engine/key_actions.h"
#include "engine/local_model_actions.h"
#include "engine/plan_actions.h"
#include "engine/preview_actions.h"
#include "engine/queue_store.h"
#include "engine/read_path.h"
#include "engine/remote_file_actions.h"
#include "engine/search_actions.h"
#include "engine/site_actions.h"
#include "engine/site_io_actions.h"
#include "engine/text_actions.h"
#include "engine/transfers.h"
#include "engine/trust_actions.h"
#include "engine/version.h"

namespace tarvolin {
namespace {

// A name listed here matters only if the table has a handler for it and its route is neither
// immediate nor unlocked. Keep the size equal to the number of names: a larger one would leave
// empty names at the end, a smaller one does not compile.
constexpr std::array<std::string_view, 25> connectionActions = {
    "remote",
    "search",
    "connect",
    "transfer",
    "save-site",
    "text-diff",
    "disconnect",
    "edit-start",
    "edit-upload",
    "folder-size",
    "move-remote",
    "execute-plan",
    "mkdir-remote",
    "chmod-remote",
    "compare-tree",
    "delete-remote",
    "rename-remote",
    "preview-remote",
    "ssh-key-install",
    "duplicate-remote",
    "ondri-change-diff",
    "ondri-change-read",
    "ondri-apply-change",
    "ondri-file-prepare",
    "sync-schedule-connect",
};

response withError(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

response heartbeat(app&, std::stop_token, request&) { return {}; }

response about(app&, std::stop_token, request&) {
  response r;
  r.version = std::string(trimSpace(versionFile));
  r.platform = "linux";
  return r;
}

// A handler that throws must not take the request thread down with it.
// The page gets the plain problem; the cause goes to the engine log. Only the
// action's name goes with it (one of the table's, never the caller's text):
// the request's fields may hold a password or a launch code.
response failedWith(app& a, const request& req, std::string_view cause) {
  std::string line = "dispatcher: ";
  line += req.action;
  line += " failed: ";
  line += cause;
  if (a.log)
    a.log(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
  return withError(problems::operationFailed("Request"));
}

// Catches inside the scope of the caller's locks, so runAlone and the read path see a normal
// return whatever the handler threw. The second catch is for thrown values that do not derive from
// std::exception and so have no text to log.
response runGuarded(const actionHandler& run, app& a, std::stop_token cancel, request& req) {
  try {
    return run(a, std::move(cancel), req);
  } catch (const std::exception& e) {
    return failedWith(a, req, e.what());
  } catch (...) {
    return failedWith(a, req, "an exception of unknown type");
  }
}

// Which handler, and by which route, serves one call.
struct chosen {
  actionRoute route = actionRoute::exclusive;
  const actionHandler* run = nullptr;  // none: nothing handles the action
  connectionHold hold = connectionHold::none;
};

// "remote" splits by protocol: SFTP listings go through the read path, other
// protocols not. A rule without a handler is answered like any string nobody
// handles.
chosen choose(const actionTable& table, const request& req) {
  chosen c;
  const actionRule* rule = table.find(req.action);
  if (rule == nullptr) return c;
  c.route = rule->route;
  // Points into the table's own rule instead of copying the handler, so the table must outlive the
  // call and must not change while it runs.
  c.run = &rule->run;
  c.hold = rule->hold;
  if (rule->protocolSplit && req.profile.protocolName() != "sftp") {
    c.route = actionRoute::direct;
    c.run = &rule->otherProtocols;
  }
  // The whole choice is reset, not just the handler: the route falls back to exclusive, so a rule
  // without a handler goes through the same pattern check and gate test as an unknown name, even
  // if it was registered as immediate.
  if (!*c.run) c = chosen{};
  return c;
}

std::optional<problem> patternProblem(const actionTable& table, const request& req) {
  if (!table.jobPatterns) return std::nullopt;
  // Exclusions are checked before inclusions and the first problem ends the check, so a call with
  // faults in both lists reports the one in the exclusions.
  for (const texts* patterns : {&req.jobExclude, &req.jobInclude}) {
    if (patterns->empty()) continue;
    if (auto refused = table.jobPatterns(*patterns)) return refused;
  }
  return std::nullopt;
}

// Everything that is neither read, transfer nor direct runs alone.
response runAlone(const chosen& c, app& a, std::stop_token cancel, request& req) {
  // Tried once, never waited for: a second exclusive call is told at once that the engine is busy.
  // The gate is declared before the other locks, so it is released after them.
  std::unique_lock gate(a.gate, std::try_to_lock);
  if (!gate.owns_lock()) return withError(problems::busy());
  if (c.hold == connectionHold::connectionLock) {
    // Listings of other tabs hold the lock shared; a page that gives up while
    // this waits for them must not leave the wait behind.
    if (!a.connection.lock(cancel)) return withError(problems::busy());
    // The lock is already held at this point. Adopting it leaves the release to the destructor, on
    // each way out of the block.
    std::unique_lock exclusive(a.connection, std::adopt_lock);
    return runGuarded(*c.run, a, cancel, req);
  }
  if (c.hold == connectionHold::ownConnection) {
    // This shared pointer keeps the connection and its mutex alive while the action runs, even if
    // the registry drops its entry meanwhile. It is declared before the lock so that the mutex is
    // unlocked before the pointer lets go.
    std::shared_ptr<remoteConn> conn = a.conns.conn(req.connectionId);
    // Declared outside the condition so the hold lasts through the handler. With no open
    // connection under that id it stays empty and the handler runs without it.
    std::unique_lock<std::timed_mutex> own;
    if (conn) {
      own = std::unique_lock(conn->mu, std::defer_lock);
      const context waiting(cancel);
      // A result that tests true means the lock was not obtained, for instance because the page
      // left during the wait. The handler is then not started.
      if (lockConnection(own, waiting, a.conns.lim().lockPoll)) return withError(problems::busy());
    }
    return runGuarded(*c.run, a, cancel, req);
  }
  return runGuarded(*c.run, a, cancel, req);
}

// Registration order counts only for equal names, where the later rule replaces the earlier one.
// The route given here decides the locking, so a handler shared by several names can run under
// different locks: sshKeysRequest lists keys directly, creates them under the gate, and installs
// them with the tab's connection held as well.
actionTable buildEngineActions() {
  actionTable t;
  t.add(actionOf("heartbeat", actionRoute::unlocked, heartbeat));
  t.add(actionOf("about", actionRoute::unlocked, about));
  t.add(actionOf("local", actionRoute::read, localListing));
  t.add(actionOf("default-local-path", actionRoute::exclusive, defaultLocalPathRequest));
  t.add(actionOf("set-default-local-path", actionRoute::exclusive, defaultLocalPathRequest));
  // Server listings join as one split rule: the SFTP listing through the read
  // path, the FTP listing of the tab's connection directly.
  actionRule remote = actionOf("remote", actionRoute::read, sftpListing);
  remote.protocolSplit = true;
  remote.otherProtocols = ftpRemoteAction;
  t.add(std::move(remote));
  t.add(actionOf("connect", actionRoute::exclusive, connectAction, connectionHold::connectionLock));
  t.add(actionOf("disconnect", actionRoute::exclusive, disconnectAction, connectionHold::connectionLock));
  for (const char* name : {"sites", "save-site", "delete-site", "favorite-site", "rename-group", "bookmarks",
                           "add-bookmark", "remove-bookmark"})
    t.add(actionOf(name, actionRoute::exclusive, siteRequest));
  for (const char* name : {"export-sites", "import-sites", "import-sites-apply"})
    t.add(actionOf(name, actionRoute::exclusive, siteIORequest));
  t.add(actionOf("transfer-progress", actionRoute::unlocked, transferProgressAction));
  t.add(actionOf("cancel-transfer", actionRoute::unlocked, cancelTransferAction));
  t.add(actionOf("bandwidth", actionRoute::read, bandwidthAction));
  t.add(actionOf("set-bandwidth", actionRoute::read, bandwidthAction));
  t.add(actionOf("transfer", actionRoute::transfer, transferAction));
  t.add(actionOf("transfer-filters", actionRoute::unlocked, transferFiltersRequest));
  t.add(actionOf("set-transfer-filters", actionRoute::unlocked, transferFiltersRequest));
  t.add(actionOf("load-queue", actionRoute::unlocked, queueRequest));
  t.add(actionOf("save-queue", actionRoute::unlocked, queueRequest));
  t.add(actionOf("update-queue", actionRoute::unlocked, queueRequest));
  t.add(actionOf("mkdir-local", actionRoute::direct, mkdirLocalAction));
  t.add(actionOf("rename-local", actionRoute::exclusive, changeLocalAction));
  t.add(actionOf("delete-local", actionRoute::exclusive, changeLocalAction));
  t.add(actionOf("move-local", actionRoute::exclusive, moveLocalAction));
  t.add(actionOf("copy-local", actionRoute::exclusive, copyLocalAction));
  for (const char* name : {"mkdir-remote", "rename-remote", "delete-remote", "move-remote"})
    t.add(actionOf(name, actionRoute::exclusive, remoteItemAction, connectionHold::ownConnection));
  t.add(actionOf("duplicate-remote", actionRoute::exclusive, duplicateRemoteAction,
                 connectionHold::ownConnection));
  t.add(actionOf("chmod-remote", actionRoute::exclusive, chmodRemoteAction, connectionHold::ownConnection));
  t.add(actionOf("search-progress", actionRoute::immediate, searchControlAction));
  t.add(actionOf("cancel-search", actionRoute::immediate, searchControlAction));
  t.add(actionOf("search", actionRoute::read, searchAction));
  t.add(actionOf("folder-size", actionRoute::read, folderSizeAction));
  t.add(actionOf("cancel-folder-size", actionRoute::read, cancelFolderSizeAction));
  t.add(actionOf("history", actionRoute::read, historyRequest));
  t.add(actionOf("history-export", actionRoute::read, historyRequest));
  t.add(actionOf("history-clear", actionRoute::read, historyRequest));
  addPreviewActions(t);
  addTextActions(t);
  addEditActions(t);
  addArchiveActions(t);
  addAssistantActions(t);
  addLocalModelActions(t);
  addCloudActions(t);
  addCompareActions(t);
  addPlanActions(t);
  t.add(actionOf("host-keys", actionRoute::direct, hostKeysAction));
  t.add(actionOf("forget-host-key", actionRoute::exclusive, forgetHostKeyAction,
                 connectionHold::connectionLock));
  t.add(actionOf("ssh-keys", actionRoute::direct, sshKeysRequest));
  t.add(actionOf("ssh-key-create", actionRoute::exclusive, sshKeysRequest));
  t.add(actionOf("ssh-key-install", actionRoute::exclusive, sshKeysRequest, connectionHold::ownConnection));
  // One rule serves both lists; patternProblem passes the inclusions through it too, despite its
  // name.
  t.jobPatterns = [](const texts& patterns) { return checkJobExclude(patterns); };
  return t;
}

}  // namespace

actionRule actionOf(std::string name, actionRoute route, actionHandler run, connectionHold hold) {
  actionRule r;
  r.name = std::move(name);
  r.route = route;
  r.run = std::move(run);
  r.hold = hold;
  return r;
}

void actionTable::add(actionRule rule) {
  // Families and whole names are stored apart, so a family and a whole action may share the same
  // name without replacing each other.
  if (rule.prefix) {
    std::erase_if(families_, [&](const actionRule& r) { return r.name == rule.name; });
    families_.push_back(std::move(rule));
    return;
  }
  // The key is copied first because the rule that holds the name is moved away in the same call.
  std::string name = rule.name;
  whole_.insert_or_assign(std::move(name), std::move(rule));
}

const actionRule* actionTable::find(std::string_view action) const {
  if (auto it = whole_.find(action); it != whole_.end()) return &it->second;
  const actionRule* best = nullptr;
  for (const auto& r : families_) {
    // substr shortens itself when the action is shorter than the prefix, so "watch" is compared
    // whole with "watch-" and simply does not match. Among matching families the longer name wins:
    // "ab-" beats "a" for "ab-c", in whatever order they were added.
    if (action.substr(0, r.name.size()) == r.name && (best == nullptr || r.name.size() > best->name.size()))
      best = &r;
  }
  return best;
}

bool namesConnection(std::string_view action) {
  for (auto name : connectionActions) {
    if (name == action) return true;
  }
  return false;
}

// Empty passes, since neither test finds anything to refuse. Length is counted in bytes, and the
// bytes of a non-ASCII letter fall outside the allowed ranges.
std::optional<problem> checkConnectionID(const std::string& id) {
  bool ok = id.size() <= 40;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
  }
  if (ok) return std::nullopt;
  return problems::invalidConnection("Connect", situations::invalidConnection::unavailable,
                                     "This connection is unavailable", "Close the tab and connect again.");
}

const actionTable& engineActions() {
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive together. Afterwards the table is only read, so no lock is needed.
  static const actionTable table = buildEngineActions();
  return table;
}

response handle(app& a, std::stop_token cancel, request& req) {
  response r = handle(engineActions(), a, cancel, req);
  // The profile check below knows no settings; the default password it names
  // is withdrawn here once the settings chose another.
  if (r.error && r.error->code == codes::demoFtpOnly && demoPassword(a.data) != defaultDemoPassword)
    *r.error = problems::demoFtpOnly(false);
  return r;
}

response handle(const actionTable& table, app& a, std::stop_token cancel, request& req) {
  const chosen c = choose(table, req);
  if (c.route != actionRoute::immediate) {
    if (auto refused = patternProblem(table, req)) return withError(std::move(*refused));
  }
  // An action without a handler skips the id check, so a malformed id cannot hide the busy or
  // unknown answer below.
  if (c.run != nullptr && c.route != actionRoute::immediate && c.route != actionRoute::unlocked &&
      namesConnection(req.action)) {
    if (auto refused = checkConnectionID(req.connectionId)) return withError(std::move(*refused));
  }
  if (c.run == nullptr) {
    // The gate is tried before the action string is looked at, so an unknown
    // action answers BUSY while the gate is taken.
    std::unique_lock gate(a.gate, std::try_to_lock);
    if (!gate.owns_lock()) return withError(problems::busy());
    return withError(problems::unknownAction());
  }

  switch (c.route) {
    case actionRoute::immediate:
    case actionRoute::unlocked:
    case actionRoute::direct:
    case actionRoute::transfer:
      return runGuarded(*c.run, a, cancel, req);
    case actionRoute::read:
      // The handler runs as a callback from the read path, with the app, stop token and request
      // that browse hands over. Use those inside it, not the outer ones.
      return browse(a, cancel, req, [&](app& inner, std::stop_token stop, request& r) {
        return runGuarded(*c.run, inner, std::move(stop), r);
      });
    case actionRoute::exclusive:
      return runAlone(c, a, cancel, req);
  }
  // Each route above returns. A new route needs its own case, because reaching this point is
  // undefined behaviour.
  std::unreachable();
}

}  // namespace tarvolin
