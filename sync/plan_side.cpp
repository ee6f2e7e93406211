/*
 * Does the looking, hashing, moving and removing that a plan run needs on each of its two ends.
 * Local steps turn a full path back into one relative to the root and go through one root handle,
 * opened on first use and kept in handle_; moves and restores work inside a handle of the item's
 * own folder. Remote steps are requests on the shared SFTP wire, and looks fetched in batches wait
 * in ahead_ until an lstat of the same path takes them. A folder must come from reach before
 * stillThere can compare it with what its path opens now.
 */
#include "sync/plan_side.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/digest.h"
#include "core/listing.h"
#include "core/local_publish.h"
#include "core/paths.h"
#include "sftp/codec.h"
#include "sftp/pipeline.h"
#include "sync/problems.h"
#include "transfer/folder_plan.h"
#include "transfer/verify.h"

namespace tarvolin {
namespace {

// Carries the size and time the caller expects, not those of a fresh look, so the hash routines
// can hold the file against them.
entry hashedEntry(const std::string& name, const std::string& path, const planStat& stat) {
  entry e;
  e.name = name;
  e.path = path;
  e.kind = itemKind::file;
  e.size = stat.size;
  e.sizeKnown = stat.sizeKnown;
  e.modified = stat.modified;
  return e;
}

planStat localStatOf(const struct stat& st) {
  planStat s;
  if (S_ISDIR(st.st_mode))
    s.kind = itemKind::folder;
  else if (S_ISREG(st.st_mode))
    s.kind = itemKind::file;
  else
    s.kind = itemKind::other;
  // For a folder st_size is stored as reported, but it is no content length, so sizeKnown is true
  // for regular files alone.
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.sizeKnown = s.kind == itemKind::file;
  s.modified = st.st_mtim.tv_sec;
  // Drops the type and the set-id and sticky bits: 0100644 becomes 0644, and 04755 becomes 0755.
  s.mode = st.st_mode & 0777;
  return s;
}

}  // namespace

std::string localPlanSide::join(const std::string& name) const {
  if (name == "." || name.empty()) return root_;
  return cleanPath(joinPath(root_, name));
}

std::string localPlanSide::dir(const std::string& path) const { return parentPath(path); }

// With root "/home/me" and path "/home/me/docs/a.txt" the cut is at 8 + 1 = 9, leaving
// "docs/a.txt". The root "/" is itself the separator, so there only one character goes. The prefix
// is not checked here: the path must lie at or below root_.
std::string localPlanSide::below(const std::string& path) const {
  if (path == root_) return {};
  if (root_ == "/") return path.substr(1);
  return path.substr(root_.size() + 1);
}

// The pointer leads to the member handle_, so it must not be used after close() or after the side
// is gone. A failed open leaves handle_ empty, and the next call tries again.
result<const platform::confinedFolder*> localPlanSide::root() {
  if (!handle_) {
    // The root is the folder the plan names, never one a link in its place leads to.
    auto opened = platform::confinedFolder::open(root_, platform::confinedFolder::lastLink::refused);
    if (!opened) return fail(std::move(opened.error()));
    handle_ = std::move(*opened);
  }
  return &handle_;
}

// Splits at the last slash: "docs/a.txt" gives the folder "docs" and the name "a.txt", while
// "a.txt" alone gives "." and so the root. The caller owns the returned handle and keeps it for as
// long as its step runs.
result<std::pair<platform::confinedFolder, std::string>> localPlanSide::parentOf(const std::string& path) {
  auto r = root();
  if (!r) return fail(std::move(r.error()));
  const std::string rel = below(path);
  const auto slash = rel.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  auto parent = platform::confinedFolder::openBelow(**r, folder.empty() ? "." : folder);
  if (!parent) return fail(std::move(parent.error()));
  return std::pair{std::move(*parent), name};
}

// Only "no such file" becomes a missing item; every other error is passed on, so a look that
// failed is not mistaken for a free name.
result<planLook> localPlanSide::lstat(const std::string& path) {
  auto r = root();
  if (!r) return fail(std::move(r.error()));
  auto st = (*r)->lookup(below(path));
  if (!st) {
    if (st.error().wrapsCondition(std::errc::no_such_file_or_directory)) return planLook{};
    return fail(std::move(st.error()));
  }
  return planLook{localStatOf(*st), true};
}

std::expected<std::string, problem> localPlanSide::hash(const context& ctx, const std::string& name,
                                                        const planStat& stat) {
  auto r = root();
  if (!r) return std::unexpected(explain("Open local folder", r.error()));
  auto digest = hashLocalContent(ctx, (*r)->fd(), hashedEntry(name, join(name), stat), nullptr);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::move(*digest);
}

std::optional<problem> localPlanSide::mkdir(const std::string& path) {
  auto seen = lstat(path);
  if (!seen) return explain("Check destination folder", seen.error());
  if (seen->exists) return problems::destinationExists();
  auto r = root();
  if (!r) return explain("Create destination folder", r.error());
  if (auto made = (*r)->makeFolder(below(path), 0777); !made) {
    // Something may appear between the look above and this creation; it gets the same answer as if
    // the look had found it.
    if (made.error().wrapsCondition(std::errc::file_exists)) return problems::destinationExists();
    return explain("Create destination folder", made.error());
  }
  return std::nullopt;
}

status localPlanSide::remove(const std::string& path) {
  auto r = root();
  if (!r) return fail(std::move(r.error()));
  return (*r)->remove(below(path), false);
}

status localPlanSide::removeFolder(const std::string& path) {
  auto r = root();
  if (!r) return fail(std::move(r.error()));
  return (*r)->remove(below(path), true);
}

// Both names are resolved in the one folder opened for `from`, and only the last name of `to` is
// used, so the item cannot leave its folder.
status localPlanSide::rename(const std::string& from, const std::string& to) {
  auto folder = parentOf(from);
  if (!folder) return fail(std::move(folder.error()));
  return platform::moveNoReplace(folder->first, folder->second, folder->first, baseName(to));
}

status localPlanSide::restore(const std::string& backup, const std::string& target) {
  auto folder = parentOf(backup);
  if (!folder) return fail(std::move(folder.error()));
  auto& [handle, name] = *folder;
  auto moved = platform::moveNoReplace(handle, name, handle, baseName(target));
  if (moved) return moved;
  // Only a missing no-replace move leads to the fallback. A taken target, like any other failure,
  // is returned as it is, with the backup still under its own name.
  if (!moved.error().wrapsCondition(std::errc::not_supported)) return moved;
  // Without the no-replace move, a hard link is the step that cannot overwrite.
  if (auto linked = handle.linkTo(name, handle, baseName(target)); !linked) return linked;
  auto removed = handle.remove(name, false);
  // After the link the file already stands under the target name, so a backup name that is gone by
  // now means the restore is complete.
  if (!removed && removed.error().wrapsCondition(std::errc::no_such_file_or_directory)) return {};
  return removed;
}

status localPlanSide::restoreOver(const std::string& backup, const std::string& target) {
  auto folder = parentOf(backup);
  if (!folder) return fail(std::move(folder.error()));
  return folder->first.replaceWith(folder->second, baseName(target));
}

std::string remotePlanSide::join(const std::string& name) const {
  if (name == "." || name.empty()) return root_;
  return cleanPath(joinPath(root_, name));
}

std::expected<planFolder, problem> localPlanSide::reach(const std::string& folder) {
  auto r = root();
  if (!r) return std::unexpected(explain("Open local folder", r.error()));
  const std::string rel = below(folder);
  auto opened = platform::confinedFolder::openBelow(**r, rel.empty() ? "." : rel);
  if (!opened) {
    // These conditions mean that a link, something other than a folder, or a way out of the root
    // lies on the path; they get the problem that names the folder.
    if (opened.error().wrapsCondition(std::errc::too_many_symbolic_link_levels) ||
        opened.error().wrapsCondition(std::errc::not_a_directory) ||
        opened.error().wrapsCondition(std::errc::cross_device_link))
      return std::unexpected(problems::planFolderLink(folder));
    return std::unexpected(explain("Open destination folder", opened.error()));
  }
  planFolder f;
  // Shared ownership keeps the descriptor open as long as any copy of the planFolder lives. The
  // path below is built from its number, which the system may give to another file once it is
  // closed.
  auto held = std::make_shared<platform::confinedFolder>(std::move(*opened));
  // The descriptor's own name in /proc reaches the folder it holds, wherever
  // that folder is now: a part file, its publishing and its removal all stay
  // in the folder that was below the root.
  f.path = "/proc/self/fd/" + std::to_string(held->fd());
  f.held = std::move(held);
  return f;
}

std::optional<problem> localPlanSide::stillThere(const planFolder& f, const std::string& folder) {
  auto again = reach(folder);
  if (!again) return std::move(again.error());
  struct stat was {};
  struct stat now {};
  // The handle is tested before it is used, and an fstat that fails counts as a changed folder,
  // never as an unchanged one.
  if (!f.held || ::fstat(f.held->fd(), &was) != 0 || ::fstat(again->held->fd(), &now) != 0 ||
      !platform::sameFile(was, now))
    return problems::planFolderLink(folder);
  return std::nullopt;
}

std::string remotePlanSide::dir(const std::string& path) const { return parentPath(path); }

std::expected<planFolder, problem> remotePlanSide::reach(const std::string& folder) {
  std::vector<std::string> levels;
  // For root "/srv/www" and folder "/srv/www/a/b" this collects "/srv/www/a/b" and "/srv/www/a",
  // then stops; the root itself is not looked at. Reversing puts the outermost first, so the
  // problem names the highest bad level.
  for (std::string at = folder; at.size() > root_.size() && at != root_; at = parentPath(at))
    levels.push_back(at);
  std::reverse(levels.begin(), levels.end());
  // One round for every level, each answered by its own look below.
  if (levels.size() > 1) (void)lookAhead(levels);
  for (const std::string& level : levels) {
    auto look = lstat(level);
    if (!look) {
      // Looks at deeper levels may still be waiting; left there, they would answer a later lstat
      // with an old state.
      forgetLooks();
      return std::unexpected(explain("Check destination folder", look.error()));
    }
    if (!look->exists || look->stat.kind != itemKind::folder) {
      forgetLooks();
      return std::unexpected(problems::planFolderLink(level));
    }
  }
  return planFolder{nullptr, folder};
}

result<planLook> planLookOf(const result<sftp::attributes>& a) {
  if (!a) {
    if (sftp::isNoSuchFile(a.error())) return planLook{};
    return fail(a.error());
  }
  planLook look;
  look.exists = true;
  look.stat.kind = a->kind();
  look.stat.size = a->size;
  look.stat.sizeKnown = a->sizeKnown;
  look.stat.modified = a->modified;
  look.stat.mode = a->mode & 0777;
  return look;
}

result<planLook> remotePlanSide::lstat(const std::string& path) {
  if (auto seen = ahead_.find(path); seen != ahead_.end()) {
    // Moved out before the erase destroys it. The look is used up by this, so the next lstat of
    // the path asks the server.
    result<planLook> look = std::move(seen->second);
    ahead_.erase(seen);
    return look;
  }
  return planLookOf(w_.stat(path));
}

status remotePlanSide::lookAhead(const std::vector<std::string>& paths) {
  using sftp::fields;
  // Rounds of requests written at once: one request per write would cost
  // every look its own trip through ssh and the server. A round's answers are
  // small, so a round never waits on a full channel.
  constexpr std::size_t roundSize = 512;
  std::vector<sftp::sftpRequest> requests;
  // 1200 paths go out as rounds of 512, 512 and 176. A stop is noticed between rounds, and looks
  // already stored stay until they are taken or forgotten.
  for (std::size_t start = 0; start < paths.size(); start += roundSize) {
    if (auto stop = w_.ctx().done()) return fail(*stop);
    const std::size_t end = std::min(paths.size(), start + roundSize);
    requests.clear();
    for (std::size_t i = start; i < end; ++i)
      requests.push_back({sftp::LSTAT, sftp::ATTRS, [&paths, i](fields& f) { f.str(paths[i]); }});
    std::optional<error> overall;
    auto replies = sftp::exchange(w_, requests, overall);
    // An overall error ends the call, while an error on one reply is stored as that path's look
    // and comes out of its own lstat.
    if (overall) return fail(*overall);
    for (std::size_t i = start; i < end; ++i) {
      auto& r = replies[i - start];
      ahead_.insert_or_assign(paths[i], r.err ? planLookOf(fail(*r.err)) : planLookOf(r.body->attrs()));
    }
  }
  return {};
}

std::expected<std::string, problem> remotePlanSide::hash(const context& ctx, const std::string& name,
                                                         const planStat& stat) {
  auto digest = hashSFTPContent(ctx, w_, hashedEntry(name, join(name), stat), root_, bandwidth_, tick_);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::move(*digest);
}

std::optional<problem> remotePlanSide::mkdir(const std::string& path) {
  return mkdirSFTPTree(w_, path, false);
}

status remotePlanSide::remove(const std::string& path) { return w_.remove(path); }
status remotePlanSide::removeFolder(const std::string& path) { return w_.rmdir(path); }
// SFTP's own RENAME refuses an existing new name.
status remotePlanSide::rename(const std::string& from, const std::string& to) { return w_.rename(from, to); }
status remotePlanSide::restore(const std::string& backup, const std::string& target) {
  return w_.rename(backup, target);
}

status remotePlanSide::restoreOver(const std::string& backup, const std::string& target) {
  if (w_.atomicRename) return w_.replace(backup, target);
  // A plain rename refuses a taken name, so the target has to go first. One that is already
  // missing is fine; any other failure returns before the backup is touched.
  if (auto removed = w_.remove(target); !removed && !sftp::isNoSuchFile(removed.error())) return removed;
  return w_.rename(backup, target);
}

}  // namespace tarvolin
