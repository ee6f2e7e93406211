/*
 * Keeps the stored sync profiles and opens the connections of their scheduled runs. One handler
 * serves six actions in the same way: under a mutex it loads the whole list, changes it in memory,
 * writes it back unless the action only lists, and answers with the full list. The connect handler
 * works apart from that: it refuses whatever an unattended run could not settle alone, then goes
 * through the ordinary connect action and rewords its failures. Times and failure counts are set
 * here, not taken from the caller.
 */
#include "engine/sync_actions.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/problem_codes.h"
#include "engine/connections.h"
#include "engine/read_path.h"
#include "servers/site_import_problems.h"
#include "sftp/session.h"
#include "sync/problems.h"
#include "sync/profile_backup.h"
#include "sync/profiles.h"
#include "sync/schedule.h"

namespace tarvolin {
namespace {

// Whole seconds, as the profiles store them; the history entry below uses milliseconds instead.
std::int64_t unixNow(std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

std::string localStamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = buf;
  // RFC 3339 writes the offset with a colon.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

// The history line of one scheduled run; a failure to record it only goes
// to the log.
void recordScheduledRun(app& a, const syncProfile& p, const syncScheduledRun& run,
                        std::chrono::system_clock::time_point now) {
  historyEntry e;
  e.time = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  e.kind = "scheduled-sync";
  e.direction = fields::wordOf(p.direction);
  e.result = syncScheduledHistoryResult(run.result);
  e.errorCode = run.reason;
  // If the book cannot be read or the server is no longer in it, protocol, host and user stay
  // blank and the line is still recorded.
  if (auto book = readSites(a.data)) {
    for (const site& s : book->sites) {
      if (s.id != p.siteId) continue;
      e.protocol = s.profile.protocolName();
      e.host = s.profile.host;
      e.user = s.profile.user;
      break;
    }
  }
  const bool uploading = p.direction == transferDirection::upload;
  e.source = uploading ? p.localPath : p.remotePath;
  e.destination = uploading ? p.remotePath : p.localPath;
  if (auto appended = a.history.append(a.data, e); !appended) {
    const std::string line =
        localStamp(now) + " scheduled sync not recorded in the history: " + appended.error().message;
    if (a.log)
      a.log(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// An empty id matches nothing, not even a stored profile whose own id is empty. The result is
// end() when none is found.
std::vector<syncProfile>::iterator findProfile(std::vector<syncProfile>& profiles, const std::string& id) {
  return std::find_if(profiles.begin(), profiles.end(),
                      [&](const syncProfile& p) { return !id.empty() && p.id == id; });
}

bool countOK(std::int64_t n) { return n >= 0 && n <= syncCountMost; }

// The answer of a request that changed nothing it could keep.
response refusal(problem p, std::optional<problem> notice) {
  response r;
  r.error = std::move(p);
  r.notice = std::move(notice);
  return r;
}

}  // namespace

response syncProfilesRequest(app& a, std::stop_token, request& req) {
  // Held from loading to writing. These actions take the unlocked route, so without it two
  // requests could load the same list and the later write would drop the earlier change.
  std::lock_guard hold(syncProfilesMu);
  const auto now = std::chrono::system_clock::now();
  auto load = loadSyncProfiles(a.data, now);
  // Ends the request before any write, so a list that could not be loaded is not replaced by an
  // empty one. A notice, by contrast, lets the work go on and travels with the later answers.
  if (load.failure) {
    response r;
    r.error = std::move(load.failure);
    return r;
  }
  std::vector<syncProfile>& profiles = load.profiles;
  std::optional<problem>& notice = load.notice;
  std::optional<syncProfile> saved;

  if (req.action == "save-sync-profile") {
    if (!req.syncProfile)
      return refusal(problems::syncProfileInvalid(problems::syncProfileFault::missing), notice);
    syncProfile p = std::move(*req.syncProfile);
    if (auto refused = checkSyncProfile(p)) return refusal(std::move(*refused), notice);
    auto book = readSites(a.data);
    if (!book) {
      response r;
      r.error = problems::siteStore();
      return r;
    }
    const bool serverSaved =
        std::any_of(book->sites.begin(), book->sites.end(), [&](const site& s) { return s.id == p.siteId; });
    if (!serverSaved) return refusal(problems::syncProfileServer(), notice);
    // end() stands for a new profile. An id that is given but unknown is refused rather than saved
    // as new.
    auto earlier = profiles.end();
    if (!p.id.empty()) {
      earlier = findProfile(profiles, p.id);
      if (earlier == profiles.end()) return refusal(problems::syncProfileNotFound(), notice);
    }
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
      // The profile's own entry is skipped, so an edit may keep its name; for a new profile
      // `earlier` is end() and every entry is compared.
      if (it != earlier && sameSyncProfileName(it->name, p.name))
        return refusal(problems::syncProfileName(), notice);
    }
    if (earlier == profiles.end()) {
      // Checked for new profiles only, so one can still be edited when the list is full.
      if (profiles.size() >= syncProfilesMost) return refusal(problems::syncProfileLimit(), notice);
      auto id = randomToken();
      if (!id) return refusal(problems::syncProfileStore(), notice);
      p.id = std::move(*id);
      // A new profile starts without a past, whatever run records the request carried.
      p.lastRun.reset();
      p.scheduled.reset();
      stampSyncSchedule(p, nullptr, unixNow(now));
      profiles.push_back(p);
    } else {
      // The last run comes from the stored profile, so an edit cannot alter it. The schedule is
      // stamped against the old entry, which is why that happens before the entry is overwritten.
      p.lastRun = earlier->lastRun;
      stampSyncSchedule(p, &*earlier, unixNow(now));
      *earlier = p;
    }
    saved = std::move(p);
  } else if (req.action != "sync-profiles") {
    auto found = findProfile(profiles, req.id);
    if (found == profiles.end()) return refusal(problems::syncProfileNotFound(), notice);
    if (req.action == "delete-sync-profile") {
      profiles.erase(found);
    } else if (req.action == "sync-profile-ran") {
      const auto& run = req.syncRun;
      if (!run || !syncRunResult(run->result) || !countOK(run->done) || !countOK(run->failed))
        return refusal(problems::syncProfileInvalid(problems::syncProfileFault::run), notice);
      // The time is the engine's own; only the result and the two counts come from the request.
      found->lastRun = syncLastRun{unixNow(now), run->result, run->done, run->failed};
      // A run that ended well leaves nothing waiting, so the schedule's pending counts and
      // failures restart at zero. Other results leave them as they were.
      if (found->scheduled && (run->result == "done" || run->result == "up-to-date")) {
        found->scheduled->pendingReplace = 0;
        found->scheduled->pendingDelete = 0;
        found->scheduled->failures = 0;
      }
    } else if (req.action == "sync-schedule-ran") {
      const auto& run = req.syncScheduled;
      syncScheduledRun recorded;
      if (run) {
        recorded = *run;
        recorded.at = unixNow(now);
        // Zero only for the check below; the caller's count is dropped, and the real one is worked
        // out from the stored record afterwards.
        recorded.failures = 0;
      }
      if (!run || checkSyncScheduledRun(recorded))
        return refusal(problems::syncProfileInvalid(problems::syncProfileFault::scheduledRun), notice);
      // Needs the previous failure count, so it must come before `found->scheduled` is replaced. A
      // first run counts from 0.
      recorded.failures =
          syncScheduledFailures(run->result, run->reason, found->scheduled ? found->scheduled->failures : 0);
      found->scheduled = recorded;
      recordScheduledRun(a, *found, recorded, now);
    } else if (req.action == "sync-schedule-resume") {
      if (found->scheduled) found->scheduled->failures = 0;
    } else {
      return refusal(problems::operationFailed("Sync profiles"), notice);
    }
  }

  // Writing comes before the list is moved into the answer. If it fails, the answer holds the
  // problem and not the changed list.
  if (req.action != "sync-profiles" && !writeSyncProfiles(a.data, profiles))
    return refusal(problems::syncProfileStore(), notice);
  response r;
  r.syncProfiles = std::move(profiles);
  r.syncProfile = std::move(saved);
  r.notice = std::move(notice);
  return r;
}

response syncScheduleConnectAction(app& a, std::stop_token cancel, request& req) {
  response out;
  // The empty id is the first tab's: a scheduled run would take over the
  // person's own connection, and the disconnect that ends the run would close it.
  if (req.connectionId.empty()) {
    out.error = problems::invalidConnection(
        "Scheduled sync", situations::invalidConnection::scheduled,
        "A scheduled run needs a connection of its own",
        "Scheduled runs never use a tab's connection. Reload Tarvolin and let the schedule run again.");
    return out;
  }
  auto run = scheduledProfile(a.data, req.id);
  if (!run) {
    out.error = std::move(run.error());
    return out;
  }
  // Gives either a usable account or the reason it was refused; the account is used only after
  // that reason is ruled out.
  auto [account, refused] = run->server.profile.checked();
  if (refused) {
    out.error = std::move(*refused);
    return out;
  }
  if (account.protocolName() != "sftp") {
    out.error = problems::syncScheduleSftp();
    return out;
  }
  // Only a key approved before counts: nothing is scanned or offered here.
  struct stat st {};
  const auto ssh = sshFor(a);
  // Tests only that an entry exists at the trust path, without following a link or reading the
  // key. Host-key refusals from the connect itself are reworded further down.
  if (::lstat(sftp::trustPath(ssh, account).c_str(), &st) != 0) {
    out.error = problems::syncScheduleUntrusted();
    return out;
  }
  // No typed password, fingerprint or profile of the page's: the password can
  // only be the open connection's or the saved server's remembered one.
  request connect;
  connect.action = "connect";
  connect.siteId = run->server.id;
  connect.connectionId = req.connectionId;
  out = connectAction(a, std::move(cancel), connect);
  // Cleared on success as well as failure, so no host key reaches the page for approval from an
  // unattended run.
  out.keys.clear();
  if (out.error) {
    // A copy: the loops below replace the problem the code belongs to.
    const std::string code = out.error->code;
    for (auto untrusted : {codes::trustStore, codes::verifyHost, codes::notTrusted, codes::noHostKey,
                           codes::invalidHostKey, codes::hostKeyRejected}) {
      if (code == untrusted) out.error = problems::syncScheduleUntrusted();
    }
    for (auto signIn : {codes::loginRejected, codes::proxyPassword, codes::credentialStore,
                        codes::passwordRequired, codes::askpassUnavailable}) {
      // The two lists turn detailed connect problems into the two a schedule reports: the server
      // is not trusted, or signing in needs a person. A code in neither list, such as a network
      // failure, goes out unchanged.
      if (code == signIn) out.error = problems::syncScheduleSignIn();
    }
  }
  return out;
}

syncProfileBridge syncProfilesOf(app& a) { return syncProfileBridgeFor(a.data); }

void addSyncActions(actionTable& t) {
  // The six names share one handler, which tells them apart by `req.action`; a name added here
  // without a branch there is answered with an error. Connecting is registered separately because
  // it runs exclusively and holds the connection lock.
  for (const char* name : {"sync-profiles", "save-sync-profile", "delete-sync-profile", "sync-profile-ran",
                           "sync-schedule-ran", "sync-schedule-resume"})
    t.add(actionOf(name, actionRoute::unlocked, syncProfilesRequest));
  t.add(actionOf("sync-schedule-connect", actionRoute::exclusive, syncScheduleConnectAction,
                 connectionHold::connectionLock));
}

}  // namespace tarvolin
