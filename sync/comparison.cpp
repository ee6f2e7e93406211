#include "sync/comparison.h"

#include <sys/stat.h>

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
      const bool isFolder = e.kind == "folder" && !e.isSymlink && !e.link;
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
      if (e.kind != "file") continue;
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
  if (!remoteRoot || remoteRoot->kind() != "folder") return problems::contentChanged();

  if (c.local.entries) {
    for (auto& e : *c.local.entries) {
      if (e.kind != "file") continue;
      if (e.path != joinedBelow(c.local.path, e.name)) return problems::contentChanged();
      auto d = hashLocalContent(ctx, root->fd(), e, nullptr);
      if (!d) return std::move(d.error());
      e.sha256 = std::move(*d);
    }
  }
  if (c.remote.entries) {
    for (auto& e : *c.remote.entries) {
      if (e.kind != "file") continue;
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
  if (a->kind() != "folder") return std::unexpected(problems::comparisonRedirect(false));
  auto l = w.list(folder, true);
  if (!l) return std::unexpected(explain("Scan server folder", l.error()));
  return std::move(*l);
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
