#include "engine/queue_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/paths.h"
#include "engine/dispatcher.h"
#include "engine/json_writer.h"
#include "engine/limits.h"
#include "platform/private_file.h"

namespace tarvolin {

// A queue the store would keep must never be refused at the front door first.
static_assert(engineLimits{}.bodyBytes >= queueLimits{}.bytes + queueLimits{}.requestAllowance);

namespace {

status broken(std::string what) { return fail(makeError(errorKind::other, std::move(what))); }

std::string jobText(std::size_t index) { return "job " + std::to_string(index) + ": "; }

bool oneOf(const std::string& v, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed) {
    if (v == a) return true;
  }
  return false;
}

// Saved profiles are tested by the connection rules without looking for the
// key file: a moved key must not make the whole queue unreadable, and the
// transfer itself checks the key when the job runs.
bool usableProfile(const profile& p) { return !p.checked(false).second.has_value(); }

bool emptyProfile(const profile& p) { return fields::encode(p) == fields::encode(profile{}); }

}  // namespace

status validateQueue(const std::vector<queuedJob>& jobs, const queueLimits& lim) {
  if (jobs.size() > lim.jobs) return broken("more than " + std::to_string(lim.jobs) + " jobs");
  std::unordered_set<std::int64_t> ids;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const queuedJob& j = jobs[i];
    const std::string at = jobText(i);
    if (j.id <= 0 || !ids.insert(j.id).second) return broken(at + "id missing or repeated");
    if (j.name.empty() || j.source.empty() || j.path.empty())
      return broken(at + "name, source or path empty");
    if (j.direction == transferDirection::none || j.direction == transferDirection::other)
      return broken(at + "unknown direction");
    if (j.kind == itemKind::other) return broken(at + "unknown kind");
    if (checkConnectionID(j.connectionId)) return broken(at + "malformed connection id");
    if (!usableProfile(j.profile)) return broken(at + "unusable profile");
    if (j.direction == transferDirection::relay) {
      if (!j.sourceProfile) return broken(at + "relay without a source profile");
      if (checkConnectionID(j.sourceConnectionId)) return broken(at + "malformed source connection id");
      if (!usableProfile(*j.sourceProfile)) return broken(at + "unusable source profile");
    } else if ((j.sourceProfile && !emptyProfile(*j.sourceProfile)) || !j.sourceConnectionId.empty() ||
               !j.sourceSiteId.empty()) {
      return broken(at + "relay fields on a job that is no relay");
    }
    for (const auto* patterns : {&j.jobExclude, &j.jobInclude}) {
      if (!patterns->empty() && checkJobExclude(*patterns)) return broken(at + "job patterns refused");
    }
    if (j.excluded && (j.excluded->items.size() > lim.excludedItems ||
                       static_cast<std::int64_t>(j.excluded->items.size()) > j.excluded->count))
      return broken(at + "excluded summary out of bounds");
    if (j.verify && !validVerifyDetail(j.verify->detail)) return broken(at + "verification detail not texts");
    if (!oneOf(j.status, {"Failed", "Waiting", "Complete", "Cancelled", "Transferring"}))
      return broken(at + "unknown status");
  }
  return {};
}

result<std::vector<queuedJob>> readQueue(const std::string& path, const queueLimits& lim) {
  // Not blocking on open: a FIFO put in the file's place must not hang the call.
  auto fd = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "look at " + path));
  if (!S_ISREG(st.st_mode)) return fail(makeError(errorKind::other, "queue is not a regular file"));
  auto text = readUpTo(fd->get(), lim.bytes + 1, path);
  if (!text) return fail(text.error());
  if (text->size() > lim.bytes) return fail(makeError(errorKind::other, "queue too large"));
  std::vector<queuedJob> jobs;
  if (auto decoded = fields::decodeText(*text, jobs); !decoded)
    return fail(makeError(errorKind::other, "queue: " + decoded.error()));
  if (auto valid = validateQueue(jobs, lim); !valid) return fail(valid.error());
  return jobs;
}

result<std::string> setAsideQueue(const std::string& settingsFolder, const std::string& path,
                                  std::chrono::system_clock::time_point now, const queueLimits& lim) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (std::size_t n = 0; n < lim.asideNames; ++n) {
    std::string name = std::string("queue-unreadable-") + stamp;
    if (n > 0) name.append("-").append(std::to_string(n));
    name += ".json";
    const std::string candidate = joinPath(settingsFolder, name);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 || errno != ENOENT) continue;
    // Never over a name that appeared since the look.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;
    return fail(systemError(errno, "set aside " + path));
  }
  return fail(makeError(errorKind::other, "no free name for unreadable queue"));
}

result<std::string> queueText(const std::vector<queuedJob>& jobs, const queueLimits& lim) {
  if (auto valid = validateQueue(jobs, lim); !valid) return fail(valid.error());
  std::string text = jsonWriter::text(jobs);
  if (text.size() > lim.bytes) return fail(makeError(errorKind::other, "queue too large"));
  return text;
}

status writeQueueText(const std::string& settingsFolder, const std::string& text) {
  auto random = randomHex(8);
  if (!random) return fail(random.error());
  return platform::writePrivateFileVia(joinPath(settingsFolder, queueFileName), text,
                                       platform::existing::replace, ".queue-" + *random + ".json");
}

status saveQueue(const std::string& settingsFolder, const std::vector<queuedJob>& jobs,
                 const queueLimits& lim) {
  auto text = queueText(jobs, lim);
  if (!text) return fail(text.error());
  return writeQueueText(settingsFolder, *text);
}

result<keptQueue> keptOf(std::vector<queuedJob> jobs, const queueLimits& lim) {
  if (auto valid = validateQueue(jobs, lim); !valid) return fail(valid.error());
  keptQueue kept;
  kept.texts.reserve(jobs.size());
  for (const auto& j : jobs) {
    kept.texts.push_back(jsonWriter::text(j));
    kept.bytes += kept.texts.back().size() + 1;
  }
  if (!jobs.empty()) --kept.bytes;
  if (kept.bytes > lim.bytes) return fail(makeError(errorKind::other, "queue too large"));
  kept.jobs = std::move(jobs);
  return kept;
}

std::string keptText(const keptQueue& kept) {
  std::string text;
  text.reserve(kept.bytes);
  text.push_back('[');
  for (std::size_t i = 0; i < kept.texts.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += kept.texts[i];
  }
  text.push_back(']');
  return text;
}

bool updateKept(keptQueue& kept, std::vector<queuedJob> changed, const queueLimits& lim) {
  // The changed jobs keep the rules on their own, and name each job once.
  if (!validateQueue(changed, lim)) return false;
  std::unordered_map<std::int64_t, std::size_t> at;
  at.reserve(kept.jobs.size());
  for (std::size_t i = 0; i < kept.jobs.size(); ++i) at.emplace(kept.jobs[i].id, i);
  std::vector<std::size_t> places;
  std::vector<std::string> texts;
  std::size_t bytes = kept.bytes;
  for (const auto& j : changed) {
    auto found = at.find(j.id);
    if (found == at.end()) return false;
    places.push_back(found->second);
    texts.push_back(jsonWriter::text(j));
    bytes = bytes - kept.texts[found->second].size() + texts.back().size();
  }
  if (bytes > lim.bytes) return false;
  for (std::size_t k = 0; k < places.size(); ++k) {
    kept.jobs[places[k]] = std::move(changed[k]);
    kept.texts[places[k]] = std::move(texts[k]);
  }
  kept.bytes = bytes;
  return true;
}

void cleanArchiveStaging(const std::string& settingsFolder, const std::vector<queuedJob>& jobs) {
  const std::string staging = joinPath(settingsFolder, archiveStagingFolder);
  const std::string below = staging + "/";
  std::set<std::string, std::less<>> needed;
  for (const auto& j : jobs) {
    const bool keeps = j.direction == transferDirection::upload &&
                       (j.status == "Waiting" ||
                        (j.status == "Failed" && j.error && j.error->code == codes::destinationExists));
    const std::string source = cleanPath(j.source);
    if (!keeps || !source.starts_with(below)) continue;
    std::string_view rest = std::string_view(source).substr(below.size());
    needed.emplace(rest.substr(0, rest.find('/')));
  }
  DIR* d = ::opendir(staging.c_str());
  if (d == nullptr) return;
  std::vector<std::string> remove;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (stagingName(name) && !needed.contains(name)) remove.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : remove) {
    std::error_code ignored;
    // Links inside are removed, never followed.
    std::filesystem::remove_all(joinPath(staging, name), ignored);
  }
}

namespace {

// Keeps `kept` as the queue's new form and hands its text to the writer: a
// change of a few jobs to the writer's thread, a whole queue at once (or
// soon, while a run goes on). Under `queueGate`.
std::optional<problem> storeKept(app& a, std::optional<keptQueue> kept, bool update) {
  if (!kept) return problems::queueStore();
  std::string text = keptText(*kept);
  auto write = [folder = a.data](const std::string& t) { return writeQueueText(folder, t); };
  // Writes come together, the newest a short while after the last one. A
  // change of a few jobs never waits for the disk at all: the writer's
  // thread takes it (a run's starts come between its transfers, when the
  // engine may be idle for a moment), and a failure shows at the next
  // change. A whole queue at rest is written at once.
  auto stored = update     ? a.queueWrites.handOver(write, std::move(text))
                : a.busy() ? a.queueWrites.writeSoon(write, std::move(text))
                           : a.queueWrites.writeNow(write, std::move(text));
  if (!stored) {
    // What the file holds is no longer known: the next change must be whole.
    a.queueKept.reset();
    return problems::queueStore();
  }
  a.queueKept = std::move(kept);
  return std::nullopt;
}

}  // namespace

std::optional<problem> updateQueueJobs(app& a, std::vector<queuedJob> changed) {
  std::lock_guard hold(a.queueGate);
  std::optional<keptQueue> kept;
  if (a.queueKept && updateKept(*a.queueKept, std::move(changed))) kept = std::move(a.queueKept);
  return storeKept(a, std::move(kept), true);
}

response queueRequest(app& a, std::stop_token, request& req) {
  if (req.action == "update-queue") {
    response r;
    r.error = updateQueueJobs(a, std::move(req.jobs));
    return r;
  }
  response r;
  std::lock_guard hold(a.queueGate);
  const std::string path = joinPath(a.data, queueFileName);
  if (req.action == "save-queue") {
    std::optional<keptQueue> kept;
    if (auto whole = keptOf(std::move(req.jobs))) kept = std::move(*whole);
    r.error = storeKept(a, std::move(kept), false);
    return r;
  }
  // A save still waiting is what the page last sent: it goes first.
  (void)a.queueWrites.flush();
  a.queueKept.reset();
  auto jobs = readQueue(path);
  if (!jobs) {
    cleanArchiveStaging(a.data, {});
    if (jobs.error().wrapsCondition(std::errc::no_such_file_or_directory)) {
      a.queueKept.emplace();
      return r;
    }
    auto aside = setAsideQueue(a.data, path, std::chrono::system_clock::now());
    if (!aside) {
      r.error = problems::queueStore();
    } else {
      r.notice = problems::queueSetAside(*aside);
      a.queueKept.emplace();
    }
    return r;
  }
  for (auto& j : *jobs) {
    if (j.status != "Transferring") continue;
    j.status = "Failed";
    j.error = problems::transferInterrupted();
  }
  cleanArchiveStaging(a.data, *jobs);
  if (auto kept = keptOf(*jobs)) a.queueKept = std::move(*kept);
  r.jobs = std::move(*jobs);
  return r;
}

}  // namespace tarvolin
