/*
 * Changes the permission bits of one remote item or of a whole folder tree, over SFTP or FTP. The
 * request is checked, the target is looked up on the server, a complete plan is built, and then an
 * applier works through that plan. Planning and counting know no protocol: a treeLister supplies
 * folder listings and a chmodApplier makes the changes, so each protocol brings its own pair.
 * Outcomes flow back through a report callback whose bool result tells the applier whether to
 * start more changes. The first failure is the one that reaches the caller.
 */
#include "files/permissions.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/problems.h"
#include "ftp/folders.h"

namespace tarvolin {
namespace {

constexpr const char* chmodStage = "Change permissions";

}  // namespace

std::expected<std::uint32_t, problem> checkChmodRequest(const chmodRequest& req) {
  // The path must already be in its clean form because the planner later compares listed paths
  // with it as exact text. ftpChanges also writes it into a one-line command, so a path that
  // breaksLine reports is refused.
  const bool pathOk = !req.path.empty() && req.path.front() == '/' && cleanPath(req.path) == req.path &&
                      !breaksLine(req.path);
  const bool nameOk = validName(req.name) && validUTF8(req.name) && !hasControlCharacter(req.name);
  if (!pathOk || !nameOk || (req.kind != itemKind::file && req.kind != itemKind::folder))
    return std::unexpected(problems::chmodInvalidEntry(false));
  // The range is checked while the value is still signed; after the cast below, a negative mode
  // would look like a huge one.
  if (!req.mode || *req.mode < 0 || *req.mode > 07777) return std::unexpected(problems::invalidMode());
  const auto mode = static_cast<std::uint32_t>(*req.mode);
  // 07000 covers setuid, setgid and sticky: 04755 leaves 04000 here and needs allowSpecial, 0755
  // leaves nothing and passes.
  if ((mode & 07000) != 0 && !req.allowSpecial) return std::unexpected(problems::chmodSpecialBits());
  if (req.applyTo == applyChoice::other) return std::unexpected(problems::invalidApplyTo());
  if (req.recursive && req.kind != itemKind::folder)
    return std::unexpected(problems::chmodInvalidEntry(true));
  return mode;
}

namespace {

// Walks a tree depth first and lists each folder after its contents, because a mode such as 0600
// set on a folder first could shut the way to the items below it. It keeps references to its
// arguments, so they must outlive it, and run() moves the plan out, so one object serves one run.
class chmodPlanner {
 public:
  chmodPlanner(const context& ctx, std::uint32_t mode, const treeLister& read, const chmodRequest& req,
               const chmodLimits& lim)
      : ctx_(ctx), mode_(mode), read_(read), req_(req), lim_(lim) {}

  std::expected<chmodPlan, problem> run(const std::string& target) {
    if (auto failed = visit(target, 0)) return std::unexpected(std::move(*failed));
    // visit() adds only what it finds inside a folder, so the target itself is appended here, last
    // of all.
    if (req_.applyTo != applyChoice::files) plan_.items.push_back(item(target, itemKind::folder));
    return std::move(plan_);
  }

 private:
  chmodItem item(const std::string& path, itemKind kind) const {
    chmodItem i;
    i.path = path;
    i.kind = kind;
    i.mode = mode_;
    return i;
  }

  // Decides only what enters the plan. With "files" chosen, folders are still walked to reach the
  // files in them.
  bool wanted(itemKind kind) const {
    if (req_.applyTo == applyChoice::files) return kind == itemKind::file;
    if (req_.applyTo == applyChoice::folders) return kind == itemKind::folder;
    return true;
  }

  // Returns nothing on success; any problem ends the whole plan, so no change is made from a
  // half-read tree.
  std::optional<problem> visit(const std::string& folder, std::size_t depth) {
    if (auto stop = ctx_.done()) return explain(chmodStage, *stop);
    // The target has depth 0, so with a maxDepth of 3 a folder at depth 3 is still listed and one
    // at depth 4 fails the plan.
    if (depth > lim_.maxDepth) return problems::chmodLimit(lim_.maxItems, lim_.maxDepth);
    auto listed = read_(folder);
    if (!listed) return std::move(listed.error());
    // A listing that answers for another path, or a folder seen before, could lead the walk out of
    // the tree or round in a circle.
    if (listed->path != folder || !visited_.insert(folder).second) return problems::chmodRedirect();
    if (!listed->entries) return std::nullopt;
    for (const auto& e : *listed->entries) {
      // Requiring the path to be folder plus name keeps every planned path below the target,
      // whatever the server sends.
      if (!validName(e.name) || e.path != joinPath(folder, e.name)) return problems::chmodInvalidName(folder);
      if (e.link || e.isSymlink || (e.kind != itemKind::file && e.kind != itemKind::folder)) {
        ++plan_.skipped;
        continue;
      }
      // Counts files and folders alike, also those that applyTo leaves out, but not skipped
      // entries. The >= leaves room for the target: with a maxItems of 5, four entries pass and
      // the fifth fails.
      if (++found_ >= lim_.maxItems) return problems::chmodLimit(lim_.maxItems, lim_.maxDepth);
      if (e.kind == itemKind::folder) {
        if (auto failed = visit(e.path, depth + 1)) return failed;
      }
      if (wanted(e.kind)) plan_.items.push_back(item(e.path, e.kind));
    }
    return std::nullopt;
  }

  const context& ctx_;
  std::uint32_t mode_;
  const treeLister& read_;
  const chmodRequest& req_;
  const chmodLimits& lim_;
  chmodPlan plan_;
  std::set<std::string> visited_;
  std::size_t found_ = 0;
};

}  // namespace

std::expected<chmodPlan, problem> planChmod(const context& ctx, std::uint32_t mode, const treeLister& read,
                                            const chmodRequest& req, const chmodLimits& lim) {
  const std::string target = joinPath(req.path, req.name);
  // A single item needs no listing, so neither the limits nor applyTo play a part here.
  if (!req.recursive) {
    chmodPlan one;
    chmodItem i;
    i.path = target;
    i.kind = req.kind;
    i.mode = mode;
    one.items.push_back(std::move(i));
    return one;
  }
  return chmodPlanner(ctx, mode, read, req, lim).run(target);
}

// Makes an applier that finishes one change before starting the next; `change` returns nothing on
// success. A stop is reported under the index of the item that was due next, so it arrives like
// any other failure.
chmodApplier oneByOne(std::function<std::optional<problem>(const chmodItem& item)> change) {
  return [change = std::move(change)](const context& ctx, const std::vector<chmodItem>& plan,
                                      const chmodReport& report) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (auto stop = ctx.done()) {
        report(i, {explain(chmodStage, *stop)});
        return;
      }
      if (!report(i, {change(plan[i])})) return;
    }
  };
}

problem chmodStopped(const chmodResult& result, problem p) {
  // With a single item there is no partial progress to tell, so the problem stays as it is. For
  // larger plans the count goes in front of the existing advice, as in "3 of 10 items were changed
  // before this stopped."
  if (result.total <= 1) return p;
  p.next = fmt::format("{} of {} items were changed before this stopped. {}", result.changed, result.total,
                       p.next);
  markNextReworded(p);
  return p;
}

chmodRun runChmod(const context& ctx, const chmodPlan& plan, const chmodApplier& apply,
                  const chmodRequest& req) {
  chmodRun run;
  run.result.total = static_cast<std::int64_t>(plan.items.size());
  run.result.skipped = static_cast<std::int64_t>(plan.skipped);
  run.result.dryRun = req.dryRun;
  // A dry run hands back the plan and leaves before the applier is called.
  if (req.dryRun) {
    run.result.items = plan.items;
    return run;
  }
  std::optional<problem> first;
  // Returning false asks the applier to start nothing new, yet it may still report requests
  // already sent. Those later outcomes are counted, but they return false as well, and a second
  // failure never replaces the first.
  apply(ctx, plan.items, [&](std::size_t, chmodOutcome outcome) {
    if (outcome.skipped) {
      ++run.result.skipped;
      return !first;
    }
    if (outcome.issue) {
      if (!first) first = std::move(outcome.issue);
      return false;
    }
    // Changes already in flight when an earlier one failed still count.
    ++run.result.changed;
    return !first;
  });
  // Built only after the applier has returned, so the number in the message includes late
  // successes.
  if (first) run.issue = chmodStopped(run.result, std::move(*first));
  return run;
}

namespace {

// LSTAT just before the SETSTAT, for a server without lsetstat: an item that
// became a link since the plan is left alone rather than followed.
void checkedOneByOne(sftp::wire& w, const context& ctx, const std::vector<chmodItem>& plan,
                     const chmodReport& report) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (auto stop = ctx.done()) {
      report(i, {explain(chmodStage, *stop)});
      return;
    }
    auto seen = w.stat(plan[i].path);
    if (!seen) {
      report(i, {explain(chmodStage, seen.error())});
      return;
    }
    if (seen->isLink()) {
      if (!report(i, {std::nullopt, true})) return;
      continue;
    }
    auto set = w.setmode(plan[i].path, plan[i].mode);
    if (!report(i, {set ? std::nullopt : std::optional<problem>(explain(chmodStage, set.error()))})) return;
  }
}

// Up to `window` lsetstat requests in flight, outcomes reported in plan order.
// A refused one is looked at once the window is drained: a link there (which
// lsetstat may refuse to change) is skipped, anything else is the failure.
void pipelinedChanges(sftp::wire& w, std::size_t window, const context& ctx,
                      const std::vector<chmodItem>& plan, const chmodReport& report) {
  // inFlight maps a request id to its plan index, held keeps outcomes until all earlier ones are
  // out, and reported is the next index to hand over. If replies for 2 and 1 come before the one
  // for 0, both wait in held and then 0, 1 and 2 go out together. An index in refused also has its
  // error in held.
  std::unordered_map<std::uint32_t, std::size_t> inFlight;
  std::map<std::size_t, chmodOutcome> held;
  std::vector<std::size_t> refused;
  std::size_t next = 0, reported = 0;
  bool sending = true;
  const auto deliver = [&] {
    while (!held.empty() && held.begin()->first == reported) {
      chmodOutcome o = std::move(held.begin()->second);
      held.erase(held.begin());
      ++reported;
      if (!report(reported - 1, std::move(o))) sending = false;
    }
  };
  for (;;) {
    // A pending refusal stops new requests, so the window empties. The stat that settles it uses
    // the same wire and must not run while lsetstat replies are still due.
    while (sending && refused.empty() && next < plan.size() && inFlight.size() < window) {
      if (auto stop = ctx.done()) {
        // The stop takes the next index as its outcome, so it is reported after the replies still
        // to come.
        held[next++] = {explain(chmodStage, *stop)};
        sending = false;
        break;
      }
      auto id = w.queueLsetmode(plan[next].path, plan[next].mode);
      if (!id) {
        held[next++] = {explain(chmodStage, id.error())};
        sending = false;
        break;
      }
      inFlight.emplace(*id, next++);
    }
    if (inFlight.empty()) {
      for (std::size_t i : refused) {
        auto seen = w.stat(plan[i].path);
        // Only a confirmed link replaces the held error; if the stat fails too, the first error
        // stands.
        if (seen && seen->isLink()) held[i] = {std::nullopt, true};
      }
      refused.clear();
      deliver();
      if (!sending || next >= plan.size()) {
        // Anything still held (after a failure of the stream) is reported too.
        for (auto& [i, o] : held) report(i, std::move(o));
        return;
      }
      continue;
    }
    auto rep = w.nextReply();
    if (!rep) {
      problem p = explain(chmodStage, rep.error());
      // Without a readable stream nobody can tell which of these changes took effect, so each gets
      // the same problem. The refused list is emptied because its items can no longer be looked
      // at.
      for (const auto& [id, i] : inFlight) held[i] = {p};
      inFlight.clear();
      refused.clear();
      sending = false;
      continue;
    }
    auto it = inFlight.find(rep->id);
    // An unknown id means replies can't be matched to items any more, so it is handled like a
    // broken stream.
    if (it == inFlight.end()) {
      problem p = explain(chmodStage, sftp::wireError("invalid SFTP response id"));
      for (const auto& [id, i] : inFlight) held[i] = {p};
      inFlight.clear();
      refused.clear();
      sending = false;
      continue;
    }
    const std::size_t i = it->second;
    inFlight.erase(it);
    auto ok = sftp::expect(rep->type, sftp::STATUS, rep->body);
    if (ok) {
      held[i] = {};
    } else {
      held[i] = {explain(chmodStage, ok.error())};
      // An error with a server status concerns this one item and may turn out to be a link. Any
      // other error puts the exchange itself in doubt, so sending ends.
      if (sftp::statusOf(ok.error())) {
        refused.push_back(i);
      } else {
        sending = false;
      }
    }
    // While a refusal is unsettled, its held error must not go out, or a link would be reported as
    // a failure.
    if (refused.empty()) deliver();
  }
}

}  // namespace

chmodApplier sftpChanges(sftp::wire& w, std::size_t window) {
  return [&w, window](const context& ctx, const std::vector<chmodItem>& plan, const chmodReport& report) {
    if (w.lsetstat) {
      // A window of 0 would send nothing and leave the loop spinning, hence at least 1.
      pipelinedChanges(w, std::max<std::size_t>(1, window), ctx, plan, report);
    } else {
      checkedOneByOne(w, ctx, plan, report);
    }
  };
}

chmodApplier ftpChanges(ftpClient& c) {
  return [&c](const context& ctx, const std::vector<chmodItem>& plan, const chmodReport& report) {
    oneByOne([&](const chmodItem& item) -> std::optional<problem> {
      // At least three octal digits: 0644 is sent as 644, 0 as 000 and 04755 as 4755.
      auto r = c.command(ctx, fmt::format("SITE CHMOD {:03o} {}", item.mode, item.path));
      if (r && r->first >= 200 && r->first <= 299) return std::nullopt;
      // These replies say that the command is not known or not supported, which is about the
      // server and not about this item.
      if (r && (r->first == 500 || r->first == 502 || r->first == 504)) return problems::chmodUnavailable();
      return ftpProblem(chmodStage, r ? r->first : 0, r ? std::nullopt : std::optional<error>(r.error()));
    })(ctx, plan, report);
  };
}

namespace {

chmodRun chmodSFTP(sftp::wire& w, const context& ctx, std::uint32_t mode, const chmodRequest& req,
                   const chmodLimits& lim) {
  chmodRun run;
  const std::string target = joinPath(req.path, req.name);
  auto seen = w.stat(target);
  if (!seen) {
    run.issue = explain(chmodStage, seen.error());
    return run;
  }
  // The kind the page saw must still hold, or a recursive change could start on something that is
  // no longer a folder.
  if (seen->kind() != req.kind) {
    run.issue = problems::entryChanged(chmodStage);
    return run;
  }
  treeLister read = [&w](const std::string& folder) -> treeResult<listing> {
    auto l = w.list(folder);
    if (!l) return std::unexpected(explain(chmodStage, l.error()));
    return std::move(*l);
  };
  auto plan = planChmod(ctx, mode, read, req, lim);
  if (!plan) {
    run.issue = std::move(plan.error());
    return run;
  }
  return runChmod(ctx, *plan, sftpChanges(w, lim.window), req);
}

chmodRun chmodFTP(const chmodEnv& env, const context& ctx, std::uint32_t mode, const chmodRequest& req) {
  chmodRun run;
  if (env.ftp == nullptr) {
    run.issue = problems::unknownAction(chmodStage);
    return run;
  }
  auto conn = readyFTP(ctx, *env.ftp, req.connectionId, req.account);
  if (!conn) {
    run.issue = std::move(conn.error());
    return run;
  }
  remoteConn& c = **conn;
  // Closes and forgets a client whose connection was lost, so it isn't used again. It must see the
  // problem before that is moved into the run.
  const auto dropIfLost = [&](const std::optional<problem>& p) {
    if (p && p->code == codes::ftpConnection && c.client) {
      c.client->closeControl();
      c.client.reset();
    }
  };
  auto folder = list(ctx, *c.client, req.path);
  if (!folder) {
    dropIfLost(folder.error());
    run.issue = std::move(folder.error());
    return run;
  }
  bool listed = false;
  // The target is confirmed through its parent's listing: same path, same name, same kind and not
  // a link.
  if (folder->path == req.path && folder->entries) {
    for (const auto& e : *folder->entries) {
      if (e.name == req.name && e.kind == req.kind && !e.isSymlink && !e.link) listed = true;
    }
  }
  if (!listed) {
    run.issue = problems::entryChanged(chmodStage);
    return run;
  }
  treeLister read = [&](const std::string& path) -> treeResult<listing> {
    return list(ctx, *c.client, path);
  };
  auto plan = planChmod(ctx, mode, read, req, env.lim);
  if (!plan) {
    dropIfLost(plan.error());
    run.issue = std::move(plan.error());
    return run;
  }
  run = runChmod(ctx, *plan, ftpChanges(*c.client), req);
  dropIfLost(run.issue);
  return run;
}

}  // namespace

// Checks the request before any connection is used, then picks the protocol. The time limit covers
// the lookup, the planning and all changes together, with a separate value for recursive requests.
chmodRun chmodRemote(const chmodEnv& env, const context& ctx, const chmodRequest& req) {
  auto mode = checkChmodRequest(req);
  if (!mode) return {{}, std::move(mode.error())};
  const auto limit = req.recursive ? env.lim.recursive : env.lim.single;
  if (req.account.protocolName() != "sftp") return chmodFTP(env, ctx.child(limit), *mode, req);

  chmodRun run;
  bool ran = false;
  auto issue =
      sftp::openSession(env.ssh, ctx, req.account, limit, [&](sftp::wire& w) -> std::optional<problem> {
        run = chmodSFTP(w, w.ctx(), *mode, req, env.lim);
        ran = true;
        return run.issue;
      });
  // After a closed connection the last changes may or may not have taken effect, so this advice
  // replaces the earlier one, including a count added by chmodStopped.
  if (issue && issue->code == codes::connectionClosed) {
    issue->stage = chmodStage;
    issue->next = "Reconnect and refresh the folder to check which permissions changed before trying again.";
    markNextReworded(*issue);
  }
  if (!ran) run.result = {};
  // The session's own result has the last word, as it also covers failures before or after the
  // work inside it.
  run.issue = std::move(issue);
  return run;
}

}  // namespace tarvolin
