/*
 * Checks a size request, turns it into one path and adds up what lies below that path.
 * checkFolderSize gives the root, and one of the three side functions then hands measureTree a
 * reader that lists a single folder on its side. measureTree alone does the counting: it keeps the
 * folders still to read on its own stack, and reports its progress through the search operation. A
 * stop, the time limit or the item limit ends the walk with the counts so far, while a problem
 * comes back only when the root or a connection fails.
 */
#include "files/folder_size.h"

#include <set>
#include <utility>
#include <vector>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/problems.h"
#include "ftp/folders.h"

namespace tarvolin {

// Each refusal gives the same problem, so the answer does not tell which field was wrong. A local
// path is cleaned before the name is joined to it, a remote one after: "/srv//www" and "docs" give
// "/srv/www/docs".
std::expected<std::string, problem> checkFolderSize(const folderSizeRequest& req) {
  const auto refused = [] { return std::unexpected(problems::sizeInvalid()); };
  if (!validSearchId(req.sizeId)) return refused();
  if (req.side != "local" && req.side != "remote") return refused();
  if (!validName(req.name) || !validUTF8(req.name) || breaksLine(req.name)) return refused();
  // The test for empty must stay ahead of front() below, which is undefined on an empty string.
  if (req.path.empty() || !validUTF8(req.path) || breaksLine(req.path)) return refused();
  if (req.path.front() != '/') return refused();
  if (req.side == "local") {
    // The name must be its own last element on every system the page may
    // have come from.
    if (req.name.find('\\') != std::string::npos) return refused();
    return joinPath(cleanPath(req.path), req.name);
  }
  return cleanPath(joinPath(req.path, req.name));
}

std::expected<folderSize, problem> measureTree(const context& ctx, const std::string& root,
                                               searchOperation& op, const treeLister& read,
                                               const fatalListing& fatal, const folderSizeLimits& lim) {
  folderSize result;
  // The first reason is kept; later calls change nothing.
  const auto stop = [&](std::string_view reason) {
    if (result.truncated) return;
    result.truncated = true;
    result.reason = std::string(reason);
  };
  const auto interrupted = [&] {
    if (!ctx.done()) return false;
    stop(ctx.expired() ? endReasons::time : endReasons::stopped);
    return true;
  };
  // Holds the paths the listings report, not the paths asked for, so a folder reached by two
  // routes has its contents counted once.
  std::set<std::string> visited;
  std::vector<std::string> stack{root};
  std::int64_t items = 0;
  // True until the root has been listed; a failed listing is a problem for the root but only a
  // skip for a subfolder.
  bool first = true;
  while (!stack.empty()) {
    if (interrupted()) break;
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto listed = read(folder);
    if (!listed) {
      // A stop during the read can make the listing fail. Asking here first turns that into a
      // truncated answer, even for the root, instead of a problem or a skipped folder.
      if (interrupted()) break;
      if (first || (fatal && fatal(listed.error()))) return std::unexpected(std::move(listed.error()));
      ++result.skipped;
      first = false;
      continue;
    }
    first = false;
    if (!visited.insert(listed->path).second || !listed->entries) continue;
    for (const auto& e : *listed->entries) {
      // Following "." or ".." would walk in circles or climb out of the root, so they are not
      // counted as items either.
      if (e.name.empty() || e.name == "." || e.name == "..") continue;
      // Tested before the item is counted: with a limit of 3, a tree of exactly three items ends
      // complete and a fourth one ends the walk as truncated.
      if (static_cast<std::size_t>(items) >= lim.maxItems) {
        stop(endReasons::items);
        return result;
      }
      // Relaxed order is enough for a plain progress number, as no other data is published with
      // it.
      op.scanned.store(++items, std::memory_order_relaxed);
      // Links are sorted out before the kind is looked at, because a link may carry the kind
      // folder and would then be walked.
      if (e.link || e.isSymlink) {
        ++result.skipped;
      } else if (e.kind == itemKind::folder) {
        ++result.folders;
        stack.push_back(e.path.empty() ? joinPath(listed->path, e.name) : e.path);
      } else if (e.kind == itemKind::file) {
        ++result.files;
        if (e.sizeKnown) {
          result.bytes += e.size;
        } else {
          // The file is still in files; only bytes lacks it.
          ++result.unknownSizes;
        }
      } else {
        ++result.skipped;
      }
    }
  }
  return result;
}

std::expected<folderSize, problem> localFolderSize(const context& ctx, const std::string& root,
                                                   searchOperation& op, const folderSizeLimits& lim) {
  return measureTree(
      ctx, root, op, [](const std::string& f) { return readLocalItems(f, true, false); }, {}, lim);
}

namespace {

// The answer of a measurement that its stop or time limit ended before its
// walk began.
folderSize endedEarly(const context& ctx) {
  folderSize s;
  s.truncated = true;
  s.reason = std::string(ctx.expired() ? endReasons::time : endReasons::stopped);
  return s;
}

constexpr const char* sizeStage = "Calculate size";

}  // namespace

std::expected<folderSize, problem> sftpFolderSize(const sftp::sshSetup& ssh, const context& ctx,
                                                  const folderSizeRequest& req, const std::string& root,
                                                  searchOperation& op, const folderSizeLimits& lim) {
  // Set only by a walk that returned counts, which keeps such a walk apart from whatever the
  // session reports at its end.
  std::optional<folderSize> measured;
  // With the default limits the session may take 125 seconds, 5 more than the measurement.
  auto issue = sftp::openSession(
      ssh, ctx, req.account, lim.timeout + lim.sessionExtra, [&](sftp::wire& w) -> std::optional<problem> {
        auto seen = w.stat(root);
        if (!seen) return explain(sizeStage, seen.error());
        if (seen->kind() != itemKind::folder)
          return problems::treeSpecialFile(situations::treeSpecialFile::linkedFolder,
                                           "Select a regular folder", "Folder links are not followed.");
        treeLister read = [&w](const std::string& folder) -> treeResult<listing> {
          auto l = w.list(folder);
          if (!l) return std::unexpected(explain(sizeStage, l.error()));
          return std::move(*l);
        };
        // No fatal test is passed, so a subfolder that cannot be listed over SFTP counts as
        // skipped.
        auto r = measureTree(ctx, root, op, read, {}, lim);
        if (!r) return std::move(r.error());
        measured = std::move(*r);
        return std::nullopt;
      });
  // A walk that ran answers what it counted, also when the session's end
  // reported the stop that cut the walk short.
  if (measured) return std::move(*measured);
  // Reached only without counts: a stop or time limit that came this early is answered as an empty
  // truncated size, not as a problem.
  if (issue && ctx.done()) return endedEarly(ctx);
  return std::unexpected(issue ? std::move(*issue) : problems::operationFailed(sizeStage));
}

std::expected<folderSize, problem> ftpFolderSize(const context& ctx, connectEnv& env, const std::string& root,
                                                 searchOperation& op, const folderSizeRequest& req,
                                                 const folderSizeLimits& lim) {
  std::optional<folderSize> measured;
  auto issue = onFTPScan(ctx, env, req.connectionId, req.account, [&](ftpClient& c, bool& lost) {
    treeLister read = [&](const std::string& folder) -> treeResult<listing> {
      auto l = list(ctx, c, folder);
      // Marks the connection as gone for onFTPScan. The same code is fatal to the walk below;
      // otherwise each folder left on the stack would be tried on a dead connection and counted as
      // skipped.
      if (!l && l.error().code == codes::ftpConnection) lost = true;
      return l;
    };
    auto r = measureTree(
        ctx, root, op, read, [](const problem& p) { return p.code == codes::ftpConnection; }, lim);
    if (!r) return std::optional<problem>(std::move(r.error()));
    measured = std::move(*r);
    return std::optional<problem>();
  });
  if (issue) return std::unexpected(std::move(*issue));
  // The callback fills measured on its one path that returns no problem.
  return std::move(*measured);
}

}  // namespace tarvolin
