#include "transfer/tracked.h"

#include <atomic>
#include <thread>
#include <utility>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "transfer/folder_copy.h"
#include "transfer/relay.h"

namespace tarvolin {
namespace {

transferKey keyOf(const transferRequest& r) {
  transferKey k;
  k.direction = r.direction;
  k.path = r.path;
  k.source = r.source;
  k.profile = r.account;
  k.connectionId = r.connectionId;
  return k;
}

// Never both an old "resumable" sentence and a new one.
void carryResumable(problem& p) {
  if (!p.resumable) markResumable(p);
}

// The stall watcher of one transfer: the opening limit until `moving()` (the
// session is open and the work begins), the stall limit from then on. It
// watches on the engine's shared watcher thread when there is one, since a
// thread started and joined again for every transfer costs a queue of small
// files more than its own work. `limit()` is the one that was waited out when
// the record was marked stalled.
class stallWatch {
 public:
  stallWatch(transferProgress& progress, const context& scope, const transferLimits& lim,
             stallWatchers* shared)
      : progress_(progress), lim_(lim), watchers_(shared != nullptr ? *shared : own_) {
    id_ = watchers_.watch(progress_, scope, opened_, lim_.opening, lim_.stall);
  }
  stallWatch(const stallWatch&) = delete;
  stallWatch& operator=(const stallWatch&) = delete;
  ~stallWatch() { end(); }

  void moving() {
    if (opened_.load()) return;
    // The opening itself counts as activity: the stall limit runs from here.
    // The activity comes first, so the watcher never measures the stall
    // limit from before it.
    progress_.touch();
    opened_.store(true);
  }
  void end() {
    if (id_ == 0) return;
    watchers_.forget(std::exchange(id_, 0));
  }
  std::chrono::milliseconds limit() const { return opened_.load() ? lim_.stall : lim_.opening; }

 private:
  transferProgress& progress_;
  const transferLimits& lim_;
  std::atomic<bool> opened_{false};
  stallWatchers own_;  // used only without a shared one; its thread starts with a watch
  stallWatchers& watchers_;
  std::uint64_t id_ = 0;
};

// The extra sessions of a large single-file download or upload: each takes a
// transfer slot of the account, as a transfer of its own would, and gives it
// back when its session ended. Their failures to open say nothing new about
// the server, whose first session just opened, so they never count against
// its back-off.
rangeSessions rangeSessionsOf(const transferEnv& env, const transferRequest& req) {
  return [&env, &req](const context& parent, std::size_t want, const rangeWork& work) {
    std::vector<std::jthread> sessions;
    transferKey key;
    key.direction = req.direction;
    key.profile = req.account;
    key.connectionId = req.connectionId;
    for (std::size_t i = 0; i < want; ++i) {
      auto slot = env.gate->tryTransfer(key);
      if (!slot) break;
      sessions.emplace_back([&env, &req, parent, &work, release = std::move(*slot)] {
        struct releaseOnExit {
          const slotRelease& release;
          ~releaseOnExit() { release(); }
        } held{release};
        sftp::sshSetup side = env.ssh;
        side.backoff = nullptr;
        (void)sftp::openSession(side, parent, req.account, env.lim.maxDuration, work);
      });
    }
    return sessions;
  };
}

}  // namespace

std::string plannedDestination(const transferRequest& req) {
  // A path refused as it stands names no place at all.
  if (req.path.empty() || req.path.front() != '/' || breaksLine(req.path) || breaksLine(req.source) ||
      !validName(baseName(req.source)))
    return {};
  const bool fileToFTP = req.direction == transferDirection::upload && req.kind != itemKind::folder &&
                         req.account.protocolName() != "sftp";
  if (fileToFTP) return req.path;
  return joinPath(req.path, baseName(req.source));
}

namespace {

transferResult startChecked(const transferEnv& env, const context& parent, const transferRequest& req) {
  if (req.direction == transferDirection::relay) return startRelay(env, parent, req);
  transferResult r;
  if (req.path.empty() || req.source.empty() ||
      (req.direction != transferDirection::upload && req.direction != transferDirection::download)) {
    r.error = problems::invalidTransfer("Choose file", situations::invalidTransfer::file,
                                        "Choose a file and a destination",
                                        "Open both folders and select a file to transfer.");
    return r;
  }
  if (req.kind == itemKind::other) {
    r.error =
        problems::invalidTransfer("Choose item", situations::invalidTransfer::item, "Choose a file or folder",
                                  "Refresh the source folder and select an item again.");
    return r;
  }
  auto slot = req.awaitSlot ? env.gate->waitTransfer(keyOf(req), parent, env.lim.slotWait, req.transferId)
                            : env.gate->tryTransfer(keyOf(req));
  if (!slot) {
    r.error = slot.error();
    return r;
  }
  struct releaseOnExit {
    slotRelease& release;
    ~releaseOnExit() { release(); }
  } held{*slot};
  return trackTransfer(env, parent, req);
}

}  // namespace

transferResult startTransfer(const transferEnv& env, const context& parent, const transferRequest& req) {
  transferResult r = startChecked(env, parent, req);
  // Refused before the transfer was tracked: the answer still says where it
  // would have written, with the empty progress it made.
  if (r.destination.empty()) r.destination = plannedDestination(req);
  return r;
}

transferResult trackTransfer(const transferEnv& env, const context& parent, const transferRequest& req) {
  transferResult r;
  const auto began = std::chrono::steady_clock::now();
  context bounded = parent.child(env.lim.maxDuration);
  context scope = bounded.child();
  auto progress = std::make_shared<transferProgress>(
      req.transferId, [scope] { scope.cancel(); }, req.action == "execute-plan");
  bandwidthScope bandwidth{env.limiter, progress.get()};
  std::unique_ptr<transferVerifier> verifier;
  if (req.verify && !progress->plan)
    verifier = std::make_unique<transferVerifier>(progress.get(), env.lim.verify);
  if (!env.running->add(progress)) {
    scope.cancel();
    r.error = problems::busy(situations::busy::transferRunning, "This transfer is already running",
                             "Wait for it to finish, then check its status in Transfers.");
    return r;
  }
  struct unregister {
    activeTransfers& running;
    std::shared_ptr<transferProgress>& p;
    context& scope;
    ~unregister() {
      running.remove(p);
      scope.cancel();
    }
  } unregisterOnExit{*env.running, progress, scope};

  stallWatch watcher(*progress, scope, env.lim, env.watchers);

  transferOptions options;
  options.overwrite = req.overwrite;
  options.partial = env.lim.partial;
  const bool sftp = req.account.protocolName() == "sftp";
  const bool folder = req.kind == itemKind::folder;
  folderWork work;
  work.scope = &scope;
  work.progress = progress.get();
  work.bandwidth = &bandwidth;
  work.settings = env.ssh.data;
  work.partial = env.lim.partial;
  work.lim = env.lim.folder;
  work.verifier = verifier.get();
  // Only a session opened here is watched with the opening limit; the other
  // kinds open theirs inside work that the stall limit watches whole.
  if (req.direction == transferDirection::relay || !sftp) watcher.moving();
  if (req.direction == transferDirection::relay) {
    relayWork relay{scope, *progress, bandwidth, verifier.get(), work, options};
    relayTransfer(env, relay, req, r);
  } else if (folder && sftp) {
    if (auto refused = folderDestination(req); !refused) {
      r.error = std::move(refused.error());
    } else {
      // A folder copy reads the extension flags only once a reply came
      // back, so its first requests go right behind the version exchange.
      const auto version = sftp::versionWait::ahead;
      r.error = sftp::openSession(
          env.ssh, scope, req.account, env.lim.maxDuration,
          [&](sftp::wire& w) {
            watcher.moving();
            return sftpFolderTransfer(w, req, work, r);
          },
          version);
    }
  } else if (folder && !env.ftp) {
    r.error = problems::unknownAction("Transfer");
  } else if (folder) {
    if (auto refused = folderDestination(req); !refused) {
      r.error = std::move(refused.error());
    } else {
      transferResult done = env.ftp(scope, req, *progress, bandwidth, verifier.get(), &work);
      r.destination = std::move(done.destination);
      r.error = std::move(done.error);
      r.excluded = std::move(done.excluded);
    }
  } else if (sftp) {
    options.ctx = scope;
    if (req.direction == transferDirection::download) options.resume = req.account.signature();
    options.ranges = rangeSessionsOf(env, req);
    options.ranged = env.lim.ranges;
    std::optional<problem> workIssue;
    auto issue = sftp::openSession(env.ssh, scope, req.account, env.lim.maxDuration, [&](sftp::wire& w) {
      watcher.moving();
      const remoteHasher hasher = sftpRemoteHasher(w, &bandwidth, progress.get(), env.lim.verify.hash);
      const bool uploading = req.direction == transferDirection::upload;
      if (uploading && req.beforePublish)
        options.beforePublish = [&](const std::string& part) { return req.beforePublish(w, part); };
      if (!uploading && verifier) {
        // Checked while still a part, so a copy that differs never takes the final name.
        options.beforePublish = [&](const std::string& part) {
          return verifyBeforePublish(scope, verifier.get(), part, joinPath(req.path, baseName(req.source)),
                                     req.source, hasher);
        };
      }
      fileOutcome done = uploading
                             ? uploadWith(w, req.source, req.path, progress.get(), &bandwidth, options)
                             : downloadWith(w, req.source, req.path, progress.get(), &bandwidth, options);
      r.destination = done.path;
      workIssue = done.issue;
      if (done.issue && !done.issue->warning) return done.issue;
      if (!uploading) return done.issue;
      noteCopied(verifier.get(), baseName(done.path), req.source, done.path);
      if (auto checked = verifyCopied(scope, verifier.get(), hasher)) {
        workIssue = checked;
        return checked;
      }
      return done.issue;
    });
    r.error = std::move(issue);
    // The session may put its own ending in place of the work's problem; a kept
    // part stays kept all the same.
    if (r.error && workIssue && workIssue->resumable) carryResumable(*r.error);
  } else if (env.ftp) {
    transferResult done = env.ftp(scope, req, *progress, bandwidth, verifier.get(), nullptr);
    r.destination = std::move(done.destination);
    r.error = std::move(done.error);
  } else {
    r.error = problems::unknownAction("Transfer");
  }

  watcher.end();
  if (verifier) verifier->apply(r.destination, r.error, r.verify);

  if (folder && r.error) r.error->noRetry = true;
  const bool cancelled = progress->cancelled();
  const bool stalled = progress->stalled();
  const bool failed = r.error && !r.error->warning && !progress->plan;
  const bool resumable = failed && r.error->resumable;
  if (failed) {
    if (cancelled) {
      r.error = problems::transferCancelled(folder);
    } else if (stalled) {
      r.error = problems::transferStalled(watcher.limit(), folder);
    } else if (!parent.done() && bounded.expired()) {
      r.error = problems::transferTimeLimit(env.lim.maxDuration, folder);
    }
    if (!work.leftovers.empty()) {
      auto remain = cleanUpUploads(env, work.leftovers, req.account);
      for (const auto& left : remain) reportUploadTemp(*r.error, left, false);
    }
    if (!options.leftover.empty() && sftp) {
      bool removed = cleanUpUpload(env, parent, options.leftover, req.account);
      reportUploadTemp(*r.error, options.leftover, removed);
    }
    if (resumable) carryResumable(*r.error);
  }
  // A failed file names where it was to go, never a temporary name; a folder
  // stopped part-way still names where its files went.
  if ((failed && !folder) || r.destination.empty()) r.destination = plannedDestination(req);
  r.progress = progress->snapshot();
  if (env.ended) env.ended(*progress, began, req, r);
  return r;
}

std::vector<std::string> cleanUpUploads(const transferEnv& env, const std::vector<std::string>& paths,
                                        const profile& account) {
  std::vector<std::string> remain;
  for (const auto& p : paths) {
    if (uploadTempName(baseName(p))) remain.push_back(p);
  }
  if (remain.empty()) return remain;
  auto [checkedAccount, refused] = account.checked();
  if (refused) return remain;
  if (env.ssh.backoff != nullptr && env.ssh.backoff->paused(checkedAccount.endpoint())) return remain;
  std::vector<std::string> left;
  auto issue = sftp::openSession(env.ssh, context(), account, env.lim.uploadCleanup, [&](sftp::wire& w) {
    for (const auto& p : remain) {
      if (!removeUploadTemp(w, p)) left.push_back(p);
    }
    return std::optional<problem>();
  });
  if (issue) return remain;
  return left;
}

std::optional<problem> cancelTransfer(activeTransfers& running, const std::string& id) {
  auto p = running.find(id);
  if (!p) return problems::transferNotActive();
  p->stop();
  return std::nullopt;
}

std::optional<progressSnapshot> transferProgressOf(activeTransfers& running, const std::string& id) {
  auto p = running.find(id);
  if (!p) return std::nullopt;
  return p->snapshot();
}

bool cleanUpUpload(const transferEnv& env, const context&, const std::string& path, const profile& account) {
  if (!uploadTempName(baseName(path))) return false;
  auto [checkedAccount, refused] = account.checked();
  if (refused) return false;
  if (env.ssh.backoff != nullptr && env.ssh.backoff->paused(checkedAccount.endpoint())) return false;
  bool removed = false;
  // A scope of its own: the clean-up also runs after the page's call ended.
  auto issue = sftp::openSession(env.ssh, context(), account, env.lim.uploadCleanup, [&](sftp::wire& w) {
    removed = static_cast<bool>(removeUploadTemp(w, path));
    return std::optional<problem>();
  });
  return removed && !issue;
}

}  // namespace tarvolin
