#pragma once
// The transfer queue's store. The page owns the queue and decides what runs;
// the engine only keeps the page's whole list of jobs safe across restarts in
// "queue.json" of the settings folder, checking every job by the same rules on
// the way in and on the way out, so that a damaged or hand-edited file never
// puts a malformed job in front of the transfer engine.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "archive/browse.h"
#include "engine/app.h"
#include "engine/queue_job.h"
#include "engine/records.h"
#include "net/error.h"

namespace tarvolin {

struct queueLimits {
  std::size_t jobs = 2000;          // in one queue
  std::size_t bytes = 4194304;      // of JSON, written or read
  std::size_t asideNames = 100;     // names tried for an unreadable file
  std::size_t excludedItems = 200;  // listed paths of one job's excluded summary
  // What the page's "save-queue" request may add to the jobs' stored form: the
  // request's own fields and, per job, fields it sends empty that the store
  // leaves out.
  std::size_t requestAllowance = 1048576;
};

inline constexpr std::string_view queueFileName = "queue.json";

// The rules every stored job keeps; the list fails as a whole at the first
// broken one and nothing is repaired. The error's text is never shown. Pure
// but for the profile rules (which look at no file here).
status validateQueue(const std::vector<queuedJob>& jobs, const queueLimits& lim = {});

// The jobs of the file at `path`, read whole (at most the byte limit),
// decoded strictly (unknown fields refused at any depth, nothing but white
// space after the list, null for none) and validated. A missing file gives
// the system's "does not exist" error, every other failure another error.
result<std::vector<queuedJob>> readQueue(const std::string& path, const queueLimits& lim = {});

// Moves the unreadable `path` aside in `settingsFolder` as
// "queue-unreadable-YYYYMMDD-HHMMSS.json" (UTC at `now`), or with "-N" before
// ".json" when that name is taken; never replaces anything. Gives the bare
// new name.
result<std::string> setAsideQueue(const std::string& settingsFolder, const std::string& path,
                                  std::chrono::system_clock::time_point now, const queueLimits& lim = {});

// The compact JSON of `jobs` once they pass the rules and the byte limit.
result<std::string> queueText(const std::vector<queuedJob>& jobs, const queueLimits& lim = {});
// Stores `text` as "queue.json" of `settingsFolder` as `saveQueue` does.
status writeQueueText(const std::string& settingsFolder, const std::string& text);

// Validates and stores `jobs` compactly in "queue.json" of `settingsFolder`,
// through a temporary ".queue-<random>.json" flushed and renamed into place.
// On any failure the old file is untouched and no temporary is left.
status saveQueue(const std::string& settingsFolder, const std::vector<queuedJob>& jobs,
                 const queueLimits& lim = {});

// `jobs` with each one's JSON, once they pass the rules and the byte limit.
result<keptQueue> keptOf(std::vector<queuedJob> jobs, const queueLimits& lim = {});
// The JSON of the whole list, as `queueText` gives it.
std::string keptText(const keptQueue& kept);
// Puts each job of `changed` in place of the kept job of the same id, keeping
// the order; changes nothing and gives false when a changed job breaks a rule,
// names no kept job or is named twice, or the list would pass the byte limit.
bool updateKept(keptQueue& kept, std::vector<queuedJob> changed, const queueLimits& lim = {});

// Removes the staging folders of archive items below "archive-staging" that
// no job in `jobs` still needs: a folder stays while an upload whose source
// lies in it waits, or failed because its destination existed. Failures to
// list or remove are ignored.
void cleanArchiveStaging(const std::string& settingsFolder, const std::vector<queuedJob>& jobs);

// Puts the jobs of `changed` in place of the stored ones of the same ids, as
// "update-queue" does, under the queue lock of `a`: none once the store took
// them, else QUEUE_STORE with nothing changed (a broken rule, an id the store
// does not hold, a store whose file is no longer known).
std::optional<problem> updateQueueJobs(app& a, std::vector<queuedJob> changed);

// "load-queue", "save-queue" and "update-queue" (the jobs sent replace the
// stored ones of the same ids, so a job's start or end costs that job and not
// the queue), under the queue lock of `a` and no other: all run while
// transfers run.
response queueRequest(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
