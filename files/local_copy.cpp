/*
 * Copies files and folder trees from one local folder into another in two passes. The first walks
 * all the requested items into plans and adds up their sizes, so limits, changed items and a copy
 * into itself are refused before anything is written. The second takes the plans in turn, looks
 * for a free name and writes: a file through a temporary name, a folder in place and removed again
 * if it fails. runCopyJob surrounds such work with a time limit, a registration that allows
 * cancelling and a watcher for stalls, and then turns the way it ended into the reported problem.
 */
#include "files/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "core/text.h"
#include "files/entry_checks.h"
#include "files/problems.h"
#include "platform/confined.h"

namespace tarvolin {
namespace {

using platform::confinedFolder;

constexpr std::string_view copyStage = "Copy items";
// Counts the unchanged name too, so the numbers run from 0 to 999.
constexpr int maxCopyNames = 1000;
constexpr std::size_t fallbackBuffer = 1u << 20;

// One planned item.
struct copyItem {
  // For docs/a/b.txt in a copy of docs, rel is "docs/a/b.txt" and sub is "a/b.txt". The split lets
  // the source be read by rel while the target is built from another top name, such as "docs
  // copy/a/b.txt".
  std::string rel;  // below the source folder
  std::string sub;  // below the top item; empty for the top item
  // As found while planning; the copy compares the opened file with it and takes permissions and
  // modification time from it.
  struct stat info {};
};
using copyPlan = std::vector<copyItem>;

// Totals over all requested items, so the limits hold for the whole request and not for each item.
struct walkState {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::int64_t skipped = 0;
};

// An empty first part adds no slash, which keeps the result relative.
std::string joined(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

problem fromError(const error& e) { return explain(std::string(copyStage), e); }

// The real path of `path`, links followed; none when it cannot be resolved.
std::optional<std::string> realPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The slash test keeps "/a/bc" out of "/a/b". The root needs its own line because it already ends
// in the slash that is looked for after the folder's name.
bool inside(const std::string& folder, const std::string& path) {
  if (path == folder) return true;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The names in the folder `fd` (not "." and ".."), in byte order.
result<std::vector<std::string>> readNames(int fd, const std::string& what) {
  auto names = readFolderNames(fd, what);
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// Serves one request: the totals and the result grow during run and are never reset. The
// references it holds must outlive it.
class copier {
 public:
  copier(const copyEnv& env, const context& ctx, transferProgress& progress, const copyRequestFields& req)
      : env_(env), ctx_(ctx), progress_(progress), req_(req) {}

  copyAnswer run();

 private:
  std::optional<problem> walkTop(const std::string& name, copyPlan& plan);
  std::optional<problem> walkFolder(int fd, const std::string& rel, const std::string& sub, copyPlan& plan);
  std::optional<problem> add(copyItem item, copyPlan& plan);
  std::optional<problem> copyTop(const copyPlan& plan, std::string& given);
  // `taken`: the name was taken between the look and the write.
  std::optional<problem> copyTopFile(const copyItem& item, const std::string& name, bool& taken);
  std::optional<problem> copyFolder(const copyPlan& plan, const std::string& name, bool& taken);
  std::optional<problem> copyFile(const copyItem& item, const std::string& to);
  std::optional<problem> copyData(int from, int to, const std::string& target, std::uint64_t size);
  std::optional<problem> setTimes(int fd, const struct stat& planned);
  void removeTree(const std::string& name);
  void removeBelow(int fd, int depth);

  const copyEnv& env_;
  const context& ctx_;
  transferProgress& progress_;
  const copyRequestFields& req_;
  // Source reads and target writes go through these two handles, opened once in run.
  confinedFolder source_, target_;
  // The destination with its links resolved, for the test against copying a folder into itself.
  std::string targetReal_;
  walkState walk_;
  copyResult result_;
};

// Exactly the allowed number of entries or bytes still passes; the first one above it is refused.
// Folders count as entries but add no bytes.
std::optional<problem> copier::add(copyItem item, copyPlan& plan) {
  if (S_ISREG(item.info.st_mode)) walk_.bytes += static_cast<std::uint64_t>(item.info.st_size);
  plan.push_back(std::move(item));
  ++walk_.items;
  if (walk_.items > env_.lim.maxEntries || walk_.bytes > env_.lim.maxBytes)
    return problems::copyTooLarge(env_.lim.maxEntries, env_.lim.maxBytes);
  return std::nullopt;
}

// Leaves the plan empty for a link or special file, which run then drops; otherwise the top item
// is the plan's first entry.
std::optional<problem> copier::walkTop(const std::string& name, copyPlan& plan) {
  if (auto done = ctx_.done()) return fromError(*done);
  // Planning moves no bytes, so this is the sign of activity during a long walk.
  progress_.touch();
  auto st = source_.lookup(name);
  if (!st) return fromError(st.error());
  if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode)) {
    ++walk_.skipped;
    return std::nullopt;
  }
  if (auto refused = add(copyItem{name, "", *st}, plan)) return refused;
  if (!S_ISDIR(st->st_mode)) return std::nullopt;
  // Both paths are resolved, so a link cannot hide the overlap. Copying /a/docs into /a/docs/old
  // is refused, while copying it into /a is not.
  if (auto real = realPath(joined(source_.path(), name)); real && inside(*real, targetReal_))
    return problems::intoItself(std::string(copyStage), false);
  auto folder = confinedFolder::openBelow(source_, name);
  if (!folder) return fromError(folder.error());
  struct stat now {};
  // The name may have been given to another folder between the lookup and the open; the handle
  // must be the folder that was planned.
  if (::fstat(folder->fd(), &now) != 0 || !platform::sameFile(now, *st))
    return problems::entryChanged(std::string(copyStage));
  return walkFolder(folder->fd(), name, "", plan);
}

// Adds a folder before its contents, an order copyFolder relies on. A descriptor stays open for
// each level of the recursion.
std::optional<problem> copier::walkFolder(int fd, const std::string& rel, const std::string& sub,
                                          copyPlan& plan) {
  auto names = readNames(fd, rel);
  if (!names) return fromError(names.error());
  for (const std::string& child : *names) {
    if (auto done = ctx_.done()) return fromError(*done);
    progress_.touch();
    // A name that is not valid UTF-8 is left out, not treated as a failure; a folder with such a
    // name counts as one skipped item, whatever it holds.
    if (!validUTF8(child)) {
      ++walk_.skipped;
      continue;
    }
    struct stat st {};
    // Looks at a link itself instead of its target, so the next test skips it.
    if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return problems::entryChanged(std::string(copyStage));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      ++walk_.skipped;
      continue;
    }
    const std::string childRel = rel + "/" + child, childSub = joined(sub, child);
    if (auto refused = add(copyItem{childRel, childSub, st}, plan)) return refused;
    if (!S_ISDIR(st.st_mode)) continue;
    // A link put here since the look above makes the open fail; the comparison below catches
    // another folder put in its place.
    auto below = openFileAt(fd, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!below) return problems::entryChanged(std::string(copyStage));
    struct stat now {};
    if (::fstat(below->get(), &now) != 0 || !platform::sameFile(now, st))
      return problems::entryChanged(std::string(copyStage));
    if (auto refused = walkFolder(below->get(), childRel, childSub, plan)) return refused;
  }
  return std::nullopt;
}

// Runs after the contents are written. The mask leaves out the set-user, set-group and sticky
// bits.
std::optional<problem> copier::setTimes(int fd, const struct stat& planned) {
  if (::fchmod(fd, planned.st_mode & 0777) != 0) return fromError(systemError(errno, "set permissions"));
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time becomes the present; only the modification time is taken from the source.
  times[0].tv_nsec = UTIME_NOW;
  times[1] = planned.st_mtim;
  if (::futimens(fd, times) != 0) return fromError(systemError(errno, "set times"));
  return std::nullopt;
}

// Succeeds only if exactly size bytes were there. For a size of 10 it asks for 11: an unchanged
// file gives 10 and then the end, a grown one gives the eleventh byte, and a shortened one ends
// early.
std::optional<problem> copier::copyData(int from, int to, const std::string& target, std::uint64_t size) {
  // At most one byte more than planned: enough to notice a file that grew.
  std::uint64_t left = size + 1, copied = 0;
  // Set once the kernel's direct copy turns out not to work for this pair of files; the rest then
  // goes through the buffer.
  bool plain = false;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    if (auto done = ctx_.done()) return fromError(*done);
    // Pieces are limited so that a stop is noticed and progress is reported between them.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, env_.lim.chunkBytes));
    ssize_t n = -1;
    if (!plain) {
      n = ::copy_file_range(from, nullptr, to, nullptr, want, 0);
      // The fallback is taken only before the first byte. The same errors later on are real
      // failures, and the same round goes on to read.
      if (n < 0 && copied == 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)) {
        plain = true;
      }
    }
    if (plain) {
      // Allocated only for files that need the fallback.
      if (!buffer) buffer = std::make_unique<char[]>(fallbackBuffer);
      n = ::read(from, buffer.get(), std::min(want, fallbackBuffer));
      if (n > 0) {
        auto wrote = writeAllTo(to, std::string_view(buffer.get(), static_cast<std::size_t>(n)), target);
        if (!wrote) return fromError(wrote.error());
      }
    }
    if (n < 0) {
      // An interrupted call moved nothing, so it is repeated after another look at the context.
      if (errno == EINTR) continue;
      return fromError(systemError(errno, "copy to " + target));
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
    progress_.add(static_cast<std::uint64_t>(n));
    if (env_.hooks.afterPiece) env_.hooks.afterPiece(target, copied);
    if (left == 0) break;
  }
  // Catches a file that became shorter as well as one that grew.
  if (copied != size)
    return problems::sourceChanged(std::string(copyStage), situations::sourceChanged::copy,
                                   "The local file changed",
                                   "Wait for the file to finish saving, then try again.");
  return std::nullopt;
}

// May leave a partial file behind when it fails; both callers remove it.
std::optional<problem> copier::copyFile(const copyItem& item, const std::string& to) {
  auto from = source_.openFile(item.rel, O_RDONLY);
  if (!from) return fromError(from.error());
  struct stat st {};
  if (::fstat(from->get(), &st) != 0) return fromError(systemError(errno, "look at " + item.rel));
  // The name must still lead to the file that was planned, not to one that has replaced it.
  if (!S_ISREG(st.st_mode) || !platform::sameFile(st, item.info))
    return problems::entryChanged(std::string(copyStage));
  // O_EXCL refuses a name that exists, even as a link. Until the data is complete only the owner
  // can read the file.
  auto out = target_.openFile(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!out) return fromError(out.error());
  // The size comes from the open file, so a change made after planning but before this point is
  // accepted; a different size during the copy is not.
  auto issue = copyData(from->get(), out->get(), to, static_cast<std::uint64_t>(st.st_size));
  // Has to follow the data, since each write would set a new modification time.
  if (!issue) issue = setTimes(out->get(), item.info);
  // Closed whatever happened before, because some write errors appear only here. An earlier
  // problem takes precedence over this one.
  auto closed = out->close(to);
  if (issue) return issue;
  // A stop that arrives after the last byte still fails the copy, so the caller removes the file
  // instead of publishing it.
  if (auto done = ctx_.done()) return fromError(*done);
  if (!closed) return fromError(closed.error());
  return std::nullopt;
}

// The final name appears only once the file is complete, so a stop or failure leaves nothing under
// it.
std::optional<problem> copier::copyTopFile(const copyItem& item, const std::string& name, bool& taken) {
  auto random = randomHex(8);
  if (!random) return fromError(random.error());
  const std::string temporary = ".tarvolin-" + *random + ".part";
  if (auto issue = copyFile(item, temporary)) {
    (void)target_.remove(temporary, false);
    return issue;
  }
  // The no-replace move publishes in one step and leaves no second name; a
  // file system without it gets a hard link instead.
  auto published = platform::moveNoReplace(target_, temporary, target_, name);
  // Creating a hard link also fails when the name exists, so this way replaces nothing either. The
  // temporary name goes in both cases: after success the data has its final name, after failure it
  // is not wanted.
  if (!published && published.error().wrapsCondition(std::errc::not_supported)) {
    published = target_.linkTo(temporary, target_, name);
    (void)target_.remove(temporary, false);
  } else if (!published) {
    (void)target_.remove(temporary, false);
  }
  if (published) return std::nullopt;
  // Holds the outcome of the move or of the link, whichever ran last. A taken name is not a
  // problem here: the caller goes on to the next candidate and copies the data again.
  if (published.error().wrapsCondition(std::errc::file_exists)) {
    taken = true;
    return std::nullopt;
  }
  return fromError(published.error());
}

// Carries on past failures, since it cleans up after a problem that is already being reported. The
// depth limit bounds the recursion.
void copier::removeBelow(int fd, int depth) {
  if (depth > 4096) return;
  auto names = readNames(fd, "copy");
  if (!names) return;
  for (const std::string& child : *names) {
    struct stat st {};
    if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a link planted in place of a folder is removed as itself.
      auto below = openFileAt(fd, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      // The contents go first, because only an empty folder can be removed.
      if (below) removeBelow(below->get(), depth + 1);
      ::unlinkat(fd, child.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, child.c_str(), 0);
    }
  }
}

void copier::removeTree(const std::string& name) {
  auto folder = confinedFolder::openBelow(target_, name);
  if (folder) removeBelow(folder->fd(), 0);
  (void)target_.remove(name, true);
}

// Builds the tree directly under its final name. The creation of the top folder claims that name,
// so removeTree is used only on a folder made here.
std::optional<problem> copier::copyFolder(const copyPlan& plan, const std::string& name, bool& taken) {
  // Kept to its owner but writable while it is filled; the planned permissions follow at the end.
  auto made = target_.makeFolder(name, 0700);
  if (!made) {
    if (made.error().wrapsCondition(std::errc::file_exists)) {
      taken = true;
      return std::nullopt;
    }
    return fromError(made.error());
  }
  // Starts at one for the top folder. The counts reach the result only after success, so a removed
  // tree adds nothing.
  std::int64_t files = 0, folders = 1;
  std::uint64_t bytes = 0;
  auto issue = [&]() -> std::optional<problem> {
    // Entry 0 is the top folder made above. Parents come before their contents in the plan, so the
    // folder for each item exists by now.
    for (std::size_t k = 1; k < plan.size(); ++k) {
      if (auto done = ctx_.done()) return fromError(*done);
      const copyItem& item = plan[k];
      const std::string to = name + "/" + item.sub;
      if (S_ISDIR(item.info.st_mode)) {
        auto sub = target_.makeFolder(to, 0700);
        if (!sub) return fromError(sub.error());
        progress_.touch();
        ++folders;
      } else {
        if (auto failed = copyFile(item, to)) return failed;
        ++files;
        bytes += static_cast<std::uint64_t>(item.info.st_size);
      }
    }
    // Backwards, so that contents are finished before their folder. Setting a folder's time or a
    // read-only mode earlier would be undone or would block the work inside it. The index is
    // tested before it is lowered, so three entries give 2, 1, 0 without wrapping.
    for (std::size_t k = plan.size(); k-- > 0;) {
      const copyItem& item = plan[k];
      if (!S_ISDIR(item.info.st_mode)) continue;
      auto fd = target_.openFile(item.sub.empty() ? name : name + "/" + item.sub, O_RDONLY | O_DIRECTORY);
      if (!fd) return fromError(fd.error());
      if (auto failed = setTimes(fd->get(), item.info)) return failed;
    }
    return std::nullopt;
  }();
  if (issue) {
    // Also runs after a stop, so a cancelled folder copy does not stay half filled.
    removeTree(name);
    return issue;
  }
  result_.files += files;
  result_.folders += folders;
  result_.bytes += bytes;
  return std::nullopt;
}

// Needs a plan with at least one entry. The name that was finally used goes to given.
std::optional<problem> copier::copyTop(const copyPlan& plan, std::string& given) {
  const copyItem& top = plan.front();
  const bool folder = S_ISDIR(top.info.st_mode);
  const bool rename = req_.onConflict != conflictChoice::fail;
  for (const std::string& candidate : copyNames(top.rel, !folder, rename, req_.copyNaming, copySide::local)) {
    // This look only saves a useless copy; the name is really claimed by the create or no-replace
    // step, which reports through taken.
    auto there = target_.lookup(candidate);
    if (there) continue;
    // Only a missing entry means a free name; another error says nothing about it and ends the
    // copy.
    if (!there.error().wrapsCondition(std::errc::no_such_file_or_directory)) return fromError(there.error());
    bool taken = false;
    auto issue = folder ? copyFolder(plan, candidate, taken) : copyTopFile(top, candidate, taken);
    if (taken) continue;
    if (issue) return issue;
    // copyFolder has already counted its own items.
    if (!folder) {
      ++result_.files;
      result_.bytes += static_cast<std::uint64_t>(top.info.st_size);
    }
    given = candidate;
    return std::nullopt;
  }
  // With renaming, each candidate was taken or none was valid; without it, the only candidate was
  // the item's own name.
  if (rename) return problems::copyNameUnavailable();
  return problems::destinationExists(std::string(copyStage), situations::destinationExists::anotherFolder,
                                     "Choose another folder. The existing item was kept.");
}

// Stops at the first problem. Items copied before it stay in place and are listed in the answer.
copyAnswer copier::run() {
  copyAnswer a;
  const std::string stageText(copyStage);
  if (!validLocalFolderPath(req_.path)) {
    a.error = problems::invalidPath(stageText, situations::invalidPath::localFolder,
                                    "Open the local folder first", "Refresh the local folder and try again.");
    return a;
  }
  // Without a destination the copies go beside the originals.
  const std::string destination = req_.destination.empty() ? req_.path : req_.destination;
  if (!validLocalFolderPath(destination)) {
    a.error = problems::invalidDestination(stageText, situations::invalidDestination::localFolder,
                                           "Choose an existing local folder",
                                           "Enter the full path of a folder on this computer.");
    return a;
  }
  std::set<std::string> seen;
  bool namesOK = req_.onConflict != conflictChoice::other && !req_.names.empty() &&
                 req_.names.size() <= env_.lim.maxEntries;
  for (const std::string& n : req_.names) {
    // A name given twice refuses the whole request, as does an invalid one.
    if (!validLocalName(n) || !seen.insert(n).second) namesOK = false;
  }
  if (!namesOK) {
    a.error = problems::copyInvalid();
    return a;
  }
  auto source = confinedFolder::open(req_.path);
  if (!source) {
    a.error = fromError(source.error());
    return a;
  }
  auto target = confinedFolder::open(destination);
  if (!target) {
    a.error = fromError(target.error());
    return a;
  }
  auto real = realPath(destination);
  if (!real) {
    a.error = fromError(systemError(errno, "resolve " + destination));
    return a;
  }
  source_ = std::move(*source);
  target_ = std::move(*target);
  targetReal_ = *real;

  // All items are planned before the first is written, so a refusal of the last one leaves the
  // destination untouched.
  std::vector<copyPlan> plans;
  for (const std::string& n : req_.names) {
    copyPlan plan;
    if (auto refused = walkTop(n, plan)) {
      a.error = std::move(refused);
      return a;
    }
    if (!plan.empty()) plans.push_back(std::move(plan));
  }
  result_.skipped = walk_.skipped;
  // Reached when each requested item was a link or special file.
  if (plans.empty()) {
    a.error = problems::copyNothing();
    return a;
  }
  // The full size is known before the first byte is copied, which gives the progress a fixed
  // total.
  progress_.setTreeTotal(walk_.bytes);
  for (const copyPlan& plan : plans) {
    std::string given;
    auto issue = copyTop(plan, given);
    if (issue) {
      // Covers only the items that were completed; the destination stays empty in such an answer.
      a.copy = result_;
      a.error = std::move(issue);
      return a;
    }
    result_.names.push_back(std::move(given));
  }
  a.copy = result_;
  a.destination = destination;
  return a;
}

}  // namespace

std::string copyName(const std::string& name, bool file, int n, copyLanguage naming) {
  if (n == 0) return name;
  std::string stem = name, ext;
  auto dot = name.rfind('.');
  if (file && dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  if (naming == copyLanguage::danish)
    return n == 1 ? stem + " (kopi)" + ext : stem + " (kopi " + std::to_string(n) + ")" + ext;
  return n == 1 ? stem + " copy" + ext : stem + " copy " + std::to_string(n) + ext;
}

// Names that fail the side's check are left out, so the list can be shorter than the limit or even
// empty. Without renaming, the name is returned unchecked.
std::vector<std::string> copyNames(const std::string& name, bool file, bool rename, copyLanguage naming,
                                   copySide side) {
  if (!rename) return {name};
  const auto fits = side == copySide::local ? validLocalCopyName : validServerCopyName;
  std::vector<std::string> out;
  for (int n = 0; n < maxCopyNames; ++n) {
    std::string candidate = copyName(name, file, n, naming);
    if (fits(candidate)) out.push_back(std::move(candidate));
  }
  return out;
}

copyAnswer copyLocal(const copyEnv& env, const context& ctx, transferProgress& progress,
                     const copyRequestFields& req) {
  return copier(env, ctx, progress, req).run();
}

// Runs the given work on the calling thread, with a second thread watching for stalls. The
// contexts are nested, parent, time limit, work and watcher, so that afterwards each cause of an
// early end can be told apart.
copyAnswer runCopyJob(const copyEnv& env, const context& parent, const std::string& transferId,
                      const std::string& stage, const copyWork& run) {
  copyAnswer a;
  context bounded = parent.child(env.lim.maxDuration);
  context work = bounded.child();
  auto progress = std::make_shared<transferProgress>(transferId, [work] { work.cancel(); });
  // Refused before the guard below exists, so this exit cannot remove the registration of the
  // operation that is already running.
  if (!env.running->add(progress)) {
    work.cancel();
    a.error = problems::busy(situations::busy::operation, "This operation is already running",
                             "Wait for it to finish, then try again.");
    return a;
  }
  // Takes the registration back on each way out, including an exception. It refers to the locals
  // above, so it must be declared after them.
  struct unregister {
    activeTransfers& running;
    std::shared_ptr<transferProgress>& p;
    context& work;
    ~unregister() {
      running.remove(p);
      work.cancel();
    }
  } unregisterOnExit{*env.running, progress, work};

  // A context of its own lets the watcher be ended without cancelling the work.
  context watchScope = work.child();
  std::jthread watcher([&] { progress->watch(watchScope, env.lim.stall); });
  a = run(work, *progress);
  watchScope.cancel();
  // After the join the watcher can no longer change its verdict, which is read below.
  watcher.join();

  if (!a.error || a.error->warning) return a;
  // A cancel or a stall reaches the work only as a stopped context, so the cause is looked up
  // here. A cancel comes first, then a stall, then the time limit; when the parent itself has
  // ended, the work's own problem stays.
  if (progress->cancelled()) {
    a.error = problems::copyCancelled(stage);
  } else if (progress->stalled()) {
    a.error = problems::copyStalled(stage);
  } else if (!parent.done() && bounded.expired()) {
    a.error = problems::copyTimeLimit(stage, env.lim.maxDuration);
  }
  // Applies to each remaining problem, also those that kept their own text. The counts in the
  // answer are left as they are.
  a.error->noRetry = true;
  a.destination.clear();
  return a;
}

copyAnswer copyRequest(const copyEnv& env, const context& parent, const copyRequestFields& req) {
  // The captured references stay valid because runCopyJob returns only after the work has ended.
  return runCopyJob(
      env, parent, req.transferId, std::string(copyStage),
      [&](const context& work, transferProgress& progress) { return copyLocal(env, work, progress, req); });
}

}  // namespace tarvolin
