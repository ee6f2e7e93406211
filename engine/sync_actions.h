#pragma once
// The engine's handlers of sync profiles: the six requests that list, save,
// delete and record the runs of profiles (no lock of the dispatcher's: they
// take the store's own), "sync-schedule-connect", and the check a scheduled
// run's "execute-plan" passes.

#include <optional>
#include <stop_token>

#include "core/problem.h"
#include "engine/app.h"
#include "engine/dispatcher.h"
#include "engine/records.h"
#include "servers/site_backup.h"

namespace tarvolin {

// "sync-profiles", "save-sync-profile", "delete-sync-profile",
// "sync-profile-ran", "sync-schedule-ran" and "sync-schedule-resume", chosen by
// `req.action`. Each holds `syncProfilesMu` for its whole run.
response syncProfilesRequest(app& a, std::stop_token cancel, request& req);

// "sync-schedule-connect": connects the scheduled profile `req.id` to its
// saved server under `req.connectionId`, never asking anything: an untrusted
// host key or a sign-in that needs a typed password ends it, and so does the
// empty id, which is the first tab's. Runs like
// "connect", under the work gate and the connection lock held exclusively.
response syncScheduleConnectAction(app& a, std::stop_token cancel, request& req);

// The sync profiles of the server backups of `a`.
syncProfileBridge syncProfilesOf(app& a);

void addSyncActions(actionTable& t);

}  // namespace tarvolin
