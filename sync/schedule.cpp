/*
 * Decides whether a scheduled run may go ahead, stopping at the first test that fails. One
 * function loads the profile and its server from the stores under `folder`; the other calls it
 * again when a plan arrives and compares the plan with that pair. Nothing is kept between calls,
 * so a schedule switched off or edited in the meantime is caught when the plan is checked.
 */
#include "sync/schedule.h"

#include <algorithm>
#include <mutex>

#include "servers/site_import_problems.h"
#include "sync/problems.h"

namespace tarvolin {

std::expected<scheduledRun, problem> scheduledProfile(const std::string& folder, const std::string& id) {
  std::expected<syncProfilesRead, syncReadError> read;
  {
    std::lock_guard hold(syncProfilesMu);
    read = readSyncProfiles(folder);
  }
  if (!read) return std::unexpected(problems::syncProfileStore());
  // An empty `id` matches nothing, even a stored profile whose own id is empty.
  auto found = std::find_if(read->profiles.begin(), read->profiles.end(),
                            [&](const syncProfile& p) { return !id.empty() && p.id == id; });
  if (found == read->profiles.end()) return std::unexpected(problems::syncProfileNotFound());
  if (!found->schedule) return std::unexpected(problems::syncScheduleOff());
  // A count equal to the limit already pauses; a profile without a `scheduled` record passes.
  if (found->scheduled && found->scheduled->failures >= syncPausedAfter)
    return std::unexpected(problems::syncSchedulePaused());
  auto book = readSites(folder);
  if (!book) return std::unexpected(problems::siteStore());
  auto server = std::find_if(book->sites.begin(), book->sites.end(),
                             [&](const site& s) { return s.id == found->siteId; });
  if (server == book->sites.end()) return std::unexpected(problems::syncProfileServer());
  // Moving comes last because the server lookup still reads `found->siteId`.
  return scheduledRun{std::move(*found), std::move(*server)};
}

std::optional<problem> checkScheduledPlan(const std::string& folder, const std::string& profileId,
                                          const updatePlan& plan, const profile& account,
                                          const std::vector<std::string>& confirmedDelete) {
  if (profileId.empty()) return std::nullopt;
  auto run = scheduledProfile(folder, profileId);
  if (!run) return std::move(run.error());
  if (plan.direction != run->profile.direction || plan.localRoot != run->profile.localPath ||
      plan.remoteRoot != run->profile.remotePath)
    return problems::syncScheduleRefused(problems::syncPlanRefusal::folders);
  // Both accounts go through `checked()` first, so the signatures compare like with like; a
  // refusal on either side counts as a mismatch.
  auto [saved, savedRefused] = run->server.profile.checked();
  auto [sent, sentRefused] = account.checked();
  if (savedRefused || sentRefused || saved.signature() != sent.signature())
    return problems::syncScheduleRefused(problems::syncPlanRefusal::server);
  // One confirmed path is enough to refuse, even when the plan has no "delete" item.
  const bool deletes =
      !confirmedDelete.empty() || std::any_of(plan.items.begin(), plan.items.end(),
                                              [](const planItem& i) { return i.action == "delete"; });
  if (deletes) return problems::syncScheduleRefused(problems::syncPlanRefusal::deletes);
  // Must stay below the delete test: `autoReplace` permits replacing, not deleting.
  if (run->profile.autoReplace) return std::nullopt;
  const bool replaces = std::any_of(plan.items.begin(), plan.items.end(),
                                    [](const planItem& i) { return i.action == "replace"; });
  if (replaces) return problems::syncScheduleRefused(problems::syncPlanRefusal::replaces);
  return std::nullopt;
}

}  // namespace tarvolin
