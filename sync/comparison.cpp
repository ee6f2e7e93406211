#include "sync/comparison.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/digest.h"
#include "core/text.h"
#include "ftp/transfer_parse.h"
#include "platform/confined.h"
#include "sync/problems.h"
#include "transfer/verify.h"

namespace tarvolin {
namespace {

std::string joinedBelow(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Local names follow this computer's own rules, so a name with ":" or named
// "aux" is an ordinary name here; what stays refused is whatever could stand
// for more than one element or be shown as another name.
bool safeElement(const std::string& name) { return validUTF8(name) && validFTPName(name); }

class comparisonWalk {
 public:
  comparisonWalk(const context& ctx, scanBudget& budget, const comparisonReader& read, listing& out)
      : ctx_(ctx), budget_(budget), read_(read), out_(out) {}

  std::optional<problem> visit(const std::string& folder, const std::string& relative, std::size_t depth) {
    if (ctx_.done()) return comparisonInterrupted(ctx_);
    if (depth > budget_.lim.maxDepth) return problems::comparisonDepthLimit(budget_.lim.maxDepth);
    auto got = read_(folder);
    if (!got) return std::move(got.error());
    if (got->path != folder || !readFolders_.insert(folder).second) return problems::comparisonRedirect(true);
    std::vector<entry> entries = got->entries ? std::move(*got->entries) : std::vector<entry>{};
    std::unordered_set<std::string> names;
    names.reserve(entries.size());
    for (auto& e : entries) {
      if (ctx_.done()) return comparisonInterrupted(ctx_);
      if (!safeElement(e.name) || e.path != joinedBelow(folder, e.name) || !names.insert(e.name).second)
        return problems::comparisonInvalidEntry();
      std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
      const bool isFolder = e.kind == itemKind::folder && !e.isSymlink && !e.link;
      if (budget_.filter != nullptr && budget_.filter->skip(rel, isFolder)) continue;
      if (budget_.items >= budget_.lim.maxItems)
        return problems::comparisonEntriesLimit(budget_.lim.maxItems);
      ++budget_.items;
      std::string path = e.path;
      e.name = rel;
      out_.entries->push_back(std::move(e));
      if (isFolder) {
        if (auto p = visit(path, rel, depth + 1)) return p;
      }
    }
    return std::nullopt;
  }

 private:
  const context& ctx_;
  scanBudget& budget_;
  const comparisonReader& read_;
  listing& out_;
  std::unordered_set<std::string> readFolders_;
};

// Server folders read ahead of the walk on the other lanes of the session.
// The walk asks for its folders in its own order; a folder no lane has
// started yet it reads itself on its own lane, so it waits only for a read
// already under way. A folder's subfolders are read ahead next, in listing
// order, so the lanes stay close to where the walk goes. Read ahead stops at
// the depth the walk may enter and once the folders read hold as many entries
// as the whole budget, so a tree beyond the budget is not read much further
// than the walk itself would read it.
class folderReadAhead {
 public:
  folderReadAhead(const context& ctx, const std::string& root, const comparisonLimits& lim)
      : ctx_(ctx), lim_(lim) {
    slots_[root].depth = 0;
    queue_.push_back(root);
  }

  // A lane's work: the walk on the first lane to arrive, read ahead on the others.
  void serve(sftp::wire& lane, const std::function<void(const comparisonReader&)>& walk) {
    if (!walker_.exchange(true)) {
      struct ending {
        folderReadAhead& self;
        ~ending() { self.finish(); }
      } ended{*this};
      walk([&](const std::string& folder) { return take(lane, folder); });
      return;
    }
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return finished_ || !queue_.empty(); });
      if (finished_) return;
      std::string folder = std::move(queue_.front());
      queue_.pop_front();
      auto at = slots_.find(folder);
      if (at == slots_.end() || at->second.state != slot::queued) continue;
      at->second.state = slot::reading;
      lock.unlock();
      auto got = readComparisonSFTP(lane, folder);
      lock.lock();
      stored(folder, std::move(got));
    }
  }

 private:
  struct slot {
    enum { queued, reading, ready, taken } state = queued;
    std::size_t depth = 0;
    std::optional<scanResult<listing>> got;
  };

  // The walk's reader.
  scanResult<listing> take(sftp::wire& lane, const std::string& folder) {
    std::unique_lock lock(mu_);
    auto [at, fresh] = slots_.try_emplace(folder);
    slot& s = at->second;
    if (fresh) s.depth = lim_.maxDepth;  // not found ahead: nothing below it is read ahead
    if (s.state == slot::queued || s.state == slot::taken) {
      // Read here rather than wait for a lane to reach it; a lane that pops
      // it later passes it by.
      s.state = slot::reading;
      lock.unlock();
      auto got = readComparisonSFTP(lane, folder);
      lock.lock();
      stored(folder, std::move(got));
    } else {
      const auto ready = [&] { return slots_.at(folder).state == slot::ready; };
      if (ctx_.deadline() == context::clock::time_point::max())
        wake_.wait(lock, ctx_.token(), ready);
      else
        wake_.wait_until(lock, ctx_.token(), ctx_.deadline(), ready);
      if (!ready()) return std::unexpected(comparisonInterrupted(ctx_));
    }
    slot& done = slots_.at(folder);
    done.state = slot::taken;
    scanResult<listing> got = std::move(*done.got);
    done.got.reset();
    return got;
  }

  // Keeps a folder's answer for the walk and queues its subfolders next.
  // Under the lock.
  void stored(const std::string& folder, scanResult<listing> got) {
    slot& s = slots_.at(folder);
    const std::size_t depth = s.depth;
    std::vector<std::string> below;
    if (got && got->entries) {
      held_ += got->entries->size();
      if (depth < lim_.maxDepth && held_ < lim_.maxItems) {
        for (const auto& e : *got->entries) {
          const bool isFolder = e.kind == itemKind::folder && !e.isSymlink && !e.link;
          if (isFolder && safeElement(e.name) && e.path == joinedBelow(folder, e.name))
            below.push_back(e.path);
        }
      }
    }
    s.got = std::move(got);
    s.state = slot::ready;
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
      auto [sub, fresh] = slots_.try_emplace(*it);
      if (!fresh) continue;
      sub->second.depth = depth + 1;
      queue_.push_front(*it);
    }
    wake_.notify_all();
  }

  void finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    wake_.notify_all();
  }

  const context& ctx_;
  const comparisonLimits& lim_;
  std::atomic<bool> walker_{false};
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::unordered_map<std::string, slot> slots_;
  std::deque<std::string> queue_;  // folders to read ahead, the next first
  std::size_t held_ = 0;           // entries of the folders read so far
  bool finished_ = false;
};

void dropDigests(folderComparison& c) {
  c.contentChecked = false;
  for (listing* side : {&c.local, &c.remote}) {
    if (!side->entries) continue;
    for (auto& e : *side->entries) e.sha256.clear();
  }
}

std::optional<problem> hashBothSides(const context& ctx, folderComparison& c, sftp::wire& w,
                                     const bandwidthScope* bandwidth, const comparisonLimits& lim) {
  std::uint64_t total = 0;
  for (const listing* side : {&c.local, &c.remote}) {
    if (!side->entries) continue;
    for (const auto& e : *side->entries) {
      if (e.kind != itemKind::file) continue;
      if (!e.sizeKnown || e.size > lim.maxFileBytes || e.size > lim.maxTotalBytes - total)
        return problems::contentLimit(lim.maxFileBytes, lim.maxTotalBytes);
      total += e.size;
    }
  }

  struct stat before {};
  if (::lstat(c.local.path.c_str(), &before) != 0 || !S_ISDIR(before.st_mode))
    return problems::contentChanged();
  auto root = platform::confinedFolder::open(c.local.path);
  if (!root) return explain("Open local comparison folder", root.error());
  auto self = root->lookup(".");
  if (!self || self->st_dev != before.st_dev || self->st_ino != before.st_ino)
    return problems::contentChanged();
  auto remoteRoot = w.stat(c.remote.path);
  if (!remoteRoot || remoteRoot->kind() != itemKind::folder) return problems::contentChanged();

  if (c.local.entries) {
    for (auto& e : *c.local.entries) {
      if (e.kind != itemKind::file) continue;
      if (e.path != joinedBelow(c.local.path, e.name)) return problems::contentChanged();
      auto d = hashLocalContent(ctx, root->fd(), e, nullptr);
      if (!d) return std::move(d.error());
      e.sha256 = std::move(*d);
    }
  }
  if (c.remote.entries) {
    for (auto& e : *c.remote.entries) {
      if (e.kind != itemKind::file) continue;
      auto d = hashSFTPContent(ctx, w, e, c.remote.path, bandwidth, nullptr);
      if (!d) return std::move(d.error());
      e.sha256 = std::move(*d);
    }
  }
  if (ctx.done()) return comparisonInterrupted(ctx);
  return std::nullopt;
}

}  // namespace

problem comparisonInterrupted(const context& ctx) {
  auto why = ctx.done();
  return problems::comparisonInterrupted(why ? *why : makeError(errorKind::cancelled, "scan stopped"));
}

scanResult<listing> scanComparison(const context& ctx, const std::string& root, scanBudget& budget,
                                   const comparisonReader& read) {
  listing out;
  out.path = root;
  out.entries.emplace();
  comparisonWalk walk(ctx, budget, read, out);
  if (auto p = walk.visit(root, "", 0)) return std::unexpected(std::move(*p));
  return out;
}

scanResult<listing> readComparisonSFTP(sftp::wire& w, const std::string& folder) {
  auto a = w.stat(folder);
  if (!a) return std::unexpected(explain("Scan server folder", a.error()));
  if (a->kind() != itemKind::folder) return std::unexpected(problems::comparisonRedirect(false));
  auto l = w.list(folder, true);
  if (!l) return std::unexpected(explain("Scan server folder", l.error()));
  return std::move(*l);
}

scanResult<listing> scanComparisonSFTP(const context& ctx, sftp::wire& w, const std::string& root,
                                       scanBudget& budget,
                                       const std::function<std::optional<problem>()>& before) {
  folderReadAhead ahead(ctx, root, budget.lim);
  std::optional<scanResult<listing>> out;
  w.lanes(std::max<std::size_t>(budget.lim.serverLanes, 1), [&](sftp::wire& lane) {
    ahead.serve(lane, [&](const comparisonReader& read) {
      if (before) {
        if (auto refused = before()) {
          out = std::unexpected(std::move(*refused));
          return;
        }
      }
      out = scanComparison(ctx, root, budget, read);
    });
  });
  return std::move(*out);
}

std::optional<problem> verifyComparisonContents(const context& ctx, folderComparison& c, sftp::wire& w,
                                                const bandwidthScope* bandwidth,
                                                const comparisonLimits& lim) {
  dropDigests(c);
  auto p = hashBothSides(ctx, c, w, bandwidth, lim);
  if (p) {
    dropDigests(c);
    return p;
  }
  c.contentChecked = true;
  return std::nullopt;
}

}  // namespace tarvolin
