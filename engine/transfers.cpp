#include "engine/transfers.h"

#include "core/settings_store.h"
#include "engine/connections.h"
#include "engine/dispatcher.h"
#include "engine/history_actions.h"
#include "engine/queue_store.h"
#include "engine/read_path.h"
#include "transfer/ftp_files.h"

namespace tarvolin {

transferEnv transferEnvFor(app& a) {
  transferEnv env;
  env.ssh = sshFor(a);
  env.gate = &a.gate;
  env.running = &a.running;
  env.watchers = &a.stallWatch;
  env.limiter = &a.bandwidth();
  env.lim = a.transferLimit;
  env.ended = [&a](transferProgress& progress, std::chrono::steady_clock::time_point began,
                   const transferRequest& req,
                   const transferResult& res) { recordTransfer(a, progress, began, req, res); };
  env.ftp = [&a](const context& scope, const transferRequest& req, transferProgress& progress,
                 const bandwidthScope& bandwidth, transferVerifier* verifier, folderWork* folder) {
    connectEnv conns = connectEnvFor(a);
    return ftpTransfer(conns, scope, req, progress, bandwidth, verifier, folder);
  };
  env.connections = [&a] { return connectEnvFor(a); };
  env.relayFreeSpace = a.relayFreeSpace;
  return env;
}

transferRequest transferRequestOf(const request& req) {
  transferRequest t;
  t.action = req.action;
  t.transferId = req.transferId;
  t.direction = req.direction;
  t.kind = req.kind;
  t.path = req.path;
  t.source = req.source;
  t.account = req.profile;
  t.account.password = req.password;
  t.connectionId = req.connectionId;
  t.sourceProfile = req.sourceProfile;
  t.sourceConnectionId = req.sourceConnectionId;
  t.overwrite = req.overwrite;
  t.verify = req.verify;
  t.merge = req.merge;
  t.resume = req.resume;
  t.noFilters = req.noFilters;
  t.awaitSlot = req.awaitSlot;
  t.jobExclude = req.jobExclude;
  t.jobInclude = req.jobInclude;
  return t;
}

response transferAction(app& a, std::stop_token cancel, request& req) {
  // The dispatcher checks the destination's connection id; a relay names a second one.
  if (req.direction == transferDirection::relay && checkConnectionID(req.sourceConnectionId)) {
    response refused;
    refused.error = problems::relayInvalid();
    return refused;
  }
  response r;
  // A queued job names itself (and the jobs that ended before it) so that its
  // start is in the queue's store before any of its work: a restart then
  // finds the job interrupted, never waiting with its file half written. A
  // store that refuses the change refuses the transfer with it.
  if (!req.jobs.empty()) {
    if (auto refused = updateQueueJobs(a, std::move(req.jobs))) {
      r.error = std::move(refused);
      r.destination = plannedDestination(transferRequestOf(req));
      return r;
    }
  }
  transferResult done = startTransfer(transferEnvFor(a), context(std::move(cancel)), transferRequestOf(req));
  r.destination = std::move(done.destination);
  r.error = std::move(done.error);
  r.verify = std::move(done.verify);
  r.excluded = std::move(done.excluded);
  r.progress = done.progress;
  return r;
}

response transferProgressAction(app& a, std::stop_token, request& req) {
  response r;
  r.progress = transferProgressOf(a.running, req.transferId);
  return r;
}

response cancelTransferAction(app& a, std::stop_token, request& req) {
  response r;
  // A job sent ahead is taken back only while it still waits for its slot;
  // once it runs, it runs on (a pause lets the running files finish).
  if (req.awaitSlot) {
    if (!a.gate.withdraw(req.transferId)) r.error = problems::transferNotActive();
    return r;
  }
  r.error = cancelTransfer(a.running, req.transferId);
  return r;
}

response bandwidthAction(app& a, std::stop_token, request& req) {
  response r;
  bandwidthLimiter& limiter = a.bandwidth();
  if (req.action == "set-bandwidth") {
    bandwidthSettings wanted;
    wanted.uploadKBps = req.uploadKBps;
    wanted.downloadKBps = req.downloadKBps;
    wanted.scheduleStart = req.scheduleStart;
    wanted.scheduleEnd = req.scheduleEnd;
    if (auto refused = validBandwidth(wanted, limiter.lim())) {
      r.error = std::move(refused);
      return r;
    }
    std::lock_guard saving(limiter.saving);
    storedBandwidth stored;
    stored.uploadKBps = wanted.uploadKBps;
    stored.downloadKBps = wanted.downloadKBps;
    stored.scheduleStart = wanted.scheduleStart;
    stored.scheduleEnd = wanted.scheduleEnd;
    auto written = writeSettingsKey(a.data, bandwidthKey, std::optional<storedBandwidth>(stored));
    if (!written) {
      r.error = problems::settingsStore("Speed limit", situations::settingsStore::speedLimit,
                                        "The speed limit could not be saved");
      return r;
    }
    limiter.set(wanted);
    if (*written) r.notice = std::move(**written);
  }
  r.bandwidth = limiter.current();
  return r;
}

}  // namespace tarvolin
