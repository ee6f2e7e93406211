/*
 * Builds the complete list of what a folder transfer will copy before anything is written, then
 * supplies the steps that make folders and copy files on each side. A recursive walker asks a
 * lister for one folder at a time, checks what comes back and appends accepted entries to a plan
 * that its caller receives only if the whole walk succeeds. Folder makers judge the destination
 * before or together with creating it, and they need parents handed over ahead of children, which
 * the plan's order gives. For a resumed copy, the per-file step looks at the destination first and
 * leaves what it found on the item, where the upload can pick it up instead of looking again.
 */
#include "transfer/folder_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <unordered_set>

#include "core/names.h"
#include "core/paths.h"
#include "core/problem_codes.h"
#include "core/text.h"
#include "ftp/folders.h"
#include "ftp/transfer_parse.h"
#include "net/descriptor.h"
#include "sftp/codec.h"
#include "sftp/pipeline.h"

namespace tarvolin {
namespace {

// Fractions of a second are dropped, so local times compare in the same whole seconds as the
// plan's other times.
std::int64_t seconds(const struct timespec& t) { return t.tv_sec; }

// A name that may travel both ways and be a path element here.
bool copyableName(std::string_view name) { return validFTPName(name) && name.find('/') == std::string::npos; }

// Holds the state of one walk: the plan being filled and the folders already read. Use a fresh one
// per tree, because a second visit to the same folder is refused as a redirect. It keeps
// references to the context, lister and limits, so these must outlive it.
class walker {
 public:
  walker(const context& ctx, const treeLister& lister, transferFilter* filter, const folderLimits& lim)
      : ctx_(ctx), lister_(lister), filter_(filter), lim_(lim) {}

  // Recurses depth first. `relative` is empty only for the source folder itself, which is
  // therefore never an item of the plan. `picked` says that a folder above already matched an
  // include pattern, so that everything below it is taken without matching again.
  std::optional<problem> visit(const std::string& folder, const std::string& relative, std::size_t depth,
                               bool picked) {
    if (auto e = ctx_.done()) return explain("Read source folder", *e);
    // The source folder is depth 0, so with a maximum of 128 a folder at depth 128 is still read
    // and one at 129 ends the walk.
    if (depth > lim_.maxDepth || plan.items.size() >= lim_.maxItems)
      return problems::treeLimit(situations::treeLimit::itemsAndLevels,
                                 "This folder exceeds the transfer limit",
                                 "Choose a smaller folder (up to " + withSeparators(lim_.maxItems) +
                                     " items and " + std::to_string(lim_.maxDepth) + " nested levels).",
                                 {{"items", lim_.maxItems}, {"levels", lim_.maxDepth}});
    auto listed = lister_(folder);
    if (!listed) return std::move(listed.error());
    // The lister must answer for exactly the path asked, and no path may come twice. Without this,
    // a source that resolves a folder to some other place could lead the walk out of the tree or
    // round in a loop.
    if (listed->path != folder || !visited_.insert(listed->path).second) return problems::treeRedirect();
    plan.skipped += listed->skipped;
    // Include patterns matter only while no enclosing folder has matched. With no filter or an
    // empty include list, every entry the exclusions leave is taken.
    const bool choosing = !picked && filter_ != nullptr && !filter_->include.empty();
    std::unordered_set<std::string> names;
    if (!listed->entries) return std::nullopt;
    for (entry& e : *listed->entries) {
      // Each name later becomes part of a destination path, so one with a slash, a repeated one,
      // or one whose path is not exactly folder plus name stops the whole plan rather than being
      // left out.
      if (!copyableName(e.name) || baseName(e.name) != e.name || names.contains(e.name) ||
          e.path != joinPath(folder, e.name))
        return problems::treeInvalidName(folder);
      names.insert(e.name);
      std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
      const bool isFolder = e.kind == itemKind::folder;
      // Exclusions come before the kind check, so a link or special file that the filter skips
      // does not stop the copy.
      if (filter_ != nullptr && filter_->skip(rel, isFolder)) continue;
      if (e.kind != itemKind::file && !isFolder)
        return problems::treeSpecialFile(
            situations::treeSpecialFile::special, "This folder contains a link or special file",
            "Copy regular files and folders only. Review: " + e.path, {{"path", e.path}});
      if (plan.items.size() >= lim_.maxItems)
        return problems::treeLimit(
            situations::treeLimit::items, "This folder exceeds the transfer limit",
            "Choose a smaller folder with fewer than " + withSeparators(lim_.maxItems) + " items.",
            {{"items", lim_.maxItems}});
      if (!isFolder && choosing && !matchFilterPatterns(filter_->include, e.name, false)) {
        filter_->exclude(rel, false);
        continue;
      }
      treeItem item;
      item.relative = rel;
      item.source = e.path;
      item.kind = e.kind;
      item.size = e.size;
      item.sizeKnown = e.sizeKnown;
      item.modified = e.modified;
      // The folder goes in before its contents are known, to keep parents ahead of children. It is
      // taken out again below if nothing under it was chosen.
      plan.items.push_back(std::move(item));
      if (!isFolder) {
        // Compares against the room left, since adding first would wrap round and hide the
        // overflow.
        if (e.size > std::numeric_limits<std::uint64_t>::max() - plan.bytes)
          return problems::treeLimit(situations::treeLimit::size, "The folder size is too large",
                                     "Choose a smaller folder.");
        plan.bytes += e.size;
        continue;
      }
      // If a pattern matches folder `src`, then `src/a/b.txt` is taken although neither `a` nor
      // `b.txt` matches anything.
      const bool inside = picked || (choosing && matchFilterPatterns(filter_->include, e.name, true));
      const std::size_t at = plan.items.size();
      const std::int64_t excludedBefore = filter_ != nullptr ? filter_->excluded.count : 0;
      if (auto p = visit(e.path, rel, depth + 1, inside)) return p;
      // An unchanged size means the folder itself is still the last item, so `pop_back` removes
      // exactly it. The folder is reported as excluded only when nothing below it was: one holding
      // a single unmatched file has that file reported already, while an empty one would otherwise
      // vanish without a trace.
      if (choosing && !inside && plan.items.size() == at) {
        plan.items.pop_back();
        if (filter_->excluded.count == excludedBefore) filter_->exclude(rel, true);
      }
    }
    return std::nullopt;
  }

  treePlan plan;

 private:
  static std::string withSeparators(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      // A comma goes wherever the digits still to come are a multiple of three: 100000 has six
      // digits, so it falls before index 3 and gives 100,000.
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  }

  const context& ctx_;
  const treeLister& lister_;
  transferFilter* filter_;
  const folderLimits& lim_;
  std::set<std::string> visited_;
};

problem notRegularFolder() {
  return problems::treeSpecialFile(situations::treeSpecialFile::linkedFolder, "Select a regular folder",
                                   "Folder links are not followed.");
}

destinationFile fromAttributes(const sftp::attributes& a) {
  destinationFile d;
  d.kind = a.kind();
  d.size = a.size;
  d.sizeKnown = a.sizeKnown;
  d.modified = a.modified;
  d.mode = a.mode;
  return d;
}

}  // namespace

treeLister touchingLister(treeLister inner, transferProgress* progress) {
  // Activity is counted after the inner lister returns, for a failed listing as well. The returned
  // lister keeps the progress pointer, which must stay valid as long as the lister is used.
  return [inner = std::move(inner), progress](const std::string& folder) {
    auto l = inner(folder);
    if (progress != nullptr) progress->touch();
    return l;
  };
}

// Three answers must stay distinct: no value means nobody looked, an error inside the value means
// the look found nothing, and attributes describe what is there.
std::optional<checkedDestination> treeItem::checkedTarget() const {
  if (!checked) return std::nullopt;
  if (!existing)
    return ::tarvolin::checkedDestination(std::unexpected(sftp::protocolError(sftp::statusNoSuchFile)));
  sftp::attributes a;
  a.size = existing->size;
  a.sizeKnown = existing->sizeKnown;
  a.mode = existing->mode;
  a.modeKnown = true;
  a.modified = existing->modified;
  return ::tarvolin::checkedDestination(a);
}

treeResult<treePlan> planTreeFiltered(const context& ctx, const std::string& folder, const treeLister& lister,
                                      transferFilter* filter, const folderLimits& lim) {
  walker w(ctx, lister, filter, lim);
  // On a problem the partly filled plan is dropped with the walker, so a caller never sees half a
  // tree.
  if (auto p = w.visit(folder, "", 0, false)) return std::unexpected(std::move(*p));
  return std::move(w.plan);
}

treeResult<listing> readLocalTree(const std::string& folder) {
  struct stat self {};
  if (::lstat(folder.c_str(), &self) != 0)
    return std::unexpected(explain("Read source folder", systemError(errno, "look at " + folder)));
  if (!S_ISDIR(self.st_mode)) return std::unexpected(notRegularFolder());
  // The path could be replaced by a link after the `lstat`, so the open itself also refuses links
  // and anything that is not a folder.
  auto fd = openFile(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return std::unexpected(explain("Read source folder", fd.error()));
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr)
    return std::unexpected(explain("Read source folder", systemError(errno, "read " + folder)));
  (void)fd->release();  // the folder stream owns it now
  std::vector<std::string> names;
  // `readdir` returns null both at the end and on an error, and only `errno` tells them apart. It
  // is cleared before each call because the work in the loop may set it.
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view n = d->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  // Saved at once, since `closedir` may overwrite `errno`.
  const int readErr = errno;
  if (readErr != 0) {
    ::closedir(dir);
    return std::unexpected(explain("Read source folder", systemError(readErr, "read " + folder)));
  }
  std::sort(names.begin(), names.end());
  listing out;
  out.path = folder;
  out.entries.emplace();
  out.entries->reserve(names.size());
  for (auto& n : names) {
    struct stat st {};
    // Looks up the name relative to the open folder, so renaming the folder meanwhile cannot point
    // the look elsewhere. An entry that disappears between the reading and this look fails the
    // listing instead of being dropped silently.
    if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      ::closedir(dir);
      return std::unexpected(explain("Read source item", systemError(err, "look at " + joinPath(folder, n))));
    }
    entry e;
    // The path must be built before the next statement moves `n` away.
    e.path = joinPath(folder, n);
    e.name = std::move(n);
    e.kind = kindOfMode(st.st_mode);
    e.isSymlink = S_ISLNK(st.st_mode);
    // Only regular files have a size worth counting; other kinds carry 0 and so add nothing to the
    // byte total.
    e.sizeKnown = S_ISREG(st.st_mode);
    e.size = e.sizeKnown ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.modified = seconds(st.st_mtim);
    out.entries->push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

treeLister sftpFolderReader(sftp::wire& w) {
  return [&w](const std::string& folder) -> treeResult<listing> {
    // The look rides in the listing's first round trip; it still decides first.
    result<sftp::attributes> a = std::unexpected(makeError(errorKind::other, "not looked at"));
    auto l = w.list(folder, false, &a);
    if (!a) return std::unexpected(explain("Read source folder", a.error()));
    if (a->kind() != itemKind::folder) return std::unexpected(notRegularFolder());
    if (!l) return std::unexpected(explain("Read source folder", l.error()));
    return std::move(*l);
  };
}

treeLister ftpFolderReader(const context& ctx, ftpClient& c) {
  return [&ctx, &c](const std::string& folder) -> treeResult<listing> { return list(ctx, c, folder); };
}

// Makes one level only, so the parent must exist. Because `lstat` does not follow links, a link to
// a folder counts as something in the way even when merging.
std::optional<problem> mkdirLocalTree(const std::string& target, bool merge) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return explain("Check destination folder", systemError(errno, "look at " + target));
    if (::mkdir(target.c_str(), 0777) != 0)
      return explain("Create destination folder", systemError(errno, "create " + target));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return problems::destinationExists();
  if (merge) return std::nullopt;
  return problems::folderExists();
}

treeResult<bool> sftpTreeTargetAbsent(sftp::wire& w, const std::string& target, bool merge) {
  return treeTargetAbsent(w.stat(target), merge);
}

// True tells the caller to create the folder, false to use the one there. Only a "no such file"
// answer counts as free; any other failed look is a problem, as it proves nothing about the
// target.
treeResult<bool> treeTargetAbsent(const result<sftp::attributes>& a, bool merge) {
  if (!a) {
    if (!sftp::isNoSuchFile(a.error()))
      return std::unexpected(explain("Check destination folder", a.error()));
    return true;
  }
  if (a->kind() != itemKind::folder) return std::unexpected(problems::destinationExists());
  if (merge) return false;
  return std::unexpected(problems::folderExists());
}

// The server answers in order, so a parent exists before its child is made.
// Each look is judged as treeTargetAbsent judges it; folders behind the first
// failure in the same round trip may exist then, inside a copy that says it
// is incomplete.
std::optional<problem> mkdirSFTPFolders(sftp::wire& w, const context& ctx,
                                        const std::vector<std::string>& targets, bool merge,
                                        std::size_t atOnce) {
  // A step of 0 would never move the loop forward.
  atOnce = std::max<std::size_t>(atOnce, 1);
  // With 150 targets and 64 at once, the rounds hold 64, 64 and 22 folders, each folder costing
  // two requests. A stop is noticed between rounds, not within one.
  for (std::size_t at = 0; at < targets.size(); at += atOnce) {
    if (auto e = ctx.done()) return explain("Transfer folder", *e);
    const std::size_t n = std::min(atOnce, targets.size() - at);
    std::vector<sftp::sftpRequest> requests;
    for (std::size_t i = at; i < at + n; ++i) {
      const std::string& t = targets[i];
      // The look must precede its MKDIR, or it would find the folder just made. Each pair sits at
      // positions 2i and 2i+1, which the reading of the replies relies on. The lambdas refer to
      // strings inside `targets`, which outlives the exchange.
      requests.push_back({sftp::LSTAT, sftp::ATTRS, [&t](sftp::fields& b) { b.str(t); }});
      requests.push_back({sftp::MKDIR, sftp::STATUS, [&t](sftp::fields& b) { b.str(t).u32(0); }});
    }
    std::optional<error> overall;
    auto replies = sftp::exchange(w, requests, overall);
    for (std::size_t i = 0; i < n; ++i) {
      auto& seen = replies[2 * i];
      const auto& made = replies[2 * i + 1];
      const result<sftp::attributes> look = seen.err ? result<sftp::attributes>(std::unexpected(*seen.err))
                                                     : result<sftp::attributes>(seen.body->attrs());
      auto absent = treeTargetAbsent(look, merge);
      if (!absent) return std::move(absent.error());
      // A failed MKDIR matters only where the look found nothing. When merging into an existing
      // folder that failure is expected and ignored.
      if (*absent && made.err) return explain("Create destination folder", *made.err);
    }
  }
  return std::nullopt;
}

// The look and the MKDIR in one round trip: a MKDIR where something already
// is fails and changes nothing, so it is sent before the look is judged.
std::optional<problem> mkdirSFTPTree(sftp::wire& w, const std::string& target, bool merge) {
  return mkdirSFTPFolders(w, w.ctx(), {target}, merge, 1);
}

std::optional<problem> mkdirFTPTree(const context& ctx, ftpClient& c, const std::string& target) {
  auto r = c.command(ctx, "MKD " + target);
  // No reply arrived here, so 0 stands in place of a reply code and the error carries the reason.
  if (!r) return ftpProblem("Create destination folder", 0, r.error());
  if (r->first != 257) return ftpProblem("Create destination folder", r->first, std::nullopt);
  return std::nullopt;
}

bool partName(std::string_view name) {
  constexpr std::string_view prefix = ".tarvolin-", suffix = ".part";
  // Requires at least one character between prefix and suffix, which also keeps the length
  // computed for `middle` from going below zero. `.tarvolin-.part` is refused, `.tarvolin-7.part`
  // goes on to the digit check.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  auto all = [&](auto pred) { return std::all_of(middle.begin(), middle.end(), pred); };
  // Length decides which alphabet applies, so 48 decimal digits pass as hex, while 21 to 47 digits
  // match neither form.
  if (middle.size() == 48)
    return all([](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return middle.size() <= 20 && all([](char c) { return c >= '0' && c <= '9'; });
}

treeResume localResume() {
  treeResume r;
  // A link is reported as itself, not as its target, so it can never count as a file already
  // copied.
  r.existing = [](const std::string& path) -> treeResult<std::optional<destinationFile>> {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return std::unexpected(explain("Check local destination", systemError(errno, "look at " + path)));
    }
    destinationFile d;
    d.kind = kindOfMode(st.st_mode);
    d.sizeKnown = S_ISREG(st.st_mode);
    d.size = d.sizeKnown ? static_cast<std::uint64_t>(st.st_size) : 0;
    d.modified = seconds(st.st_mtim);
    return d;
  };
  r.cleanup = [](const std::string& folder) -> std::optional<problem> {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return explain("Clean up destination folder", systemError(errno, "read " + folder));
    // Names are collected first and removed afterwards, because what `readdir` returns while
    // entries are being removed is not defined.
    std::vector<std::string> parts;
    while (struct dirent* d = ::readdir(dir)) {
      if (!partName(d->d_name)) continue;
      struct stat st {};
      // A folder or link that merely bears a part name is left alone.
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        parts.emplace_back(d->d_name);
    }
    for (const auto& n : parts) {
      // A part file that is already gone is the wanted result, so ENOENT is no failure.
      if (::unlinkat(::dirfd(dir), n.c_str(), 0) != 0 && errno != ENOENT) {
        int err = errno;
        ::closedir(dir);
        return explain("Clean up destination folder", systemError(err, "remove " + joinPath(folder, n)));
      }
    }
    ::closedir(dir);
    return std::nullopt;
  };
  return r;
}

// Follows the same rules as the local helpers, over the session. Both functions keep a reference
// to `w`, which must outlive them.
treeResume sftpResume(sftp::wire& w) {
  treeResume r;
  r.existing = [&w](const std::string& path) -> treeResult<std::optional<destinationFile>> {
    auto a = w.stat(path);
    if (!a) {
      if (sftp::isNoSuchFile(a.error())) return std::nullopt;
      return std::unexpected(explain("Check server destination", a.error()));
    }
    return fromAttributes(*a);
  };
  r.cleanup = [&w](const std::string& folder) -> std::optional<problem> {
    auto l = w.list(folder);
    if (!l) return explain("Clean up destination folder", l.error());
    for (const auto& e : *l->entries) {
      if (e.kind != itemKind::file || !partName(e.name)) continue;
      // Someone else may have removed the file since the listing; that counts as done.
      if (auto gone = w.remove(e.path); !gone && !sftp::isNoSuchFile(gone.error()))
        return explain("Clean up destination folder", gone.error());
    }
    return std::nullopt;
  };
  return r;
}

treeResult<bool> copyTreeFile(treeItem& item, const std::string& target, const std::string& targetFolder,
                              transferProgress* progress, const treeCopy& copy, const treeResume* resume) {
  if (resume != nullptr) {
    auto found = resume->existing(target);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& d = *found;
    // Both sizes must be known and equal, and the destination's time must be real and no older.
    // For a source of 1000 bytes modified at 500, a destination of 1000 bytes at 500 is present,
    // one at 499 is copied again, and one with time 0 is copied because its age is unknown.
    if (d && d->kind == itemKind::file && item.kind == itemKind::file && d->sizeKnown && item.sizeKnown &&
        d->size == item.size && d->modified > 0 && d->modified >= item.modified) {
      // Bytes already there still count, so that progress can reach the plan's total. The amount
      // is capped at the largest signed 64-bit value.
      if (progress != nullptr)
        progress->add(std::min<std::uint64_t>(item.size, std::numeric_limits<std::int64_t>::max()));
      return true;
    }
    // Must be set before `copy` runs, as `checkedTarget` reads both fields. Without a resume they
    // stay untouched and the copy has to look for itself.
    item.checked = true;
    item.existing = *found;
  }
  if (auto p = copy(item, targetFolder)) {
    treeFileProblem(item, *p);
    return std::unexpected(std::move(*p));
  }
  return false;
}

void treeFileProblem(const treeItem& item, problem& p) {
  // Only an existing destination is reworded, since that general problem does not say which of
  // many files is meant. The stage is carried over and every other problem passes unchanged.
  if (p.code == codes::destinationExists) p = problems::treeFileExists(std::move(p.stage), item.relative);
}

}  // namespace tarvolin
