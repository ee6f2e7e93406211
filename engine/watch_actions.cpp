/*
 * Starts, lists, pauses, resumes and stops the folder watches, which live in `a.watchers` and
 * outlast the request that started them. One handler takes every action beginning with "watch-"
 * and tells them apart by full name. A start gathers the environment, prepares the snapshot folder
 * and hands both settings and environment to the watchers; pause, resume and stop find their watch
 * by id and answer with a list of watches.
 */
#include "engine/watch_actions.h"

#include <mutex>
#include <utility>

#include "engine/app.h"
#include "engine/read_path.h"
#include "engine/records.h"
#include "engine/transfers.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "sync/watch.h"

namespace tarvolin {
namespace {

response failed(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

response listed(std::expected<std::vector<watchInfo>, problem> watches) {
  if (!watches) return failed(std::move(watches.error()));
  response r;
  r.watches = std::move(*watches);
  return r;
}

// The folder of the snapshot copies, private in the settings folder; copies a
// crashed run left there go the first time a watch starts.
std::optional<problem> prepareSnapshots(app& a, const std::string& folder) {
  // One flag for the whole process. Starts that arrive together wait in call_once until the sweep
  // has ended.
  static std::once_flag swept;
  if (auto made = platform::makeFolders(folder, 0700); !made) return explain("Prepare upload", made.error());
  // Reached only once the folder exists, so a start that failed above leaves the sweep to a later
  // one. Its result is dropped: leftover copies do not stop a watch from starting.
  std::call_once(swept, [&] {
    (void)platform::sweepPrivateFolders(folder, "tarvolin-watch-", std::chrono::system_clock::now());
  });
  (void)a;
  return std::nullopt;
}

response watchRequest(app& a, std::stop_token, request& req) {
  if (req.action == "watch-start") {
    if (auto refused = checkConnectionID(req.connectionId)) return failed(std::move(*refused));
    watchEnv env;
    // The environment points into `a`, and the transfer callbacks capture it by reference, so `a`
    // must outlive every copy of `env`.
    env.conns = &a.conns;
    env.gate = &a.gate;
    env.transfers = transferEnvFor(a);
    env.snapshots = a.data + "/watch-snapshots";
    env.log = a.log;
    watchStart start;
    start.connectionId = req.connectionId;
    start.account = req.profile;
    start.localPath = req.localPath;
    start.remotePath = req.remotePath;
    start.exclude = req.exclude;
    // Only an absolute path gets the folder made: "/home/www" does, "www" and an empty path go to
    // the watchers without it. The empty test must come first, as front() needs a character.
    if (!start.localPath.empty() && start.localPath.front() == '/') {
      if (auto refused = prepareSnapshots(a, env.snapshots)) return failed(std::move(*refused));
    }
    auto started = a.watchers.start(env, start);
    if (!started) return failed(std::move(started.error()));
    response r;
    r.watch = std::move(*started);
    return r;
  }
  if (req.action == "watch-status") {
    response r;
    r.watches = a.watchers.list();
    return r;
  }
  if (req.action == "watch-pause") return listed(a.watchers.pause(req.id, true));
  if (req.action == "watch-resume") return listed(a.watchers.pause(req.id, false));
  if (req.action == "watch-stop") return listed(a.watchers.stop(req.id));
  // The prefix lets a name such as "watch-other" come this far, so it is refused here.
  return failed(problems::unknownAction("Request"));
}

}  // namespace

void addWatchActions(actionTable& t) {
  actionRule watches = actionOf("watch-", actionRoute::unlocked, watchRequest);
  watches.prefix = true;
  t.add(std::move(watches));
}

}  // namespace tarvolin
