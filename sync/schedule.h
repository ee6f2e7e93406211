#pragma once
// What makes a scheduled run safer than one a person starts: the profile must
// still have a schedule that is not paused, and the plan it sends must be the
// profile's own, delete nothing, and replace files only when the profile
// allows it.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/problem.h"
#include "core/profile.h"
#include "servers/sites.h"
#include "sync/plan.h"
#include "sync/profiles.h"

namespace tarvolin {

struct scheduledRun {
  syncProfile profile;
  site server;
};

// The profile `id` with its saved server, for a scheduled run:
// SYNC_PROFILE_STORE when the store cannot be read (also when there is none;
// nothing is set aside here), SYNC_PROFILE_NOT_FOUND, SYNC_SCHEDULE_OFF,
// SYNC_SCHEDULE_PAUSED, SITE_STORE or SYNC_PROFILE_SERVER. Holds
// `syncProfilesMu` only while it reads the store.
std::expected<scheduledRun, problem> scheduledProfile(const std::string& folder, const std::string& id);

// The plan of "execute-plan" as a scheduled run of `profileId` may apply it,
// or why not (SYNC_SCHEDULE_REFUSED, or a problem of `scheduledProfile`).
// `account` is the request's server profile. An empty `profileId` is a plan a
// person applies: nothing to check.
std::optional<problem> checkScheduledPlan(const std::string& folder, const std::string& profileId,
                                          const updatePlan& plan, const profile& account,
                                          const std::vector<std::string>& confirmedDelete);

}  // namespace tarvolin
