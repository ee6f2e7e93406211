#pragma once
// Sync profiles: saved folder pairs for a repeated one-way update, kept in
// "sync-profiles.json" of the settings folder. The file is read whole and
// strictly on every use and written whole through a private temporary file;
// a file this program cannot read is moved aside once, never repaired, and a
// file of a newer program is left alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/request_words.h"
#include "net/error.h"

namespace tarvolin {

#define TARVOLIN_SYNC_LAST_RUN_FIELDS(X) \
  X(std::int64_t, at, always)            \
  X(std::string, result, always)         \
  X(std::int64_t, done, always)          \
  X(std::int64_t, failed, always)
// The last run a person started.
struct syncLastRun {
  TARVOLIN_FIELDS(syncLastRun, TARVOLIN_SYNC_LAST_RUN_FIELDS)
};

#define TARVOLIN_SYNC_SCHEDULE_FIELDS(X) \
  X(std::int64_t, every, omitEmpty)      \
  X(std::string, at, omitEmpty)          \
  X(std::int64_t, since, always)
// When a profile runs by itself: every so many minutes, or daily at "HH:MM".
struct syncSchedule {
  TARVOLIN_FIELDS(syncSchedule, TARVOLIN_SYNC_SCHEDULE_FIELDS)
};

#define TARVOLIN_SYNC_SCHEDULED_RUN_FIELDS(X) \
  X(std::int64_t, at, always)                 \
  X(std::string, result, always)              \
  X(std::int64_t, done, always)               \
  X(std::int64_t, failed, always)             \
  X(std::int64_t, pendingReplace, always)     \
  X(std::int64_t, pendingDelete, always)      \
  X(std::string, reason, omitEmpty)           \
  X(std::int64_t, failures, always)
// The last scheduled run; `failures` counts failed and skipped ones in a row.
struct syncScheduledRun {
  TARVOLIN_FIELDS(syncScheduledRun, TARVOLIN_SYNC_SCHEDULED_RUN_FIELDS)
};

#define TARVOLIN_SYNC_PROFILE_FIELDS(X)                           \
  X(std::string, id, always)                                      \
  X(std::string, name, always)                                    \
  X(std::string, siteId, always)                                  \
  X(std::string, localPath, always)                               \
  X(std::string, remotePath, always)                              \
  X(::tarvolin::transferDirection, direction, always)             \
  X(std::string, compare, always)                                 \
  X(bool, useFilters, always)                                     \
  X(bool, deleteExtra, always)                                    \
  X(std::optional<::tarvolin::syncLastRun>, lastRun, omitEmpty)   \
  X(std::optional<::tarvolin::syncSchedule>, schedule, omitEmpty) \
  X(bool, autoReplace, omitEmpty)                                 \
  X(std::optional<::tarvolin::syncScheduledRun>, scheduled, omitEmpty)
// One folder pair; the server is a saved server's id, never a password.
struct syncProfile {
  TARVOLIN_FIELDS(syncProfile, TARVOLIN_SYNC_PROFILE_FIELDS)
};

#define TARVOLIN_SYNC_PROFILE_STORE_FIELDS(X) \
  X(std::int64_t, version, always)            \
  X(std::vector<::tarvolin::syncProfile>, profiles, always)
// The whole file.
struct syncProfileStore {
  TARVOLIN_FIELDS(syncProfileStore, TARVOLIN_SYNC_PROFILE_STORE_FIELDS)
};

inline constexpr std::string_view syncProfilesFileName = "sync-profiles.json";
inline constexpr std::size_t syncProfilesBytes = 1048576;  // read at most
inline constexpr std::size_t syncProfilesMost = 100;
inline constexpr std::size_t syncProfileNameBytes = 100;
inline constexpr std::int64_t syncCountMost = 10000;    // done, failed and pending counts
inline constexpr std::int64_t syncFailuresMost = 1000;  // scheduled runs failed in a row
inline constexpr std::int64_t syncPausedAfter = 3;      // failures that pause a schedule

// Serialises every use of the file in the process. Lock order: the work gate
// before it, the history's own lock after it.
extern std::mutex syncProfilesMu;

// The one comparison of profile names, in the reader and in every change:
// equal under Unicode case folding.
bool sameSyncProfileName(std::string_view a, std::string_view b);

// Whether `result` is one of the results of a run a person started
// ("done", "failed", "stopped", "up-to-date", "cancelled").
bool syncRunResult(std::string_view result);
// Whether `result` is one of the results of a scheduled run ("done",
// "up-to-date", "waiting", "skipped", "failed").
bool syncScheduledResult(std::string_view result);
// The history's word of a scheduled run's result: "completed" for "done"
// and "up-to-date", else the result itself.
std::string syncScheduledHistoryResult(std::string_view result);
// How a scheduled run changes the count of failed runs in a row, given the
// stored count: a run that started and failed adds one, a run the page held
// back for the queue or a busy engine (a "skipped" run with one of those
// reasons) leaves it, anything else clears it.
std::int64_t syncScheduledFailures(std::string_view result, std::string_view reason, std::int64_t before);

// The checks of a schedule and of a scheduled run, the problem of the first
// that fails (SYNC_PROFILE_INVALID).
std::optional<problem> checkSyncSchedule(const syncSchedule& s);
std::optional<problem> checkSyncScheduledRun(const syncScheduledRun& run);
// Trims the profile's name, then checks its fields in order; the problem of
// the first that fails. Looks at neither `id` nor whether `siteId` names a
// saved server. Pure.
std::optional<problem> checkSyncProfile(syncProfile& p);

// Why the store could not be read.
enum class syncReadFailure {
  missing,  // no file: an empty store
  newer,    // a newer program's file: left alone
  damaged,  // anything else: set aside
};
struct syncReadError {
  syncReadFailure failure = syncReadFailure::damaged;
  std::string text;  // never shown to the user
};
struct syncProfilesRead {
  std::int64_t version = 0;
  std::vector<syncProfile> profiles;
};

// The store in `folder`, read strictly: at most 1 MiB, one JSON object with
// no key the records do not define and nothing after it, version 1 or 2, at
// most 100 profiles, each passing `checkSyncProfile` with its name stored
// trimmed, ids clean and unique, names unique under `sameSyncProfileName`.
std::expected<syncProfilesRead, syncReadError> readSyncProfiles(const std::string& folder);

// The version a store of `profiles` is written with: 2 when any profile has a
// schedule, `autoReplace` or a scheduled run, else 1.
std::int64_t syncStoreVersion(const std::vector<syncProfile>& profiles);
// Writes the whole store, indented by two spaces with a final line feed,
// through ".sync-profiles-<random>.json" (0600, flushed) renamed over the
// file. On failure the file is as it was and no temporary is left.
status writeSyncProfiles(const std::string& folder, const std::vector<syncProfile>& profiles);

// Moves the damaged store aside as "sync-profiles-unreadable-YYYYMMDD-HHMMSS"
// (local time of `now`) + ".json", or with "-N" before ".json" (N up to 99)
// when that is taken; never over an existing entry. Gives the new name.
result<std::string> setAsideSyncProfiles(const std::string& folder,
                                         std::chrono::system_clock::time_point now);

// What every sync-profile request starts from: the profiles, an empty store
// (version 2) when there is no file or a damaged one was just set aside (the
// notice SYNC_PROFILES_SET_ASIDE), or the problem SYNC_PROFILES_VERSION or
// SYNC_PROFILE_STORE. The caller holds `syncProfilesMu`.
struct syncProfilesLoad {
  std::int64_t version = 2;
  std::vector<syncProfile> profiles;
  std::optional<problem> notice;
  std::optional<problem> failure;
};
syncProfilesLoad loadSyncProfiles(const std::string& folder, std::chrono::system_clock::time_point now);

// A profile's schedule as saved: the schedule's `since` is `now` unless the
// earlier profile had the same `every` and `at`, whose `since` it keeps; the
// earlier profile's scheduled run is kept with no failures, or none. Pure.
void stampSyncSchedule(syncProfile& p, const syncProfile* earlier, std::int64_t now);

}  // namespace tarvolin
