#pragma once
// The constructors of the problems only folder comparisons and update plans
// raise, one per code of core/problem_codes.h.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/problem.h"

namespace tarvolin::problems {

// Stage "Compare folders": the two roots of a scan cannot be used.
problem comparisonPath();
// Stage "Compare folders": contents are hashed over SFTP only.
problem contentUnavailable();
// Stage "Compare folders": more nested levels, or more entries of both sides
// together, than one scan reads.
problem comparisonDepthLimit(std::size_t depth);
problem comparisonEntriesLimit(std::size_t entries);
// Stage "Compare folders": a folder read at another path than asked or read
// twice (`walk`), or a server folder that is a link or no folder any more.
problem comparisonRedirect(bool walk);
// Stage "Compare folders": a listed name that is not one safe path element,
// or a name listed twice in one folder.
problem comparisonInvalidEntry();
// Stage "Compare folders": sizes unknown or beyond what a content check reads.
problem contentLimit(std::uint64_t fileBytes, std::uint64_t totalBytes);

// The checks of an update plan request, by what they found (stage "Update files").
enum class planCheck {
  noPlan,
  planId,
  direction,
  roots,
  noItems,
  tooManyItems,
  unsafeName,
  nameTwice,
  unknownAction,
  wrongShape,
  deletionNotLast,
  deletedAncestor,
  createdAncestor
};
// `count` is the item limit; `first` and `second` are quoted names: the item,
// or for a created ancestor the folder and then the item, for a deleted
// ancestor the item and then the folder.
problem planInvalid(planCheck check, std::size_t count = 0, const std::string& first = {},
                    const std::string& second = {});
// The confirmed replacements (or with `deletions` the confirmed deletions)
// are not exactly the plan's.
problem planUnconfirmed(bool deletions);
// Plans run over SFTP only.
problem planUnavailable();

// The run of a plan (stage "Update files"). `name` is an item's plan name as
// it stands; `backup` the last element of a kept original.

// One item no longer looks as the comparison saw it.
problem planStaleItem();
// The precheck found these items changed; nothing was touched.
problem planStale(const std::vector<std::string>& names);
// A person's stop: of the run (or its precheck), or of the item under way.
problem planCancelled();
problem planItemCancelled();
// The run made no progress for `stall`, or reached its time `limit`.
problem planStalled(std::chrono::milliseconds stall);
problem planTimeLimit(std::chrono::milliseconds limit);
problem planSourceChanged(const std::string& name);
problem destinationChanged(const std::string& name);
// A folder on the way to an item's file is a link, or no folder any more:
// nothing was written through it.
problem planFolderLink(const std::string& folder);
// The updated file is not what the plan wrote. `restored`: the original is
// back under its name; else, when `backup` is set, it is kept under that name.
problem verifyFailed(bool restored, const std::string& backup);
problem planVerifyMismatch(const std::string& name, bool replace, bool restored, const std::string& backup);
problem planVerifySkipped(const std::string& reason);
problem backupRemains(const std::string& backup, const std::string& name);
problem planDeleteChanged();
problem planDeleteFolderKept();
// The connection ended while `name` was being changed; `backup` names a kept
// original when there is one.
problem planUncertain(const std::string& name, const std::string& backup);

// What makes a sync profile, or a run recorded for it, one that cannot be
// saved: no profile at all, the field that fails its check, the run.
enum class syncProfileFault {
  missing,
  name,
  siteId,
  localPath,
  remotePath,
  direction,
  compare,
  lastRun,
  scheduleChoice,
  scheduleEvery,
  scheduleAt,
  scheduleSince,
  scheduled,
  run,
  scheduledRun
};
// Stage "Sync profiles": the store was written by a newer program; a damaged
// store was kept as `asideName`; a profile (field check, run or request) that
// cannot be saved, its next step naming what to mend.
problem syncProfilesVersion();
problem syncProfilesSetAside(const std::string& asideName);
problem syncProfileInvalid(syncProfileFault fault);
// Stage "Sync profiles": the profile's saved server is gone, the profile is
// gone, its name is taken, the list is full.
problem syncProfileServer();
problem syncProfileNotFound();
problem syncProfileName();
problem syncProfileLimit();

// Stage "Scheduled sync": why a scheduled run cannot start or apply a plan.
problem syncScheduleOff();
problem syncSchedulePaused();
problem syncScheduleSftp();
problem syncScheduleUntrusted();
problem syncScheduleSignIn();
// Why a scheduled run may not apply a plan: not the profile's folders and
// direction, not its server, a deletion, a replacement it does not allow.
enum class syncPlanRefusal { folders, server, deletes, replaces };
problem syncScheduleRefused(syncPlanRefusal why);

}  // namespace tarvolin::problems
