/*
 * Reads, checks and writes the sync-profile store and works out the values that go into it. A read
 * passes the text through the size limit, the strict decoder, the version test and `storeFault`,
 * which runs `checkSyncProfile` on every profile; `loadSyncProfiles` turns the outcome into
 * profiles, a notice or a failure and has a damaged file moved aside. `writeSyncProfiles` checks
 * nothing, so a caller has to run the checks first, or the next read takes the whole store for
 * damaged. Nothing here locks `syncProfilesMu`; that is left to the callers.
 */
#include "sync/profiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cerrno>
#include <ctime>
#include <regex>
#include <set>

#include "core/paths.h"
#include "core/problem_codes.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "platform/private_file.h"
#include "servers/site_import_problems.h"
#include "servers/sites_rules.h"
#include "sync/problems.h"

namespace tarvolin {

std::mutex syncProfilesMu;

namespace {

constexpr std::string_view unreadablePrefix = "sync-profiles-unreadable-";
// The names tried for one second: the plain one, then "-1" to "-99".
constexpr std::size_t asideNames = 100;

bool syncOneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed) {
    if (v == a) return true;
  }
  return false;
}

bool syncCountValid(std::int64_t n) { return n >= 0 && n <= syncCountMost; }

// A profile name: valid UTF-8 without control characters, 1 to 100 bytes.
bool profileNameValid(std::string_view name) {
  // The limit counts bytes, not characters: 33 three-byte characters take 99 bytes and pass, 34
  // take 102 and are refused.
  return !name.empty() && name.size() <= syncProfileNameBytes && validUTF8(name) &&
         !hasControlCharacter(name);
}

// Used for a profile's own id and for its `siteId`, so a change here affects both.
bool profileIdValid(std::string_view id) { return id.size() <= 128 && cleanPathText(id); }

bool dailyTime(std::string_view at) {
  // Static, so the pattern is built once, on the first call. It takes 00:00 to 23:59 and needs two
  // digits for the hour: "2:30" and "24:00" both fail.
  static const std::regex pattern("^(?:[01][0-9]|2[0-3]):[0-5][0-9]$");
  return std::regex_match(at.begin(), at.end(), pattern);
}

bool reasonCode(std::string_view reason) {
  // One capital letter and up to 63 more capitals, digits or underscores, 64 characters in all.
  static const std::regex pattern("^[A-Z][A-Z0-9_]{0,63}$");
  return std::regex_match(reason.begin(), reason.end(), pattern);
}

syncReadError damagedStore(std::string text) { return {syncReadFailure::damaged, std::move(text)}; }

// The first rule of the store the profiles break, or nothing.
std::optional<std::string> storeFault(const syncProfileStore& store) {
  // Catches zero and negative versions; one above 2 has already been turned away by
  // `readSyncProfiles`.
  if (store.version <= 0) return "sync profiles without a version";
  if (store.profiles.size() > syncProfilesMost) return "too many sync profiles";
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> names;
  for (const syncProfile& stored : store.profiles) {
    // A copy, because `checkSyncProfile` trims the name in place. Comparing it with the stored
    // name afterwards finds padding: "A " becomes "A", differs, and makes the store invalid.
    syncProfile p = stored;
    if (checkSyncProfile(p) || p.name != stored.name || !profileIdValid(stored.id) ||
        !ids.insert(stored.id).second || !names.insert(unicodeFold(stored.name)).second)
      return "invalid sync profile";
  }
  return std::nullopt;
}

}  // namespace

// `storeFault` folds names with the same `unicodeFold`. If the two ever differed, a save could
// accept a pair of names that makes the next read refuse the store.
bool sameSyncProfileName(std::string_view a, std::string_view b) { return unicodeFold(a) == unicodeFold(b); }

bool syncRunResult(std::string_view result) {
  return syncOneOf(result, {"done", "failed", "stopped", "up-to-date", "cancelled"});
}

bool syncScheduledResult(std::string_view result) {
  return syncOneOf(result, {"done", "up-to-date", "waiting", "skipped", "failed"});
}

std::string syncScheduledHistoryResult(std::string_view result) {
  if (result == "done" || result == "up-to-date") return "completed";
  return std::string(result);
}

std::int64_t syncScheduledFailures(std::string_view result, std::string_view reason, std::int64_t before) {
  // The reason counts only for "skipped": with a stored count of 2, a skipped run with the busy
  // code leaves 2, while a failed run with the same code gives 3.
  if (result == "skipped" && syncOneOf(reason, {"QUEUE_PAUSED", "QUEUE_WAITING", codes::busy,
                                                codes::connectionLimit, codes::reconnectPaused}))
    return before;
  // A skip for any other reason counts like a failure. The cap keeps the count within what
  // `checkSyncScheduledRun` accepts, so 1000 stays 1000.
  if (result == "failed" || result == "skipped") return std::min(syncFailuresMost, before + 1);
  return 0;
}

std::optional<problem> checkSyncSchedule(const syncSchedule& s) {
  // The two sides are equal when both are given or neither is: 60 with "02:30" compares true with
  // true, 0 with "" compares false with false. Both are refused.
  if ((s.every != 0) == !s.at.empty())
    return problems::syncProfileInvalid(problems::syncProfileFault::scheduleChoice);
  // The number is compared as text with the allowed minutes, so 45 and -15 match nothing.
  if (s.every != 0 && !syncOneOf(std::to_string(s.every), {"15", "30", "60", "360", "720", "1440"}))
    return problems::syncProfileInvalid(problems::syncProfileFault::scheduleEvery);
  if (!s.at.empty() && !dailyTime(s.at))
    return problems::syncProfileInvalid(problems::syncProfileFault::scheduleAt);
  if (s.since < 0) return problems::syncProfileInvalid(problems::syncProfileFault::scheduleSince);
  return std::nullopt;
}

std::optional<problem> checkSyncScheduledRun(const syncScheduledRun& run) {
  // An empty reason is allowed, since a run may have none; any other text has to pass
  // `reasonCode`.
  const bool valid = run.at >= 0 && syncScheduledResult(run.result) && syncCountValid(run.done) &&
                     syncCountValid(run.failed) && syncCountValid(run.pendingReplace) &&
                     syncCountValid(run.pendingDelete) && (run.reason.empty() || reasonCode(run.reason)) &&
                     run.failures >= 0 && run.failures <= syncFailuresMost;
  if (!valid) return problems::syncProfileInvalid(problems::syncProfileFault::scheduled);
  return std::nullopt;
}

std::optional<problem> checkSyncProfile(syncProfile& p) {
  // Trimmed before the length is checked, so padding does not count toward the 100 bytes. The
  // caller's profile keeps the trimmed name even when a later check refuses it.
  p.name = std::string(trimUnicodeSpace(p.name));
  if (!profileNameValid(p.name)) return problems::syncProfileInvalid(problems::syncProfileFault::name);
  if (!profileIdValid(p.siteId)) return problems::syncProfileInvalid(problems::syncProfileFault::siteId);
  if (!validLocalFolder(p.localPath))
    return problems::syncProfileInvalid(problems::syncProfileFault::localPath);
  if (!validRemoteFolder(p.remotePath))
    return problems::syncProfileInvalid(problems::syncProfileFault::remotePath);
  if (p.direction != transferDirection::upload && p.direction != transferDirection::download)
    return problems::syncProfileInvalid(problems::syncProfileFault::direction);
  if (p.compare != "size-time" && p.compare != "size")
    return problems::syncProfileInvalid(problems::syncProfileFault::compare);
  if (p.lastRun && !(p.lastRun->at >= 0 && syncRunResult(p.lastRun->result) &&
                     syncCountValid(p.lastRun->done) && syncCountValid(p.lastRun->failed)))
    return problems::syncProfileInvalid(problems::syncProfileFault::lastRun);
  if (p.schedule) {
    if (auto refused = checkSyncSchedule(*p.schedule)) return refused;
  }
  // Checked whether or not there is a schedule, because a profile may keep the record of its last
  // scheduled run after losing the schedule.
  if (p.scheduled) return checkSyncScheduledRun(*p.scheduled);
  return std::nullopt;
}

std::expected<syncProfilesRead, syncReadError> readSyncProfiles(const std::string& folder) {
  // A store restored from a backup often comes back 0644; it holds no secrets,
  // and the next save writes it 0600 again.
  auto text = platform::readPrivateFile(joinPath(folder, syncProfilesFileName), syncProfilesBytes + 1,
                                        "sync profiles", platform::othersReading::allowed);
  if (!text) {
    // Only a missing file counts as an empty store. Other failures, such as a file that others may
    // write, are reported as damaged.
    if (text.error().wrapsCondition(std::errc::no_such_file_or_directory))
      return std::unexpected(syncReadError{syncReadFailure::missing, text.error().message});
    return std::unexpected(damagedStore(text.error().message));
  }
  // The read above asks for one byte more than the limit, so a file of exactly 1048576 bytes
  // passes and a longer one is noticed here.
  if (text->size() > syncProfilesBytes) return std::unexpected(damagedStore("sync profiles too large"));
  syncProfileStore store;
  if (auto decoded = fields::decodeText(*text, store); !decoded) {
    // A newer program may have added keys: its version decides, not them.
    boost::system::error_code ec;
    // A second, loose parse that accepts unknown keys and is used just to find the version. With
    // `ec` passed, bad JSON is reported through it instead of thrown.
    const boost::json::value v = boost::json::parse(*text, ec);
    if (!ec && v.is_object()) {
      const auto& top = v.get_object();
      for (const auto& kv : top) {
        if (!fields::sameKey(kv.key(), "version")) continue;
        const auto& version = kv.value();
        // Boost.JSON's parser gives a uint64 just for numbers too large for int64, so such a
        // version is above 2 without comparing. Version 2 with an unknown key is not newer and
        // falls through to damaged.
        if (version.is_uint64() || (version.is_int64() && version.get_int64() > 2))
          return std::unexpected(
              syncReadError{syncReadFailure::newer, "sync profiles from a newer Tarvolin"});
      }
    }
    return std::unexpected(damagedStore("sync profiles: " + decoded.error()));
  }
  // Reached by a newer file that happens to use known keys alone. It comes before `storeFault` so
  // that a newer file breaking today's rules is left in place, not set aside.
  if (store.version > 2)
    return std::unexpected(syncReadError{syncReadFailure::newer, "sync profiles from a newer Tarvolin"});
  if (auto fault = storeFault(store)) return std::unexpected(damagedStore(std::move(*fault)));
  return syncProfilesRead{store.version, std::move(store.profiles)};
}

std::int64_t syncStoreVersion(const std::vector<syncProfile>& profiles) {
  for (const auto& p : profiles) {
    if (p.schedule || p.autoReplace || p.scheduled) return 2;
  }
  return 1;
}

status writeSyncProfiles(const std::string& folder, const std::vector<syncProfile>& profiles) {
  syncProfileStore store;
  // Worked out from the profiles, not from the version last read: a version 1 file that holds a
  // schedule is saved as version 2.
  store.version = syncStoreVersion(profiles);
  store.profiles = profiles;
  std::string text = indentedJSON(fields::encode(store));
  text.push_back('\n');
  // A fresh suffix gives each save its own temporary name. Without random digits the save fails
  // before the store is touched.
  auto random = randomHex(8);
  if (!random) return fail(random.error());
  return platform::writePrivateFileVia(joinPath(folder, syncProfilesFileName), text,
                                       platform::existing::replace, ".sync-profiles-" + *random + ".json");
}

result<std::string> setAsideSyncProfiles(const std::string& folder,
                                         std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  // The stamp takes 15 characters and its terminator, so it fits.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string path = joinPath(folder, syncProfilesFileName);
  for (std::size_t n = 0; n < asideNames; ++n) {
    std::string name = std::string(unreadablePrefix) + stamp;
    if (n > 0) name.append("-").append(std::to_string(n));
    name += ".json";
    const std::string candidate = joinPath(folder, name);
    struct stat st {};
    // Just ENOENT means the name is free. `lstat` does not follow links, so a dangling link also
    // counts as taken.
    if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) continue;
    // Never over a name that appeared since the look.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    return fail(systemError(errno, "set aside " + path));
  }
  return fail(makeError(errorKind::other, "no free name for unreadable sync profiles"));
}

syncProfilesLoad loadSyncProfiles(const std::string& folder, std::chrono::system_clock::time_point now) {
  syncProfilesLoad out;
  auto read = readSyncProfiles(folder);
  if (read) {
    out.version = read->version;
    out.profiles = std::move(read->profiles);
    return out;
  }
  switch (read.error().failure) {
    case syncReadFailure::missing:
      return out;
    case syncReadFailure::newer:
      // The file stays where it is, so each later load gives the same failure.
      out.failure = problems::syncProfilesVersion();
      return out;
    case syncReadFailure::damaged:
      break;
  }
  auto aside = setAsideSyncProfiles(folder, now);
  // Reported as a failure, not as an empty store, so that a caller does not go on to save over the
  // damaged file still in place.
  if (!aside) {
    out.failure = problems::syncProfileStore();
    return out;
  }
  out.notice = problems::syncProfilesSetAside(*aside);
  return out;
}

void stampSyncSchedule(syncProfile& p, const syncProfile* earlier, std::int64_t now) {
  if (p.schedule) {
    // Built afresh from `every` and `at`, so a `since` that came in with `p` is dropped.
    syncSchedule stamped;
    stamped.every = p.schedule->every;
    stamped.at = p.schedule->at;
    stamped.since = now;
    if (earlier != nullptr && earlier->schedule && earlier->schedule->every == stamped.every &&
        earlier->schedule->at == stamped.at)
      stamped.since = earlier->schedule->since;
    p.schedule = std::move(stamped);
  }
  // Cleared first, so a run record that came in with `p` never survives. `earlier` must therefore
  // be a different object from `p`, or its record would be lost here too.
  p.scheduled.reset();
  if (earlier != nullptr && earlier->scheduled) {
    p.scheduled = earlier->scheduled;
    // Starting again from zero lets a schedule paused after too many failures run again; the rest
    // of the record stays for display and history.
    p.scheduled->failures = 0;
  }
}

}  // namespace tarvolin
