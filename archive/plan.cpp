// Extraction of selected archive items into a local folder, and staging them
// in a private folder for upload: both plan the whole selection from the
// index first, with its size and count limits, then write it item by item
// through confined handles, and remove what they created when anything fails.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "archive/browse.h"
#include "archive/extract.h"
#include "archive/jobs.h"
#include "archive/names.h"
#include "archive/problems.h"
#include "core/paths.h"
#include "files/entry_checks.h"
#include "files/problems.h"
#include "platform/confined.h"

namespace tarvolin {
namespace {

constexpr const char* extractActionStage = "Extract from archive";
constexpr const char* stageActionStage = "Prepare upload from archive";

// node points into the loaded archive's index, so the loadedArchive has to outlive the plan.
struct planItem {
  const archiveNode* node;
  std::string rel;  // "/"-joined below the destination
};

// top holds the chosen items, items everything to write. bytes sums the declared sizes, while
// limit caps both that sum and the bytes really written.
struct archivePlanned {
  std::vector<planItem> top;
  std::vector<planItem> items;
  std::uint64_t bytes = 0;
  std::uint64_t limit = 0;
};

class planner {
 public:
  planner(const archiveEnv& env, archiveResult& result, archivePlanned& plan)
      : env_(env), result_(result), plan_(plan) {}

  // Adds node and what lies below it, each folder ahead of its children so that extractPlan can
  // make it first. An unusable item is recorded and left out with its subtree; only a passed limit
  // returns a problem. The count is tested first: with maxEntries at 3, a fourth item visited
  // fails the plan even if it would have been skipped.
  std::optional<problem> walk(const archiveNode& node, const std::string& rel) {
    if (plan_.items.size() >= env_.lim.maxEntries) return problems::zipTooLarge(env_.lim);
    if (!node.issue.empty()) {
      result_.skip(rel, node.issue);
      return std::nullopt;
    }
    plan_.items.push_back(planItem{&node, rel});
    if (node.dir) {
      for (const auto& [name, child] : node.children) {
        const std::string below = rel + "/" + name;
        auto safe = zipEntryPath(name);
        // Only a name the check returns unchanged is used, so nothing is written under an altered
        // name.
        if (!safe || *safe != name) {
          result_.skip(below, "unsafe");
          continue;
        }
        if (auto failed = walk(*child, below)) return failed;
      }
      return std::nullopt;
    }
    // A node without an entry counts as zero bytes. Reaching the total exactly is allowed: with a
    // limit of 100, files of 60 and 40 pass, while 60 and 50 give 110 and are refused.
    const std::uint64_t size = node.entry ? node.entry->size : 0;
    plan_.bytes += size;
    if (size > env_.lim.maxEntryBytes || plan_.bytes > plan_.limit) return problems::zipTooLarge(env_.lim);
    return std::nullopt;
  }

 private:
  const archiveEnv& env_;
  archiveResult& result_;
  archivePlanned& plan_;
};

std::expected<archivePlanned, problem> archivePlan(const archiveEnv& env, const loadedArchive& loaded,
                                                   const std::vector<std::string>& names,
                                                   const std::string& stage, archiveResult& result) {
  std::set<std::string, std::less<>> seen;
  bool ok = !names.empty() && names.size() <= env.lim.listMaxEntries;
  // A name chosen from the listing becomes a local item as its entry's
  // children do, so it meets the same local rule.
  for (const auto& n : names) {
    // A repeated name is refused too, since two plan items would otherwise share one local path.
    auto safe = zipEntryPath(n);
    if (!safe || *safe != n || n.find('/') != std::string::npos || !seen.insert(n).second) ok = false;
  }
  if (!ok) return std::unexpected(problems::invalidEntry(stage));
  archivePlanned plan;
  plan.limit = env.lim.expansionLimit(loaded.index.size);
  planner p(env, result, plan);
  for (const auto& n : names) {
    // The lookup uses the path inside the archive, but the local path starts at the name itself:
    // with inner docs, choosing a.txt finds docs/a.txt and writes a.txt.
    const std::string inner = loaded.inner.empty() ? n : loaded.inner + "/" + n;
    const archiveNode* node = loaded.index.find(inner);
    if (node == nullptr) return std::unexpected(problems::archiveEntryMissing(stage));
    // An item chosen by name fails the whole request if it cannot be used, unlike one met below a
    // folder, which walk only skips.
    if (!node->issue.empty()) return std::unexpected(archiveIssueProblem(*node, stage));
    plan.top.push_back(planItem{node, n});
    if (auto failed = p.walk(*node, n)) return std::unexpected(std::move(*failed));
  }
  return plan;
}

// Looks only at the chosen items; clashes deeper in a merged folder come up in extractPlan.
// Without overwrite every taken name is gathered, so the message can give their number.
std::optional<problem> archiveConflicts(const platform::confinedFolder& at, const archivePlanned& plan,
                                        bool overwrite, const std::string& stage) {
  std::vector<std::string> taken;
  for (const planItem& top : plan.top) {
    auto seen = at.lookup(top.rel);
    if (!seen) {
      if (seen.error().wrapsCondition(std::errc::no_such_file_or_directory)) continue;
      return explain(stage, seen.error());
    }
    if (overwrite) {
      const bool fits = top.node->dir ? S_ISDIR(seen->st_mode) : S_ISREG(seen->st_mode);
      if (!fits) return problems::archiveKindConflict(stage, top.rel, true);
      continue;
    }
    taken.push_back(top.rel);
  }
  if (taken.empty()) return std::nullopt;
  return problems::extractExists(taken.front(), taken.size());
}

// Chooses the message for an item met while writing. With overwrite it is one of the wrong kind.
// Without it, the top names were found free or the folder is new, so an existing item points to
// two entries landing on one name, such as README and readme on a case-insensitive volume.
problem extractExisting(const std::string& rel, bool overwrite, const std::string& stage) {
  if (overwrite) return problems::archiveKindConflict(stage, rel, false);
  return problems::zipDuplicateName();
}

std::optional<problem> extractPlan(const archiveEnv& env, const context& ctx,
                                   const platform::confinedFolder& at, zipReader& reader,
                                   const archivePlanned& plan, bool overwrite, transferProgress& progress,
                                   const std::string& stage, archiveResult& result) {
  // Only paths that did not exist before. Folders merged into and files replaced are not listed,
  // so a failure does not delete them.
  std::vector<std::string> created;
  std::vector<const planItem*> folders;
  auto failWith = [&](problem p) -> std::optional<problem> {
    // Newest first, so the contents of a created folder go before the folder.
    for (auto it = created.rbegin(); it != created.rend(); ++it) removeTree(at, *it);
    return p;
  };
  for (const planItem& item : plan.items) {
    progress.touch();
    if (auto done = ctx.done()) return failWith(explain(stage, *done));
    auto seen = at.lookup(item.rel);
    const bool exists = seen.has_value();
    if (!seen && !seen.error().wrapsCondition(std::errc::no_such_file_or_directory))
      return failWith(explain(stage, seen.error()));
    if (item.node->dir) {
      if (exists) {
        if (!(S_ISDIR(seen->st_mode) && overwrite))
          return failWith(extractExisting(item.rel, overwrite, stage));
      } else {
        if (auto made = at.makeFolder(item.rel, 0755); !made) return failWith(extractProblem(made.error()));
        created.push_back(item.rel);
        ++result.folders;
      }
      folders.push_back(&item);
      continue;
    }
    if (exists && !(S_ISREG(seen->st_mode) && overwrite))
      return failWith(extractExisting(item.rel, overwrite, stage));
    const std::size_t slash = item.rel.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : item.rel.substr(0, slash + 1);
    // A replacement is first written in the same folder as its target, so the later rename stays
    // on one file system and the old file is whole until then. For docs/a.txt the parent is docs/
    // and the temporary file is docs/.tarvolin-, a token and .part.
    const std::string written = exists ? parent + ".tarvolin-" + partToken() + ".part" : item.rel;
    // What this file may still take, by bytes really written and not by declared sizes. With a
    // limit of 100, 30 already written and 50 per entry, the room is the lesser of 70 and 50, so
    // 50. The inner minimum keeps the subtraction from wrapping below zero.
    const std::uint64_t room =
        std::min(plan.limit - std::min(plan.limit, result.bytes), env.lim.maxEntryBytes);
    auto wrote = unzipFile(env, ctx, at, reader, *item.node->entry, written, room, progress);
    // The partial file is not in created yet, so it has to be removed here before the rollback.
    if (!wrote) {
      (void)at.remove(written, false);
      return failWith(std::move(wrote.error()));
    }
    if (exists) {
      std::optional<platform::confinedFolder> sub;
      if (!parent.empty()) {
        auto opened = platform::confinedFolder::openBelow(at, parent.substr(0, parent.size() - 1));
        if (!opened) {
          (void)at.remove(written, false);
          return failWith(explain(stage, opened.error()));
        }
        sub = std::move(*opened);
      }
      const int dirfd = sub ? sub->fd() : at.fd();
      const std::string leaf = item.rel.substr(slash == std::string::npos ? 0 : slash + 1);
      const std::string temp = written.substr(parent.size());
      if (::renameat(dirfd, temp.c_str(), dirfd, leaf.c_str()) != 0) {
        // Saved at once, since the removal below can change errno.
        const int err = errno;
        (void)at.remove(written, false);
        return failWith(explain(stage, systemError(err, "replace " + item.rel)));
      }
    } else {
      created.push_back(item.rel);
    }
    ++result.files;
    result.bytes += *wrote;
  }
  // Set after the last write, because adding an item to a folder changes its modification time.
  // Running backwards takes inner folders before the ones that hold them.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const archiveNode& node = *(*it)->node;
    if (node.entry && node.entry->modified) setFolderTime(at, (*it)->rel, *node.entry->modified);
  }
  return std::nullopt;
}

// The archive opened and the selection planned, under `stage`.
std::expected<std::pair<loadedArchive, archivePlanned>, problem> loadPlanned(const archiveEnv& env,
                                                                             const archiveFields& req,
                                                                             const std::string& stage,
                                                                             archiveResult& result) {
  auto loaded = loadArchive(req.path, stage, env.lim);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto plan = archivePlan(env, *loaded, req.names, stage, result);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return std::pair{std::move(*loaded), std::move(*plan)};
}

}  // namespace

namespace {

// Path check, planning and conflict check come before the first write, so a refusal there leaves
// the destination untouched. Skipped items reach the answer only on success.
archiveAnswer extractInto(const archiveEnv& env, const context& ctx, transferProgress& progress,
                          const archiveFields& req) {
  const std::string stage = extractActionStage;
  archiveAnswer a;
  if (!validLocalFolderPath(req.destination)) {
    a.error = problems::localDestinationInvalid(stage);
    return a;
  }
  archiveResult result;
  auto planned = loadPlanned(env, req, stage, result);
  if (!planned) {
    a.error = std::move(planned.error());
    return a;
  }
  auto& [loaded, plan] = *planned;
  auto at = platform::confinedFolder::open(req.destination);
  if (!at) {
    a.error = explainDestination(stage, req.destination, at.error());
    return a;
  }
  if (auto conflict = archiveConflicts(*at, plan, req.overwrite, stage)) {
    a.error = std::move(conflict);
    return a;
  }
  progress.setTreeTotal(plan.bytes);
  if (auto failed =
          extractPlan(env, ctx, *at, loaded.opened.reader, plan, req.overwrite, progress, stage, result)) {
    a.error = std::move(failed);
    return a;
  }
  if (req.names.size() == 1) result.name = req.names.front();
  a.archive = std::move(result);
  a.destination = req.destination;
  return a;
}

archiveAnswer stageInto(const archiveEnv& env, const context& ctx, transferProgress& progress,
                        const archiveFields& req) {
  const std::string stage = stageActionStage;
  archiveAnswer a;
  archiveResult result;
  auto planned = loadPlanned(env, req, stage, result);
  if (!planned) {
    a.error = std::move(planned.error());
    return a;
  }
  auto& [loaded, plan] = *planned;
  auto token = randomToken();
  if (!token) {
    a.error = explain(stage, token.error());
    return a;
  }
  const std::string name = token->substr(0, 32);
  auto settings = platform::confinedFolder::open(env.settingsFolder);
  if (!settings) {
    a.error = explain(stage, settings.error());
    return a;
  }
  // This parent folder is shared by stagings and may already exist. The folder made below it may
  // not: a clash on the token name is an error, so that folder starts out new.
  if (auto made = settings->makeFolder(archiveStagingFolder, 0700);
      !made && !made.error().wrapsCondition(std::errc::file_exists)) {
    a.error = explain(stage, made.error());
    return a;
  }
  auto staging = platform::confinedFolder::openBelow(*settings, archiveStagingFolder);
  if (!staging) {
    a.error = explain(stage, staging.error());
    return a;
  }
  if (auto made = staging->makeFolder(name, 0700); !made) {
    a.error = explain(stage, made.error());
    return a;
  }
  // Removes the staged folder on every return until keep is set. It is declared after staging,
  // whose handle it refers to, and before at, so the inner handle is destroyed first and staging
  // last.
  struct stagingGuard {
    const platform::confinedFolder& at;
    std::string name;
    bool keep = false;
    ~stagingGuard() {
      if (!keep) removeTree(at, name);
    }
  } guard{*staging, name};
  auto at = platform::confinedFolder::openBelow(*staging, name);
  if (!at) {
    a.error = explain(stage, at.error());
    return a;
  }
  progress.setTreeTotal(plan.bytes);
  // Overwrite is false because the folder is new. On failure extractPlan removes its items and the
  // guard then removes the folder.
  if (auto failed = extractPlan(env, ctx, *at, loaded.opened.reader, plan, false, progress, stage, result)) {
    a.error = std::move(failed);
    return a;
  }
  const std::string folder = joinPath(staging->path(), name);
  for (const auto& top : plan.top) {
    auto seen = at->lookup(top.rel);
    if (!seen) continue;
    result.items.push_back(
        archiveStagedItem{top.rel, joinPath(folder, top.rel), S_ISDIR(seen->st_mode) ? "folder" : "file"});
  }
  // Set after the last early return; from here the folder outlives this call.
  guard.keep = true;
  a.archive = std::move(result);
  a.destination = folder;
  return a;
}

// The writing of entries words its problems as unzipping does; here they
// carry the job's own stage, so the page names the step the person took.
archiveAnswer underOwnStage(archiveAnswer a, const char* stage) {
  if (a.error) a.error->stage = stage;
  return a;
}

}  // namespace

archiveAnswer extractArchive(const archiveEnv& env, const context& ctx, transferProgress& progress,
                             const archiveFields& req) {
  // A zipTooLarge, for instance, is built with the stage Extract archive and leaves here as
  // Extract from archive.
  return underOwnStage(extractInto(env, ctx, progress, req), extractActionStage);
}

archiveAnswer stageArchive(const archiveEnv& env, const context& ctx, transferProgress& progress,
                           const archiveFields& req) {
  return underOwnStage(stageInto(env, ctx, progress, req), stageActionStage);
}

}  // namespace tarvolin
