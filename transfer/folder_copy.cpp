#include "transfer/folder_copy.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/names.h"
#include "core/paths.h"
#include "core/problem_codes.h"
#include "core/text.h"
#include "ftp/transfer.h"
#include "ftp/transfer_parse.h"
#include "sftp/codec.h"
#include "sftp/pipeline.h"
#include "transfer/tracked.h"

namespace tarvolin {
namespace {

void markRoot(problem& p) {
  p.noRetry = true;
  p.next += " Refresh the destination before starting another copy.";
  markNextReworded(p);
}

// The present count and the problem of a copy.
struct treeOutcome {
  std::size_t present = 0;
  std::optional<problem> issue;
};

// One file handed to a worker: the item and the destination folder it goes into.
struct treeJob {
  treeItem* item = nullptr;
  std::string folder;
};
using treeTake = std::function<std::optional<treeJob>()>;
// A file's end: its problem (a warning included), or none once it was copied.
using treeDone = std::function<void(treeItem& item, std::optional<problem> issue)>;

// What one worker copies with: one file at a time, or, where `many` is set,
// every file `take` hands out, several in flight at once, each reported to
// `done` in the order taken.
struct treeCopier {
  treeCopy copyFile;
  std::optional<treeResume> resume;
  std::function<void(const treeTake& take, const treeDone& done)> many;
};

// Makes the folders below the destination, in plan order; the first failure
// ends it and is its problem.
using treeFoldersMaker = std::function<std::optional<problem>(const std::vector<std::string>& targets)>;

struct treeRun {
  const context& ctx;
  const std::string& destination;
  transferProgress* progress;
  const treeFolderMaker& makeFolder;
  const treeResume* resume;                       // the folders' helpers; only with `resume`
  const treeFoldersMaker* makeFolders = nullptr;  // all at once, when there is no `resume`
  bool started = false;                           // startTree already ran for this run
};

std::string targetOf(const std::string& destination, const treeItem& item) {
  return joinPath(destination, item.relative);
}

// Steps shared by both copiers before any file: the total, the root, its clean-up.
std::optional<problem> startTree(const treeRun& run, const treePlan& plan) {
  if (run.started) return std::nullopt;
  if (run.progress != nullptr) {
    run.progress->setTreeTotal(plan.bytes);
    run.progress->setTreeFiles(static_cast<std::uint64_t>(std::count_if(
        plan.items.begin(), plan.items.end(), [](const treeItem& i) { return i.kind != itemKind::folder; })));
  }
  if (auto p = run.makeFolder(run.destination)) {
    markRoot(*p);
    return p;
  }
  if (run.resume != nullptr) {
    if (auto p = run.resume->cleanup(run.destination)) {
      markIncomplete(*p, run.destination);
      return p;
    }
  }
  return std::nullopt;
}

std::optional<problem> folderStep(const treeRun& run, const treeItem& item) {
  if (auto e = run.ctx.done()) return explain("Transfer folder", *e);
  const std::string target = targetOf(run.destination, item);
  if (auto p = run.makeFolder(target)) return p;
  if (run.resume != nullptr) {
    if (auto p = run.resume->cleanup(target)) return p;
  }
  return std::nullopt;
}

treeOutcome resumeTree(const treeRun& run, treePlan& plan, const treeCopy& copy) {
  treeOutcome out;
  if ((out.issue = startTree(run, plan))) return out;
  for (auto& item : plan.items) {
    std::optional<problem> p;
    if (item.kind == itemKind::folder) {
      p = folderStep(run, item);
    } else if (auto e = run.ctx.done()) {
      p = explain("Transfer folder", *e);
    } else {
      const std::string target = targetOf(run.destination, item);
      auto present = copyTreeFile(item, target, parentPath(target), run.progress, copy, run.resume);
      if (!present) {
        p = std::move(present.error());
      } else {
        if (*present) ++out.present;
        if (run.progress != nullptr) run.progress->fileDone();
      }
    }
    if (p) {
      markIncomplete(*p, run.destination);
      out.issue = std::move(p);
      return out;
    }
    if (run.progress != nullptr) run.progress->touch();
  }
  return out;
}

// The order in which the files of a parallel copy may end. A file is
// published, or its problem told, only once every file taken before it has
// ended well, so that the copy ends as copying them one by one would: the
// first file to fail in the plan's order decides, every file before it is in
// place and none after it is published. Their work still overlaps.
class treeTurns {
 public:
  explicit treeTurns(const context& stop) : stop_(stop) {}
  // The files in the order they are taken.
  void begin(const std::vector<treeItem*>& files) {
    std::lock_guard l(mu_);
    for (std::size_t i = 0; i < files.size(); ++i) seq_[files[i]] = i;
    ended_.assign(files.size(), false);
  }
  // Waits until every file before `item` has ended; false when one of them
  // failed or the copy stopped, so that `item` is wound back instead.
  bool await(const treeItem& item) {
    std::unique_lock l(mu_);
    const std::size_t seq = seq_.at(&item);
    cv_.wait(l, stop_.token(), [&] { return open_ >= seq || failed_ < seq; });
    return failed_ > seq && open_ >= seq && !stop_.stopped();
  }
  // Whether await(item) would answer at once.
  bool due(const treeItem& item) {
    std::lock_guard l(mu_);
    const std::size_t seq = seq_.at(&item);
    return open_ >= seq || failed_ < seq || stop_.stopped();
  }
  void end(const treeItem& item, bool failed) {
    std::lock_guard l(mu_);
    const std::size_t seq = seq_.at(&item);
    ended_[seq] = true;
    if (failed) failed_ = std::min(failed_, seq);
    while (open_ < ended_.size() && ended_[open_]) ++open_;
    cv_.notify_all();
  }

 private:
  const context& stop_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<const treeItem*, std::size_t> seq_;
  std::vector<bool> ended_;
  std::size_t open_ = 0;  // every file before this one has ended
  std::size_t failed_ = static_cast<std::size_t>(-1);
};

// Runs `serve` on every worker it starts and returns when all have ended.
using treeWorkers = std::function<void(const context& stop, const std::function<void(treeCopier)>& serve)>;

// Folders first, in plan order, so that no worker waits for a parent; then
// the files, taken in plan order by the workers until one fails.
// With `turns`, files end in the plan's order (see treeTurns); the copy
// function waits for its turn itself before it publishes.
treeOutcome parallelTree(const treeRun& run, treePlan& plan, const treeWorkers& workers,
                         treeTurns* turns = nullptr) {
  treeOutcome out;
  if ((out.issue = startTree(run, plan))) return out;
  std::vector<treeItem*> files;
  std::vector<std::string> folders;
  const bool together = run.makeFolders != nullptr && run.resume == nullptr;
  for (auto& item : plan.items) {
    if (item.kind != itemKind::folder) {
      files.push_back(&item);
      continue;
    }
    if (together) {
      folders.push_back(targetOf(run.destination, item));
      continue;
    }
    if (auto p = folderStep(run, item)) {
      markIncomplete(*p, run.destination);
      out.issue = std::move(p);
      return out;
    }
    if (run.progress != nullptr) run.progress->touch();
  }
  if (!folders.empty()) {
    if (auto p = (*run.makeFolders)(folders)) {
      markIncomplete(*p, run.destination);
      out.issue = std::move(p);
      return out;
    }
    if (run.progress != nullptr) run.progress->touch();
  }
  context stop = run.ctx.child();
  if (turns != nullptr) turns->begin(files);
  std::mutex mu;
  std::size_t nextIndex = 0;
  // Files that ended well: a lane may take several files ahead, so only this
  // count shows that every file was copied when a stop swallowed the problems.
  std::size_t endedWell = 0;
  auto take = [&]() -> treeItem* {
    std::lock_guard hold(mu);
    if (out.issue || stop.done() || nextIndex >= files.size()) return nullptr;
    return files[nextIndex++];
  };
  auto failWith = [&](problem p) {
    {
      std::lock_guard hold(mu);
      if (!out.issue) out.issue = std::move(p);
    }
    stop.cancel();
  };
  auto serve = [&](treeCopier copier) {
    if (copier.many) {
      copier.many(
          [&]() -> std::optional<treeJob> {
            treeItem* item = take();
            if (item == nullptr) return std::nullopt;
            return treeJob{item, parentPath(targetOf(run.destination, *item))};
          },
          [&](treeItem& item, std::optional<problem> issue) {
            if (turns != nullptr) {
              // A failure after an earlier one is that earlier one's consequence.
              const bool told = !issue || turns->await(item);
              turns->end(item, issue.has_value());
              if (!told) return;
            }
            if (issue) {
              treeFileProblem(item, *issue);
              failWith(std::move(*issue));
              return;
            }
            {
              std::lock_guard hold(mu);
              ++endedWell;
            }
            if (run.progress != nullptr) run.progress->fileDone();
          });
      return;
    }
    while (treeItem* item = take()) {
      const std::string target = targetOf(run.destination, *item);
      auto present = copyTreeFile(*item, target, parentPath(target), run.progress, copier.copyFile,
                                  copier.resume ? &*copier.resume : nullptr);
      if (turns != nullptr) {
        // A failure after an earlier one is that earlier one's consequence.
        const bool told = present || turns->await(*item);
        turns->end(*item, !present);
        if (!told) return;
      }
      if (!present) {
        failWith(std::move(present.error()));
        return;
      }
      {
        std::lock_guard hold(mu);
        ++endedWell;
        if (*present) ++out.present;
      }
      if (run.progress != nullptr) run.progress->fileDone();
    }
  };
  workers(stop, serve);
  std::lock_guard hold(mu);
  if (!out.issue && endedWell < files.size()) {
    auto e = run.ctx.done();
    out.issue = explain("Transfer folder", e ? *e : makeError(errorKind::cancelled, "cancelled"));
  }
  if (out.issue) markIncomplete(*out.issue, run.destination);
  stop.cancel();
  return out;
}

// The plan of a request, with its filter; an include list that matched
// nothing gives an empty plan, which copies nothing and makes no folder.
treeResult<treePlan> planFor(const context& ctx, const transferRequest& req, const treeLister& lister,
                             folderWork& work, std::optional<transferFilter>& filter) {
  return planTreeFiltered(ctx, req.source, touchingLister(lister, work.progress), filter ? &*filter : nullptr,
                          work.lim);
}

// Server folders listed ahead of a plan's walk: each listing names the
// subfolders the walk will ask for next, and other lanes of the session list
// them meanwhile, so a tree costs round trips by its depth rather than by its
// number of folders. The walk still asks for every folder itself, in its own
// order, and gets the same listing or failure it would have read.
class listingsAhead {
 public:
  explicit listingsAhead(std::size_t maxDepth) : maxDepth_(maxDepth) {}

  // The walk's listing of `folder`: one listed ahead, one being listed
  // (waited for), or read now on `w`.
  treeResult<listing> take(sftp::wire& w, const std::string& folder, const context& ctx) {
    std::unique_lock l(mu_);
    if (auto it = folders_.find(folder); it != folders_.end() && it->second.at != phase::queued) {
      cv_.wait(l, ctx.token(), [&] { return it->second.at == phase::listed; });
      if (it->second.at != phase::listed) {
        auto e = ctx.done();
        return std::unexpected(
            explain("Read source folder", e ? *e : makeError(errorKind::cancelled, "cancelled")));
      }
      auto got = std::move(*it->second.got);
      folders_.erase(it);
      return got;
    }
    const std::size_t depth = depthOf(folder);
    folders_.erase(folder);
    l.unlock();
    auto got = sftpFolderReader(w)(folder);
    l.lock();
    queueFolders(got, depth);
    return got;
  }

  // Lists queued folders on `w` until the walk ended.
  void work(sftp::wire& w, const context& ctx) {
    std::unique_lock l(mu_);
    for (;;) {
      cv_.wait(l, ctx.token(), [&] { return ended_ || !queue_.empty(); });
      if (ended_ || ctx.stopped()) return;
      const std::string folder = std::move(queue_.front());
      queue_.pop_front();
      auto it = folders_.find(folder);
      if (it == folders_.end() || it->second.at != phase::queued) continue;
      it->second.at = phase::listing;
      const std::size_t depth = it->second.depth;
      l.unlock();
      auto got = sftpFolderReader(w)(folder);
      l.lock();
      queueFolders(got, depth);
      it->second.got = std::move(got);
      it->second.at = phase::listed;
      cv_.notify_all();
    }
  }

  void end() {
    std::lock_guard l(mu_);
    ended_ = true;
    cv_.notify_all();
  }

 private:
  enum class phase { queued, listing, listed };
  struct folderState {
    phase at = phase::queued;
    std::size_t depth = 0;
    std::optional<treeResult<listing>> got;
  };

  // Under mu_.
  std::size_t depthOf(const std::string& folder) const {
    auto it = folders_.find(folder);
    return it == folders_.end() ? 0 : it->second.depth;
  }

  // Under mu_: the subfolders of a listing, up to the depth a plan may reach.
  void queueFolders(const treeResult<listing>& got, std::size_t depth) {
    if (!got || !got->entries || depth >= maxDepth_ || ended_) return;
    for (const auto& e : *got->entries) {
      if (e.kind != itemKind::folder || e.isSymlink || folders_.contains(e.path)) continue;
      folders_[e.path].depth = depth + 1;
      queue_.push_back(e.path);
    }
    cv_.notify_all();
  }

  const std::size_t maxDepth_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, folderState> folders_;
  std::deque<std::string> queue_;
  bool ended_ = false;
};

// The plan of a server folder, listed on `lanes` lanes of `w` at once.
treeResult<treePlan> planServerTree(const context& ctx, sftp::wire& w, const transferRequest& req,
                                    std::size_t lanes, folderWork& work,
                                    std::optional<transferFilter>& filter) {
  if (lanes < 2) return planFor(ctx, req, sftpFolderReader(w), work, filter);
  listingsAhead ahead(work.lim.maxDepth);
  std::atomic<bool> walking{false};
  std::optional<treeResult<treePlan>> plan;
  w.lanes(lanes, [&](sftp::wire& lane) {
    if (walking.exchange(true)) return ahead.work(lane, ctx);
    plan = planFor(
        ctx, req, [&](const std::string& folder) { return ahead.take(lane, folder, ctx); }, work, filter);
    ahead.end();
  });
  return std::move(*plan);
}

bool nothingIncluded(const std::optional<transferFilter>& filter, const treePlan& plan) {
  return filter && !filter->include.empty() && plan.items.empty();
}

void finish(transferResult& out, const std::optional<transferFilter>& filter) {
  if (filter && filter->excluded.count > 0) out.excluded = filter->excluded;
}

void keepLeftover(folderWork& work, transferOptions& o) {
  if (o.leftover.empty()) return;
  std::lock_guard hold(work.leftMu);
  work.leftovers.push_back(o.leftover);
}

}  // namespace

void markIncomplete(problem& p, const std::string& destination) {
  p.warning = false;
  p.noRetry = true;
  p.next += " The folder may be incomplete at " + destination + ". Review it before starting another copy.";
  markNextReworded(p);
}

std::optional<problem> folderNotice(std::size_t present, std::size_t skipped) {
  if (skipped > 0) return problems::treeEntriesSkipped(skipped);
  if (present > 0) return problems::alreadyPresent(present);
  return std::nullopt;
}

treeResult<std::string> folderDestination(const transferRequest& req) {
  const bool uploading = req.direction == transferDirection::upload;
  const std::string name = baseName(req.source);
  bool fine = !req.source.empty() && !req.path.empty() && req.source.front() == '/' &&
              req.path.front() == '/' && cleanPath(req.source) == req.source && validFTPName(name) &&
              baseName(name) == name && !breaksLine(req.source) && !breaksLine(req.path);
  // The source must be a clean absolute path on either side (a local one is
  // slash-separated here too); "/" itself has no name to copy under.
  (void)uploading;
  if (!fine)
    return std::unexpected(problems::invalidPath("Transfer folder", situations::invalidPath::folderCopy,
                                                 "Choose a regular source folder and destination",
                                                 "Open both parent folders and select the folder to copy."));
  return joinPath(req.path, name);
}

std::optional<problem> sftpFolderTransfer(sftp::wire& w, const transferRequest& req, folderWork& work,
                                          transferResult& out) {
  auto dest = folderDestination(req);
  if (!dest) return std::move(dest.error());
  out.destination = *dest;
  const context& ctx = *work.scope;
  auto filter = transferFilterFor(work.settings, req.noFilters, req.jobExclude, req.jobInclude);
  const bool sending = req.direction == transferDirection::upload;
  const bool merge = req.merge || req.resume;

  treeFolderMaker makeFolder =
      sending ? treeFolderMaker([&](const std::string& t) { return mkdirSFTPTree(w, t, merge); })
              : treeFolderMaker([merge](const std::string& t) { return mkdirLocalTree(t, merge); });
  treeLister lister = sending ? treeLister(readLocalTree) : sftpFolderReader(w);
  auto optionsFor = [&](const context& stop) {
    transferOptions o;
    o.overwrite = req.overwrite;
    o.ctx = stop;
    o.partial = work.partial;
    return o;
  };
  // Every finished file, a warning or not, is handed to verification here.
  auto noteDone = [&](const treeItem& item, const fileOutcome& done) {
    if (done.path.empty()) return;
    if (sending) {
      noteCopied(work.verifier, item.relative, item.source, done.path);
    } else {
      noteCopied(work.verifier, item.relative, done.path, item.source);
    }
  };
  std::size_t lanes = std::max<std::size_t>(1, work.lim.downloadLanes);
  // Downloads run on several lanes at once, each file still published in
  // the plan's order.
  treeTurns turns(ctx);
  auto copier = [&](sftp::wire& lane, const context& stop) {
    treeCopier c;
    c.copyFile = [&, on = &lane, stop](treeItem& item, const std::string& folder) -> std::optional<problem> {
      transferOptions o = optionsFor(stop);
      if (sending) o.checked = item.checkedTarget();
      if (!sending) {
        o.beforePublish = [&turns, &item](const std::string&) -> std::optional<problem> {
          if (turns.await(item)) return std::nullopt;
          return explain("Transfer folder",
                         makeError(errorKind::cancelled, "an earlier file ended the copy"));
        };
      }
      fileOutcome done = sending ? uploadWith(*on, item.source, folder, work.progress, work.bandwidth, o)
                                 : downloadWith(*on, item.source, folder, work.progress, work.bandwidth, o);
      if (sending) keepLeftover(work, o);
      noteDone(item, done);
      return std::move(done.issue);
    };
    if (req.resume) c.resume = sending ? sftpResume(lane) : localResume();
    // Without resume no file needs a look of its own first, so a lane keeps
    // several files in flight, both ways.
    if (sending && !req.resume) {
      c.many = [&, on = &lane, stop](const treeTake& take, const treeDone& finished) {
        uploadRun(*on, work.lim.overlap, work.progress, work.bandwidth, [&]() -> std::optional<queuedUpload> {
          auto job = take();
          if (!job) return std::nullopt;
          queuedUpload q{job->item->source, std::move(job->folder), optionsFor(stop), {}};
          q.done = [&, item = job->item](queuedUpload& self, fileOutcome& done, bool abandoned) {
            keepLeftover(work, self.options);
            if (abandoned) return;
            noteDone(*item, done);
            finished(*item, std::move(done.issue));
          };
          return q;
        });
      };
    }
    if (!sending && !req.resume) {
      c.many = [&, on = &lane, stop](const treeTake& take, const treeDone& finished) {
        downloadRun(
            *on, work.lim.overlap, work.progress, work.bandwidth, [&]() -> std::optional<queuedDownload> {
              auto job = take();
              if (!job) return std::nullopt;
              queuedDownload q{job->item->source, std::move(job->folder), optionsFor(stop), {}};
              // Published only in its turn, once every file taken before it ended well.
              q.options.beforePublish = [&turns,
                                         item = job->item](const std::string&) -> std::optional<problem> {
                if (turns.await(*item)) return std::nullopt;
                return explain("Transfer folder",
                               makeError(errorKind::cancelled, "an earlier file ended the copy"));
              };
              q.options.publishDue = [&turns, item = job->item] { return turns.due(*item); };
              q.done = [&, item = job->item](queuedDownload&, fileOutcome& done, bool abandoned) {
                if (abandoned) return;
                noteDone(*item, done);
                finished(*item, std::move(done.issue));
              };
              return q;
            });
      };
    }
    return c;
  };

  // Each lane lists one folder at a time, so a wide tree takes more lanes
  // than its files do.
  const std::size_t listers = lanes < 2 ? lanes : std::max(lanes, work.lim.listingLanes);
  auto plan =
      sending ? planFor(ctx, req, lister, work, filter) : planServerTree(ctx, w, req, listers, work, filter);
  if (!plan) {
    finish(out, filter);
    return std::move(plan.error());
  }
  treeOutcome done;
  if (!nothingIncluded(filter, *plan)) {
    std::optional<treeResume> folderResume;
    if (req.resume) folderResume = sending ? sftpResume(w) : localResume();
    const treeFoldersMaker makeFolders = [&](const std::vector<std::string>& targets) {
      return mkdirSFTPFolders(w, ctx, targets, merge, work.lim.foldersAtOnce);
    };
    treeRun run{ctx,
                *dest,
                work.progress,
                makeFolder,
                folderResume ? &*folderResume : nullptr,
                sending ? &makeFolders : nullptr};
    if (sending) {
      // The destination's reply comes behind the server's VERSION, so the
      // session's first request may go right behind INIT and the extension
      // flags that choose the lanes are known once the destination exists.
      done.issue = startTree(run, *plan);
      run.started = true;
      lanes = w.hardlink || w.atomicRename ? std::max<std::size_t>(1, work.lim.uploadLanes) : 1;
    }
    if (!done.issue && lanes > 1) {
      std::size_t files = std::count_if(plan->items.begin(), plan->items.end(),
                                        [](const treeItem& i) { return i.kind != itemKind::folder; });
      const std::size_t n = std::min(std::max<std::size_t>(files, 1), lanes);
      done = parallelTree(
          run, *plan,
          [&](const context& stop, const std::function<void(treeCopier)>& serve) {
            w.lanes(n, [&](sftp::wire& lane) { serve(copier(lane, stop)); });
          },
          sending ? nullptr : &turns);
    } else if (!done.issue) {
      treeCopier one = copier(w, ctx);
      if (one.resume) run.resume = &*one.resume;
      done = resumeTree(run, *plan, one.copyFile);
    }
  }
  finish(out, filter);
  if (done.issue) return done.issue;
  const contentHashLimits hashLim =
      work.verifier != nullptr ? work.verifier->lim().hash : contentHashLimits{};
  if (auto p = verifyCopied(ctx, work.verifier, sftpRemoteHasher(w, work.bandwidth, work.progress, hashLim)))
    return p;
  return folderNotice(done.present, plan->skipped);
}

std::optional<problem> ftpFolderTransfer(ftpClient& c, const transferRequest& req, folderWork& work,
                                         transferResult& out) {
  auto dest = folderDestination(req);
  if (!dest) return std::move(dest.error());
  out.destination = *dest;
  const context& ctx = *work.scope;
  const bool sending = req.direction == transferDirection::upload;
  if (sending && (req.merge || req.overwrite || req.resume)) return problems::ftpMergeUnavailable();
  auto filter = transferFilterFor(work.settings, req.noFilters, req.jobExclude, req.jobInclude);
  ftpTransferMeter meter{work.progress, work.bandwidth};
  // The files go one after another: each asks the next one's data port while
  // its own final reply is on its way.
  c.passiveAhead = true;
  struct aheadEnds {
    ftpClient& c;
    ~aheadEnds() { c.passiveAhead = false; }
  } aheadEnds{c};

  treeFolderMaker makeFolder =
      sending
          ? treeFolderMaker([&](const std::string& t) { return mkdirFTPTree(ctx, c, t); })
          : treeFolderMaker([&](const std::string& t) { return mkdirLocalTree(t, req.merge || req.resume); });
  treeLister lister = sending ? treeLister(readLocalTree) : ftpFolderReader(ctx, c);
  treeCopy copy = [&](treeItem& item, const std::string& folder) -> std::optional<problem> {
    if (sending) {
      ftpStored stored = upload(ctx, c, item.source, folder, meter, ftpFolderCheck::reuse);
      if (stored.trouble) return std::move(stored.trouble);
      const std::string expected = baseName(item.relative);
      if (stored.path != joinPath(folder, expected)) return problems::ftpRenamedFile(expected, stored.path);
      noteCopied(work.verifier, item.relative, item.source, stored.path);
    } else {
      std::optional<std::uint64_t> listed;
      if (item.sizeKnown) listed = item.size;
      auto local =
          downloadResumable(ctx, c, item.source, folder, meter, req.overwrite, "", work.partial, {}, listed);
      if (!local) return std::move(local.error());
      noteCopied(work.verifier, item.relative, *local, item.source);
    }
    return std::nullopt;
  };

  auto plan = planFor(ctx, req, lister, work, filter);
  if (!plan) {
    finish(out, filter);
    return std::move(plan.error());
  }
  treeOutcome done;
  if (!nothingIncluded(filter, *plan)) {
    std::optional<treeResume> resume;
    if (!sending && req.resume) resume = localResume();
    treeRun run{ctx, *dest, work.progress, makeFolder, resume ? &*resume : nullptr};
    done = resumeTree(run, *plan, copy);
  }
  finish(out, filter);
  if (done.issue) return done.issue;
  if (auto p =
          verifyCopied(ctx, work.verifier,
                       ftpRemoteHasher(c, work.progress,
                                       work.verifier != nullptr ? work.verifier->lim() : verifyLimits{})))
    return p;
  return folderNotice(done.present, plan->skipped);
}

}  // namespace tarvolin
