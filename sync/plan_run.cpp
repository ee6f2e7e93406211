#include "sync/plan_run.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <utility>

#include "core/paths.h"
#include "core/problem_codes.h"
#include "sftp/codec.h"
#include "sync/plan_side.h"
#include "sync/problems.h"
#include "transfer/sftp_files.h"
#include "transfer/verify.h"

namespace tarvolin {
namespace {

using itemOutcome = std::pair<std::string, std::optional<problem>>;

// What the run found of one item before anything changed: changed or not,
// or the problem that ends the precheck.
using itemCheck = std::expected<bool, problem>;

bool matches(const planStat& s, const planSnapshot& snap) {
  if (s.kind != snap.kind) return false;
  if (s.kind == itemKind::file && !(s.sizeKnown && s.size == snap.size)) return false;
  return snap.modified == 0 || snap.modified == s.modified;
}

std::string parentName(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// A failure an SFTP server did not answer with a status: the stream ended,
// the pipe closed, the session was killed.
bool notAnswered(const error& e) { return !sftp::statusOf(e).has_value(); }

bool missing(const error& e) {
  return sftp::isNoSuchFile(e) || e.wrapsCondition(std::errc::no_such_file_or_directory);
}

// A next step the run extended after the problem was made.
void addNote(problem& p, const std::string& note) {
  p.next += note;
  markNextReworded(p);
}

class planRun {
 public:
  planRun(const context& scope, const context& bounded, const context& session, sftp::wire& w,
          const updatePlan& plan, transferProgress& progress, const bandwidthScope& bandwidth,
          planSide& source, planSide& target, transferVerifier* verifier, const transferLimits& lim)
      : scope_(scope),
        bounded_(bounded),
        session_(session),
        w_(w),
        plan_(plan),
        progress_(progress),
        bandwidth_(bandwidth),
        source_(source),
        target_(target),
        verifier_(verifier),
        lim_(lim) {
    for (const auto& item : plan_.items) {
      planItemResult r;
      r.name = item.name;
      r.state = "skipped";
      result_.items.push_back(std::move(r));
    }
  }

  // Whether the plan ran (its items have results to show), and its problem.
  std::pair<bool, std::optional<problem>> execute() {
    if (auto refused = precheck()) {
      const bool stale = refused->code == codes::planStale;
      return {stale, std::move(refused)};
    }
    for (std::size_t i = 0; i < plan_.items.size();) {
      if (scope_.done()) break;
      if (inLane(i)) {
        std::size_t end = i;
        while (end < plan_.items.size() && inLane(end)) ++end;
        const bool goesOn = runLane(i, end);
        i = end;
        if (!goesOn) break;
        continue;
      }
      if (!record(i, runItem(plan_.items[i]))) break;
      ++i;
    }
    return {true, interrupted()};
  }

  planResult& result() { return result_; }

 private:
  std::optional<problem> interrupted() {
    if (!scope_.done()) return std::nullopt;
    bool allDone = true;
    for (const auto& r : result_.items) allDone = allDone && r.state == "done";
    if (allDone) return std::nullopt;
    if (progress_.stalled()) return problems::planStalled(lim_.stall);
    if (bounded_.expired()) return problems::planTimeLimit(lim_.maxDuration);
    return problems::planCancelled();
  }

  // Keeps the item's state and problem at its place; whether the run goes on.
  bool record(std::size_t i, itemOutcome outcome) {
    auto& [state, issue] = outcome;
    // An item that already tells its own stop (with what it left behind) keeps its words.
    if (issue && state != "done" && state != "uncertain" && scope_.done() &&
        issue->title != problems::planItemCancelled().title)
      issue = problems::planItemCancelled();
    result_.items[i].state = state;
    result_.items[i].error = std::move(issue);
    progress_.touch();
    return state == "done";
  }

  std::optional<problem> cancelledProblem() {
    if (!scope_.done()) return std::nullopt;
    return problems::planCancelled();
  }

  // ---- the precheck ----

  std::optional<problem> precheck() {
    for (const auto& item : plan_.items) {
      if (item.action == "create-folder" ||
          (item.action == "delete" && item.target->kind == itemKind::folder))
        planned_.insert(item.name);
    }
    // The server's side of every item, looked at in one pipelined go rather
    // than one round trip after another.
    planSide& server = target_.remote() ? target_ : source_;
    std::vector<std::string> paths;
    paths.reserve(plan_.items.size());
    for (const auto& item : plan_.items) paths.push_back(server.join(item.name));
    // The folders the items' ancestors check looks at too, each once.
    std::set<std::string> folders;
    for (const auto& item : plan_.items)
      for (std::string at = parentName(item.name); folders.insert(at).second && !at.empty();)
        at = parentName(at);
    for (const auto& folder : folders) paths.push_back(server.join(folder.empty() ? "." : folder));
    if (auto seen = server.lookAhead(paths); !seen) {
      if (auto stop = cancelledProblem()) return stop;
      return explain("Check folder", seen.error());
    }
    struct forgetting {
      planSide& side;
      ~forgetting() { side.forgetLooks(); }
    } forgotten{server};
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < plan_.items.size(); ++i) {
      if (auto stop = cancelledProblem()) return stop;
      progress_.touch();
      const planItem& item = plan_.items[i];
      itemCheck seen = item.action == "delete" ? checkDelete(item) : checkItem(item);
      if (!seen) {
        if (auto stop = cancelledProblem()) return stop;
        return std::move(seen.error());
      }
      if (*seen) {
        result_.items[i].state = "failed";
        result_.items[i].error = problems::planStaleItem();
        changed.push_back(item.name);
      }
    }
    if (changed.empty()) return std::nullopt;
    for (auto& r : result_.items)
      if (r.state != "failed") r.state = "skipped";
    return problems::planStale(changed);
  }

  // Whether the folder `name` ("" for the root) is a folder on `side`.
  std::expected<bool, problem> folderOn(planSide& side, std::map<std::string, bool>& memo,
                                        const std::string& name) {
    if (auto known = memo.find(name); known != memo.end()) return known->second;
    auto look = side.lstat(side.join(name.empty() ? "." : name));
    if (!look) return std::unexpected(explain("Check folder", look.error()));
    const bool folder = look->exists && look->stat.kind == itemKind::folder;
    memo[name] = folder;
    return folder;
  }

  // The ancestors of `name` from its parent up to the root that the plan does
  // not create or delete: folders on the target side, and on the source side
  // too unless `targetOnly`.
  itemCheck ancestorsChanged(const std::string& name, bool targetOnly) {
    std::string at = name;
    while (true) {
      at = parentName(at);
      if (at.empty() || !planned_.contains(at)) {
        if (!targetOnly) {
          auto onSource = folderOn(source_, sourceFolders_, at);
          if (!onSource) return std::unexpected(std::move(onSource.error()));
          if (!*onSource) return true;
        }
        auto onTarget = folderOn(target_, targetFolders_, at);
        if (!onTarget) return std::unexpected(std::move(onTarget.error()));
        if (!*onTarget) return true;
      }
      if (at.empty()) return false;
    }
  }

  std::expected<bool, problem> sameDigest(planSide& side, const std::string& name, const std::string& wanted,
                                          const planStat& stat) {
    auto digest = side.hash(scope_, name, stat);
    if (!digest) {
      if (digest.error().code == codes::contentChanged) return false;
      return std::unexpected(std::move(digest.error()));
    }
    return *digest == wanted;
  }

  // True when the side shows `snap` at `path` (and its digest, when given).
  itemCheck unchangedAt(planSide& side, const std::string& name, const std::string& stage,
                        const planSnapshot& snap) {
    auto look = side.lstat(side.join(name));
    if (!look) return std::unexpected(explain(stage, look.error()));
    if (!look->exists || !matches(look->stat, snap)) return false;
    if (snap.sha256.empty()) return true;
    return sameDigest(side, name, snap.sha256, look->stat);
  }

  itemCheck checkItem(const planItem& item) {
    auto ancestors = ancestorsChanged(item.name, false);
    if (!ancestors || *ancestors) return ancestors;
    auto sourceSame = unchangedAt(source_, item.name, "Check source", item.source);
    if (!sourceSame) return std::unexpected(std::move(sourceSame.error()));
    if (!*sourceSame) return true;
    if (item.action == "replace") {
      auto targetSame = unchangedAt(target_, item.name, "Check destination", *item.target);
      if (!targetSame) return std::unexpected(std::move(targetSame.error()));
      return !*targetSame;
    }
    auto look = target_.lstat(target_.join(item.name));
    if (!look) return std::unexpected(explain("Check destination", look.error()));
    return look->exists;
  }

  itemCheck checkDelete(const planItem& item) {
    auto ancestors = ancestorsChanged(item.name, true);
    if (!ancestors || *ancestors) return ancestors;
    auto onSource = source_.lstat(source_.join(item.name));
    if (!onSource) return std::unexpected(explain("Check source", onSource.error()));
    if (onSource->exists) return true;
    auto targetSame = unchangedAt(target_, item.name, "Check destination", *item.target);
    if (!targetSame) return std::unexpected(std::move(targetSame.error()));
    return !*targetSame;
  }

  // ---- the items ----

  // The clean-up after a stop runs on the session's own context, which
  // outlives the stop by the grace; `use` then goes back to the stop's.
  template <class Work>
  auto onSession(Work&& work) {
    const bool stopped = static_cast<bool>(scope_.done());
    const context previous = w_.ctx();
    if (stopped) w_.rebind(session_);
    auto done = work();
    if (stopped) w_.rebind(previous);
    return done;
  }

  bool lost() {
    if (!target_.remote()) return false;
    const context previous = w_.ctx();
    w_.rebind(session_);
    auto seen = w_.stat(plan_.remoteRoot);
    w_.rebind(previous);
    return !seen && notAnswered(seen.error());
  }

  // A folder's creation or a deletion; files go through a lane.
  itemOutcome runItem(const planItem& item) {
    if (item.action == "delete") return deleteItem(item);
    auto made = target_.mkdir(target_.join(item.name));
    if (!made) return {"done", std::nullopt};
    if (lost()) return {"uncertain", problems::planUncertain(item.name, {})};
    return {"failed", std::move(made)};
  }

  // What the replacement step did to the item under way.
  struct replacement {
    bool renameSent = false;
    bool setAside = false;
    std::string backup;      // the kept original's full path
    std::string backupName;  // its last element
  };

  std::optional<problem> setAside(const planItem& item, const std::string& targetPath,
                                  std::optional<std::uint32_t>& publishMode, replacement& r) {
    if (scope_.done()) return problems::planCancelled();
    auto look = target_.lstat(targetPath);
    if (!look) return explain("Check destination", look.error());
    if (!look->exists || !matches(look->stat, *item.target)) return problems::destinationChanged(item.name);
    auto token = randomToken();
    if (!token) return explain("Prepare replacement", token.error());
    r.backupName = ".tarvolin-" + *token + ".orig";
    const std::string folder = parentName(item.name);
    r.backup = target_.join(folder.empty() ? r.backupName : folder + "/" + r.backupName);
    r.renameSent = true;
    auto [moved, kept] = target_.renameAndLook(targetPath, r.backup);
    if (!moved) return explain("Keep original", moved.error());
    r.setAside = true;
    if (!kept || !kept->exists || !(kept->stat == look->stat)) return problems::destinationChanged(item.name);
    // The server keeps the replaced file's bits by itself; here the
    // download publishes with them.
    if (!target_.remote()) publishMode = look->stat.mode;
    return std::nullopt;
  }

  // ---- uploads several in flight ----

  // Creations and replacements of an upload run together on the session:
  // the next files' data goes out while the one before is published and
  // checked, but each file is set aside, published, checked and settled only
  // once every item before it is done, and nothing after an item that is not
  // done reaches its name.
  bool inLane(std::size_t i) const {
    const std::string& action = plan_.items[i].action;
    return action == "create-file" || action == "replace";
  }

  // An item of the lane, where the transfer's callbacks find it.
  struct laneItem {
    std::size_t index = 0;
    std::string sourcePath, targetPath;
    replacement r;
    planStat before;                               // the destination as the replacement step saw it
    std::optional<error> asideFailed;              // the set-aside's rename, refused or unanswered
    tarvolin::result<planLook> kept = planLook{};  // the kept original's look
    bool carriesRemoval = false;  // its publishing round began with the item before's removal
    std::string looksAt;          // the next item's destination, looked at in that round
  };

  // A replacement whose new file passed its checks while its original still
  // has to go: the removal goes out first in the publishing round of the
  // file after it, or on its own when none follows. The item's result waits
  // for the removal's answer, so results still come in plan order.
  struct pendingRemoval {
    std::size_t index = 0;
    std::string backup, backupName;
    std::optional<problem> warning;
    std::optional<status> answer;  // once a later file's round carried it
  };

  // What a lane keeps while it runs its items.
  struct lane {
    std::size_t end = 0;
    std::size_t taken = 0;
    std::deque<laneItem> items;  // stays put while later ones are added
    bool goesOn = true;          // every item so far is done
    bool taking = true;
    // An item refused before it was handed over: its turn comes once the
    // items before it are done.
    std::optional<std::pair<std::size_t, itemOutcome>> refused;
    std::optional<pendingRemoval> pending;
  };

  // The replacement step of a lane's upload, up to the set-aside: what the
  // destination shows and the kept original's name. The rename itself goes
  // out with the publish (`asideRequests`).
  std::optional<problem> prepareAside(const planItem& item, laneItem& at) {
    if (scope_.done()) return problems::planCancelled();
    auto look = target_.lstat(at.targetPath);
    if (!look) return explain("Check destination", look.error());
    if (!look->exists || !matches(look->stat, *item.target)) return problems::destinationChanged(item.name);
    auto token = randomToken();
    if (!token) return explain("Prepare replacement", token.error());
    at.before = look->stat;
    at.r.backupName = ".tarvolin-" + *token + ".orig";
    const std::string folder = parentName(item.name);
    at.r.backup = target_.join(folder.empty() ? at.r.backupName : folder + "/" + at.r.backupName);
    return std::nullopt;
  }

  // What goes out in a lane file's publishing round before the publish, in
  // the order the server runs it: the removal of the original of the item
  // before (verified by now, and another file), a look at the next item's
  // destination for its replacement step, and for a replacement the
  // set-aside's rename and the kept original's look. The publish never
  // replaces, so it can only take the name the rename has just freed.
  std::vector<sftp::sftpRequest> publishRequests(lane& l, laneItem& at) {
    using sftp::fields;
    std::vector<sftp::sftpRequest> out;
    if (l.pending && !l.pending->answer) {
      at.carriesRemoval = true;
      out.push_back({sftp::REMOVE, sftp::STATUS, [&l](fields& f) { f.str(l.pending->backup); }});
    }
    const std::size_t next = at.index + 1;
    if (next < l.end && plan_.items[next].action == "replace") {
      at.looksAt = target_.join(plan_.items[next].name);
      out.push_back({sftp::LSTAT, sftp::ATTRS, [&at](fields& f) { f.str(at.looksAt); }});
    }
    if (plan_.items[at.index].action == "replace") {
      at.r.renameSent = true;
      out.push_back(
          {sftp::RENAME, sftp::STATUS, [&at](fields& f) { f.str(at.targetPath).str(at.r.backup); }});
      out.push_back({sftp::LSTAT, sftp::ATTRS, [&at](fields& f) { f.str(at.r.backup); }});
    }
    return out;
  }

  void publishAnswered(lane& l, laneItem& at, std::span<sftp::batchReply> r) {
    std::size_t k = 0;
    if (at.carriesRemoval) {
      const auto& removed = r[k++];
      l.pending->answer = removed.err ? status(fail(*removed.err)) : status();
    }
    if (!at.looksAt.empty()) {
      // A look that failed is asked again when it is needed.
      auto& look = r[k++];
      if (!look.err) {
        target_.seen(at.looksAt, planLookOf(look.body->attrs()));
      } else if (sftp::isNoSuchFile(*look.err)) {
        target_.seen(at.looksAt, planLook{});
      }
    }
    if (!at.r.renameSent) return;
    if (r[k].err) {
      at.asideFailed = *r[k].err;
      return;
    }
    at.r.setAside = true;
    at.kept = r[k + 1].err ? planLookOf(fail(*r[k + 1].err)) : planLookOf(r[k + 1].body->attrs());
  }

  // Settles the removal that waits, sent on its own unless a later file's
  // round carried it, and records its item.
  void settleRemoval(lane& l) {
    if (!l.pending) return;
    pendingRemoval p = std::move(*l.pending);
    l.pending.reset();
    status removed = p.answer ? std::move(*p.answer) : onSession([&] { return target_.remove(p.backup); });
    const planItem& item = plan_.items[p.index];
    if (!record(p.index, originalRemoved(item, std::move(p.warning), p.backupName, removed)))
      l.goesOn = false;
  }

  // A lane's replacement once its publishing round was answered: the
  // set-aside judged first, as if it had been answered on its own, then the
  // publish and the checks.
  itemOutcome settleAside(const planItem& item, fileOutcome& done, transferOptions& options, laneItem& at,
                          bool* removalWaits) {
    const bool published = !done.issue || done.issue->warning;
    if (at.asideFailed) {
      // Unanswered, the rename may have been done: the name is given.
      if (notAnswered(*at.asideFailed) && lost())
        return {"uncertain", problems::planUncertain(item.name, at.r.backupName)};
      problem p = explain("Keep original", *at.asideFailed);
      if (!published) return failedCopy(item, std::move(p), options, at.r);
      // The rename found no destination, so the name was free for the
      // publish: someone removed the file meanwhile. The new file goes
      // again, as a replacement is published only where its original was
      // set aside.
      auto removed = onSession([&] { return target_.remove(at.targetPath); });
      if (!removed && !missing(removed.error())) {
        if (lost()) return {"uncertain", problems::planUncertain(item.name, {})};
        addNote(p, " The new file was left in its place.");
      }
      return {"failed", std::move(p)};
    }
    if (!at.kept || !at.kept->exists || !(at.kept->stat == at.before)) {
      problem changed = problems::destinationChanged(item.name);
      if (!published) return failedCopy(item, std::move(changed), options, at.r);
      // What was set aside changed after the look: it goes back over the
      // new file.
      if (lost()) return {"uncertain", problems::planUncertain(item.name, at.r.backupName)};
      if (!onSession([&] { return target_.restoreOver(at.r.backup, at.targetPath); })) {
        addNote(changed, " The original is kept as " + at.r.backupName + " in the same folder.");
        changed.noRetry = true;
      }
      return {"failed", std::move(changed)};
    }
    if (!published) return failedCopy(item, std::move(*done.issue), options, at.r);
    if (options.published) target_.seen(at.targetPath, planLookOf(*options.published));
    return copied(item, std::move(done.issue), at.sourcePath, at.targetPath, at.r, removalWaits);
  }

  // The lane's next item, or null once it takes no more.
  laneItem* takeNext(lane& l) {
    if (!l.taking || !l.goesOn || l.taken == l.end || scope_.done()) return nullptr;
    laneItem& at = l.items.emplace_back();
    at.index = l.taken++;
    at.sourcePath = source_.join(plan_.items[at.index].name);
    at.targetPath = target_.join(plan_.items[at.index].name);
    return &at;
  }

  // The folders of an item's file for its steps: each side of this computer
  // is reached below its root without following a link, and the server's
  // folders are looked at just before the item's first write there.
  struct itemFolders {
    planFolder source, target;
  };
  std::expected<itemFolders, problem> reachFolders(const laneItem& at) {
    itemFolders f;
    if (!source_.remote()) {
      auto from = source_.reach(source_.dir(at.sourcePath));
      if (!from) return std::unexpected(std::move(from.error()));
      f.source = std::move(*from);
    }
    auto to = target_.reach(target_.dir(at.targetPath));
    if (!to) return std::unexpected(std::move(to.error()));
    f.target = std::move(*to);
    return f;
  }

  static void refuse(lane& l, const laneItem& at, problem p) {
    l.refused.emplace(at.index, itemOutcome{"failed", std::move(p)});
    l.taking = false;
  }

  // Runs the items [begin, end) in order; whether every one is done.
  bool runLane(std::size_t begin, std::size_t end) {
    lane l;
    l.end = end;
    l.taken = begin;
    {
      // A round of several files' requests runs on the session's own
      // context: a stop cut into the middle of one would leave replies in
      // flight that nobody reads. The stop is heard between rounds instead,
      // where each file reads its data, waits for the speed limit or is set
      // aside, and the session's end after the grace still cuts a round short.
      const context previous = w_.ctx();
      w_.rebind(session_);
      struct rebinding {
        sftp::wire& w;
        const context& to;
        ~rebinding() { w.rebind(to); }
      } rebound{w_, previous};
      if (target_.remote()) {
        runUploads(l);
      } else {
        runDownloads(l);
      }
    }
    source_.forgetLooks();
    target_.forgetLooks();
    if (l.refused) {
      if (l.goesOn) record(l.refused->first, std::move(l.refused->second));
      return false;
    }
    return l.goesOn && l.taken == end;
  }

  void runUploads(lane& l) {
    uploadRun(w_, lim_.folder.overlap, &progress_, &bandwidth_, [&]() -> std::optional<queuedUpload> {
      laneItem* taken = takeNext(l);
      if (taken == nullptr) return std::nullopt;
      laneItem& at = *taken;
      const planItem& item = plan_.items[at.index];
      auto look = source_.lstat(at.sourcePath);
      if (!look || !look->exists || !matches(look->stat, item.source)) {
        refuse(l, at, look ? problems::planSourceChanged(item.name) : explain("Check source", look.error()));
        return std::nullopt;
      }
      auto folders = reachFolders(at);
      if (!folders) {
        refuse(l, at, std::move(folders.error()));
        return std::nullopt;
      }
      queuedUpload q;
      // Read through the folder held below the root, never through a name on the way.
      q.source = joinPath(folders->source.path, baseName(at.sourcePath));
      q.folder = target_.dir(at.targetPath);
      q.options.ctx = scope_;
      q.options.partial = lim_.partial;
      q.options.inTurn = true;
      q.options.lookAfterPublish = true;
      q.options.withPublish = [this, &l, &at] { return publishRequests(l, at); };
      q.options.withPublishAnswered = [this, &l, &at](std::span<sftp::batchReply> r) {
        publishAnswered(l, at, r);
      };
      if (item.action == "replace") {
        // The server keeps the replaced file's bits by itself.
        q.options.planned = true;
        q.options.beforePublish = [this, &item, &at](const std::string&) { return prepareAside(item, at); };
      }
      q.done = [this, &item, &at, &l, held = folders->source](queuedUpload& self, fileOutcome& done,
                                                              bool abandoned) {
        // The item before is settled first: its removal went out ahead of
        // this file's publish, or goes now, as this file never published.
        const bool followed = at.carriesRemoval;
        settleRemoval(l);
        // A file that ends after an earlier one failed is wound back like
        // the files abandoned with it: the run's result stops at the first.
        // One whose requests followed the failed removal in its round may
        // have been set aside and published all the same: its own outcome
        // is told.
        if (abandoned || (!l.goesOn && !followed)) {
          if (!self.options.leftover.empty())
            onSession([&] { return removeUploadTemp(w_, self.options.leftover); });
          if (!abandoned) self.endRun = true;
          return;
        }
        const bool last = !l.goesOn;
        bool removalWaits = false;
        bool* waits = last ? nullptr : &removalWaits;
        itemOutcome outcome;
        if (at.r.renameSent) {
          outcome = settleAside(item, done, self.options, at, waits);
        } else if (done.issue && !done.issue->warning) {
          outcome = failedCopy(item, std::move(*done.issue), self.options, at.r);
        } else {
          if (self.options.published) target_.seen(at.targetPath, planLookOf(*self.options.published));
          outcome = copied(item, std::move(done.issue), at.sourcePath, at.targetPath, at.r, waits);
        }
        if (removalWaits) {
          l.pending = pendingRemoval{at.index, at.r.backup, at.r.backupName, std::move(outcome.second), {}};
          return;
        }
        if (!record(at.index, std::move(outcome)) || last) {
          l.goesOn = false;
          self.endRun = true;
        }
      };
      return q;
    });
    // The last replacement's original, when no file published after it.
    settleRemoval(l);
  }

  // Downloads run several in flight as uploads do. Their sources are looked
  // at a round of items ahead, and each download's own first look must still
  // show what the comparison saw. Each file is set aside, published, checked
  // and settled here once every item before it is done.
  void runDownloads(lane& l) {
    constexpr std::size_t looksAhead = 64;
    std::size_t lookedTo = l.taken;
    // Only the first file waits for the items before it here, and its
    // settling needs no round of its own, so more files in flight share each
    // round; each holds at most a small file's bytes.
    overlapLimits overlap = lim_.folder.overlap;
    overlap.files = std::max<std::size_t>(overlap.files, 16);
    downloadRun(w_, overlap, &progress_, &bandwidth_, [&]() -> std::optional<queuedDownload> {
      laneItem* taken = takeNext(l);
      if (taken == nullptr) return std::nullopt;
      laneItem& at = *taken;
      const planItem& item = plan_.items[at.index];
      std::optional<error> lookFailed;
      if (lookedTo <= at.index) {
        lookedTo = std::min(l.end, at.index + looksAhead);
        std::vector<std::string> paths;
        for (std::size_t i = at.index; i < lookedTo; ++i) paths.push_back(source_.join(plan_.items[i].name));
        if (auto seen = source_.lookAhead(paths); !seen) lookFailed = seen.error();
      }
      auto look = lookFailed ? fail(*lookFailed) : source_.lstat(at.sourcePath);
      if (!look || !look->exists || !matches(look->stat, item.source)) {
        refuse(l, at, look ? problems::planSourceChanged(item.name) : explain("Check source", look.error()));
        return std::nullopt;
      }
      auto folders = reachFolders(at);
      if (!folders) {
        refuse(l, at, std::move(folders.error()));
        return std::nullopt;
      }
      const std::string folder = target_.dir(at.targetPath);
      queuedDownload q;
      q.source = at.sourcePath;
      // Written through the folder held below the root: the part, its
      // publishing and its removal stay there, and just before publishing the
      // folder must still be the one below the root.
      q.folder = folders->target.path;
      q.options.beforePublish = [this, held = folders->target, folder](const std::string&) {
        return target_.stillThere(held, folder);
      };
      q.options.ctx = scope_;
      q.options.partial = lim_.partial;
      q.options.judgeSource = [&item](const sftp::attributes& first) -> std::optional<problem> {
        auto seen = planLookOf(first);
        if (!seen || !matches(seen->stat, item.source)) return problems::planSourceChanged(item.name);
        return std::nullopt;
      };
      if (item.action == "replace") {
        // The new file is published with the original's bits, read here:
        // the options go into the lane, out of the replacement step's
        // reach, and the step refuses a destination whose bits changed since.
        auto now = target_.lstat(at.targetPath);
        if (!now || !now->exists || !matches(now->stat, *item.target)) {
          refuse(l, at,
                 now ? problems::destinationChanged(item.name) : explain("Check destination", now.error()));
          return std::nullopt;
        }
        q.options.planned = true;
        q.options.publishMode = now->stat.mode;
        q.options.beforePublish = [this, &item, &at, mode = now->stat.mode, held = folders->target,
                                   folder](const std::string&) {
          if (auto moved = target_.stillThere(held, folder)) return moved;
          std::optional<std::uint32_t> kept;
          if (auto refused = setAside(item, at.targetPath, kept, at.r)) return refused;
          if (kept != mode) return std::optional<problem>(problems::destinationChanged(item.name));
          return std::optional<problem>();
        };
      }
      q.done = [this, &item, &at, &l](queuedDownload& self, fileOutcome& done, bool abandoned) {
        if (abandoned || !l.goesOn) return;
        itemOutcome outcome = done.issue && !done.issue->warning
                                  ? failedCopy(item, std::move(*done.issue), self.options, at.r)
                                  : copied(item, std::move(done.issue), at.sourcePath, at.targetPath, at.r);
        if (!record(at.index, std::move(outcome))) l.goesOn = false;
      };
      return q;
    });
  }

  // A transferred file's check and the original's removal: the item's
  // outcome. With `removalWaits`, a file that passed with its original set
  // aside leaves the removal to the caller, says so there, and gives "done"
  // with the warning so far.
  itemOutcome copied(const planItem& item, std::optional<problem> warning, const std::string& sourcePath,
                     const std::string& targetPath, const replacement& r, bool* removalWaits = nullptr) {
    std::optional<problem> failure = verify(item, targetPath);
    if (!failure) {
      auto [contents, skipped] = verifyContents(item, sourcePath, targetPath);
      failure = std::move(contents);
      if (!warning) warning = std::move(skipped);
    }
    if (failure) return failedCheck(item, std::move(*failure), targetPath, r);
    if (!r.setAside) return {"done", std::move(warning)};
    if (removalWaits != nullptr) {
      *removalWaits = true;
      return {"done", std::move(warning)};
    }
    return originalRemoved(item, std::move(warning), r.backupName, target_.remove(r.backup));
  }

  // The outcome of a verified item once its original's removal was answered.
  itemOutcome originalRemoved(const planItem& item, std::optional<problem> warning,
                              const std::string& backupName, const status& removed) {
    if (!removed && !missing(removed.error())) {
      if (lost()) return {"uncertain", problems::planUncertain(item.name, backupName)};
      warning = problems::backupRemains(backupName, item.name);
    }
    return {"done", std::move(warning)};
  }

  // The new file is published but failed its check: the original goes back over it.
  itemOutcome failedCheck(const planItem& item, problem failure, const std::string& targetPath,
                          const replacement& r) {
    if (lost()) return {"uncertain", problems::planUncertain(item.name, r.setAside ? r.backupName : "")};
    const bool replace = item.action == "replace";
    bool restored = false;
    if (r.setAside)
      restored = static_cast<bool>(onSession([&] { return target_.restoreOver(r.backup, targetPath); }));
    const std::string kept = r.setAside && !restored ? r.backupName : std::string();
    if (failure.code == codes::verifyFailed) {
      failure = problems::verifyFailed(restored, kept);
    } else if (failure.code == codes::verifyMismatch) {
      failure = problems::planVerifyMismatch(item.name, replace, restored, kept);
    } else if (restored) {
      addNote(failure, " The original was restored.");
    } else if (!kept.empty()) {
      addNote(failure, " The original is kept as " + kept + " in the same folder.");
    }
    failure.noRetry = true;
    return {"failed", std::move(failure)};
  }

  itemOutcome failedCopy(const planItem& item, problem issue, transferOptions& options,
                         const replacement& r) {
    if (!options.leftover.empty() && target_.remote()) {
      // What stays on the server is named, so the person can remove it.
      if (!onSession([&] { return removeUploadTemp(w_, options.leftover); })) {
        if (scope_.done()) issue = problems::planItemCancelled();
        reportUploadTemp(issue, options.leftover, false);
      }
    }
    // And so is a part file here that could not be removed.
    if (!options.localLeftover.empty()) reportUploadTemp(issue, options.localLeftover, false);
    if (r.setAside) {
      const std::string targetPath = target_.join(item.name);
      auto back = onSession([&] { return target_.restore(r.backup, targetPath); });
      if (!back) {
        if (lost()) return {"uncertain", problems::planUncertain(item.name, r.backupName)};
        addNote(issue, " The original could not be restored and is kept as " + r.backupName +
                           " in the same folder.");
        issue.noRetry = true;
        return {"failed", std::move(issue)};
      }
    } else if ((options.publishSent || r.renameSent) && lost()) {
      return {"uncertain", problems::planUncertain(item.name, {})};
    }
    if (issue.code == codes::destinationExists && item.action == "create-file")
      issue = problems::destinationChanged(item.name);
    return {"failed", std::move(issue)};
  }

  std::optional<problem> verify(const planItem& item, const std::string& targetPath) {
    auto look = target_.lstat(targetPath);
    if (!look) return explain("Verify updated file", look.error());
    if (!look->exists || look->stat.kind != itemKind::file || !look->stat.sizeKnown ||
        look->stat.size != item.source.size)
      return problems::verifyFailed(false, {});
    if (item.source.sha256.empty()) return std::nullopt;
    auto same = sameDigest(target_, item.name, item.source.sha256, look->stat);
    if (!same) return std::move(same.error());
    if (!*same) return problems::verifyFailed(false, {});
    return std::nullopt;
  }

  // The verifier's own check of both sides' contents: its failure, and its
  // warning that a file was not checked.
  std::pair<std::optional<problem>, std::optional<problem>> verifyContents(const planItem& item,
                                                                           const std::string& sourcePath,
                                                                           const std::string& targetPath) {
    if (verifier_ == nullptr) return {};
    const bool uploading = target_.remote();
    const auto mismatchedBefore = verifier_->result().mismatched.size();
    const auto skippedBefore = verifier_->result().skipped;
    noteCopied(verifier_, item.name, uploading ? sourcePath : targetPath,
               uploading ? targetPath : sourcePath);
    const remoteHasher hasher = sftpRemoteHasher(w_, &bandwidth_, &progress_, lim_.verify.hash);
    if (auto failed = verifyCopied(scope_, verifier_, hasher)) return {std::move(failed), std::nullopt};
    if (verifier_->result().mismatched.size() > mismatchedBefore)
      return {problems::planVerifyMismatch(item.name, item.action == "replace", false, {}), std::nullopt};
    if (verifier_->result().skipped > skippedBefore)
      return {std::nullopt, problems::planVerifySkipped(verifier_->result().reason)};
    return {};
  }

  itemOutcome deleteItem(const planItem& item) {
    const std::string targetPath = target_.join(item.name);
    auto look = target_.lstat(targetPath);
    if (!look) return {"failed", explain("Check destination", look.error())};
    const planSnapshot& snap = *item.target;
    const bool folder = snap.kind == itemKind::folder;
    bool same = look->exists && look->stat.kind == snap.kind;
    if (same && !folder)
      same = look->stat.sizeKnown && look->stat.size == snap.size &&
             (snap.modified == 0 || snap.modified == look->stat.modified);
    if (!same) return {"failed", problems::planDeleteChanged()};
    auto removed = folder ? target_.removeFolder(targetPath) : target_.remove(targetPath);
    if (removed) {
      progress_.touch();
      return {"done", std::nullopt};
    }
    if (lost()) return {"uncertain", problems::planUncertain(item.name, {})};
    if (folder) return {"failed", problems::planDeleteFolderKept()};
    return {"failed", explain("Delete file", removed.error())};
  }

  const context& scope_;
  const context& bounded_;
  const context& session_;
  sftp::wire& w_;
  const updatePlan& plan_;
  transferProgress& progress_;
  const bandwidthScope& bandwidth_;
  planSide& source_;
  planSide& target_;
  transferVerifier* verifier_;
  const transferLimits& lim_;
  planResult result_;
  std::set<std::string> planned_;
  std::map<std::string, bool> sourceFolders_;
  std::map<std::string, bool> targetFolders_;
};

// Closes the session when the run's own context ends: at once after a stall
// or at the time limit, after the grace following any other stop. Stopped
// when the run returns.
class sessionGuard {
 public:
  sessionGuard(const context& scope, const context& session, transferProgress& progress,
               std::chrono::milliseconds grace)
      : thread_([this, scope, session, &progress, grace](std::stop_token ending) {
          std::unique_lock lock(mu_);
          std::stop_callback onStop(scope.token(), [this] {
            std::lock_guard held(mu_);
            wake_.notify_all();
          });
          const auto stopped = [&] { return scope.stopped() || scope.expired(); };
          if (scope.deadline() == context::clock::time_point::max())
            wake_.wait(lock, ending, stopped);
          else
            wake_.wait_until(lock, ending, scope.deadline(), stopped);
          if (ending.stop_requested()) return;
          if (!progress.stalled() && !scope.expired())
            wake_.wait_for(lock, ending, grace, [] { return false; });
          if (!ending.stop_requested()) session.cancel();
        }) {}
  sessionGuard(const sessionGuard&) = delete;
  sessionGuard& operator=(const sessionGuard&) = delete;
  ~sessionGuard() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

planAnswer executePlan(const planRunEnv& env, const context& scope, const context& bounded,
                       transferProgress& progress, const planRunRequest& req,
                       const std::function<void()>& opened) {
  planAnswer answer;
  std::uint64_t total = 0;
  for (const auto& item : req.plan.items)
    if (item.source.kind == itemKind::file) total += item.source.size;
  progress.setTreeTotal(total);

  const context session;
  sessionGuard guard(scope, session, progress, env.cancelGrace);
  bandwidthScope bandwidth{env.limiter, &progress};
  bool ran = false;
  std::optional<problem> runProblem;
  std::optional<planResult> result;
  auto failed = sftp::openSession(env.ssh, session, req.account, env.lim.maxDuration, [&](sftp::wire& w) {
    opened();
    const bool uploading = req.plan.direction == transferDirection::upload;
    localPlanSide local(req.plan.localRoot);
    remotePlanSide remote(req.plan.remoteRoot, w, &bandwidth, &progress);
    const context previous = w.ctx();
    w.rebind(scope);
    std::unique_ptr<transferVerifier> verifier;
    if (req.verify) verifier = std::make_unique<transferVerifier>(&progress, env.lim.verify);
    planRun run(scope, bounded, session, w, req.plan, progress, bandwidth,
                uploading ? static_cast<planSide&>(local) : remote,
                uploading ? static_cast<planSide&>(remote) : local, verifier.get(), env.lim);
    auto [didRun, issue] = run.execute();
    ran = didRun;
    runProblem = std::move(issue);
    result = std::move(run.result());
    w.rebind(previous);
    local.close();
    return std::optional<problem>();
  });
  if (!result) {
    answer.error = failed ? std::move(failed) : std::move(runProblem);
    return answer;
  }
  if (ran) answer.result = std::move(result);
  answer.error = std::move(runProblem);
  return answer;
}

}  // namespace

planAnswer runPlan(const planRunEnv& env, const context& parent, const planRunRequest& req) {
  planAnswer answer;
  const auto began = std::chrono::steady_clock::now();
  const context bounded = parent.child(env.lim.maxDuration);
  const context scope = bounded.child();
  auto progress = std::make_shared<transferProgress>(
      req.planId, [scope] { scope.cancel(); }, true);
  if (!env.running->add(progress)) {
    scope.cancel();
    answer.error = problems::busy(situations::busy::transferRunning, "This transfer is already running",
                                  "Wait for it to finish, then check its status in Transfers.");
    return answer;
  }
  struct unregister {
    activeTransfers& running;
    std::shared_ptr<transferProgress>& p;
    const context& scope;
    ~unregister() {
      running.remove(p);
      scope.cancel();
    }
  } unregisterOnExit{*env.running, progress, scope};

  // Opening a session moves no bytes: until it is open the longer opening
  // limit holds, then the stall limit.
  std::optional<context> watching;
  std::jthread watcher;
  auto watchFor = [&](std::chrono::milliseconds limit) {
    if (watching) watching->cancel();
    if (watcher.joinable()) watcher.join();
    watching = scope.child();
    watcher = std::jthread([&progress, ctx = *watching, limit] { progress->watch(ctx, limit); });
  };
  watchFor(std::max(env.lim.opening, env.lim.stall));
  answer = executePlan(env, scope, bounded, *progress, req, [&] {
    progress->touch();
    watchFor(env.lim.stall);
  });
  watching->cancel();
  watcher.join();
  answer.progress = progress->snapshot();
  if (env.ended) env.ended(*progress, began, req, answer);
  return answer;
}

void cancelPlan(activeTransfers& running, const std::string& id) {
  auto p = running.find(id);
  if (p && p->plan) p->stop();
}

}  // namespace tarvolin
