/*
 * Finds items by name in a folder tree on this computer or on a server. checkSearch validates a
 * request and returns a matcher; searchLocal, searchSFTP and ftpSearch each supply a function that
 * lists one folder, and searchTree walks depth first with the two. Reaching a limit or being
 * stopped still yields the matches found so far, marked as truncated with a reason, while a root
 * that cannot be listed fails the search. searchRegistry holds the running searches by id, so that
 * another request can cancel one or read its progress.
 */
#include "files/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "files/problems.h"
#include "ftp/folders.h"
#include "net/descriptor.h"

namespace tarvolin {

// Returns null when the id is already running. A cancel can arrive before its search: cancel("s1")
// leaves "s1" in `cancelled_`, and start("s1") then removes it and calls the new operation's
// cancel function at once. The operation is registered and returned even so, and its caller
// finishes it as usual.
std::shared_ptr<searchOperation> searchRegistry::start(const std::string& id, std::function<void()> cancel) {
  std::lock_guard l(mu_);
  if (running_.contains(id)) return nullptr;
  auto op = std::make_shared<searchOperation>();
  op->cancel = std::move(cancel);
  if (auto early = std::find(cancelled_.begin(), cancelled_.end(), id); early != cancelled_.end()) {
    cancelled_.erase(early);
    if (op->cancel) op->cancel();
  }
  running_.emplace(id, op);
  return op;
}

void searchRegistry::finish(const std::string& id, const std::shared_ptr<searchOperation>& op) {
  std::lock_guard l(mu_);
  // The pointer is compared as well as the id, so a late finish cannot remove a newer search that
  // has taken the same id.
  if (auto it = running_.find(id); it != running_.end() && it->second == op) running_.erase(it);
}

void searchRegistry::cancel(const std::string& id) {
  std::lock_guard l(mu_);
  if (auto it = running_.find(id); it != running_.end()) {
    // The operation stays registered until finish, so its id remains taken while the search winds
    // down. The cancel function runs with `mu_` held and should not call back into the registry.
    if (it->second->cancel) it->second->cancel();
    return;
  }
  // No such search is running, so the id is kept for a start that may follow. The list holds at
  // most `remembered_` ids, and the oldest goes first.
  cancelled_.push_back(id);
  while (cancelled_.size() > remembered_) cancelled_.pop_front();
}

// The caller gets shared ownership, so the operation can still be read after finish has removed it
// from the map.
std::shared_ptr<searchOperation> searchRegistry::find(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = running_.find(id);
  return it == running_.end() ? nullptr : it->second;
}

// Accepts 1 to 128 ASCII letters, digits, underscores and hyphens. The ranges are spelled out, so
// the locale has no influence and bytes above 127 fail.
bool validSearchId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The parser's message as the person reads it, without the library's prefix.
std::string regexMessage(const RE2& re) {
  std::string m = re.error();
  for (std::string_view prefix : {"error parsing regexp: "}) {
    if (std::string_view(m).substr(0, prefix.size()) == prefix) m.erase(0, prefix.size());
  }
  return m.empty() ? "the expression does not compile" : m;
}

std::string folded(std::string_view text, bool caseSensitive) {
  return caseSensitive ? std::string(text) : unicodeLower(text);
}

// A name folded for a match that ignores case. A search folds every name of
// a tree, nearly all of them ASCII: those fold into the calling thread's own
// buffer instead of a new string each, with the same result.
std::string_view foldedName(std::string_view name) {
  // The returned view points into this buffer and holds only until the next call on the same
  // thread. The matchers use it at once and never keep it.
  thread_local std::string buffer;
  if (!asciiOnly(name)) {
    buffer = unicodeLower(name);
    return buffer;
  }
  buffer.assign(name);
  for (char& c : buffer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return buffer;
}

}  // namespace

std::expected<nameMatcher, problem> searchMatcher(std::string_view pattern, std::string_view mode,
                                                  bool caseSensitive, const searchLimits& lim) {
  // Trimming serves only this test. A pattern of spaces is refused, but " a" is later searched for
  // with its leading space.
  if (trimUnicodeSpace(pattern).empty()) return std::unexpected(problems::searchEmpty());
  if (!validUTF8(pattern) || breaksLine(pattern))
    return std::unexpected(problems::searchInvalidPattern(false));
  // The limit counts characters rather than bytes: an "é" stored as two bytes counts once.
  if (codePoints(pattern) > lim.maxPattern)
    return std::unexpected(problems::searchPatternTooLong(lim.maxPattern));

  // An empty mode means "contains". The needle is folded once here and owned by the matcher, so
  // the caller's pattern may go away afterwards.
  if (mode.empty() || mode == "contains") {
    return nameMatcher([needle = folded(pattern, caseSensitive), caseSensitive](std::string_view name) {
      return (caseSensitive ? name : foldedName(name)).find(needle) != std::string_view::npos;
    });
  }
  if (mode == "glob") {
    // Case is ignored by folding both sides: "*.TXT" compiles as "*.txt", and "Photo.TXT" is
    // tested as "photo.txt".
    auto glob = globPattern::compile(folded(pattern, caseSensitive), true);
    if (!glob) return std::unexpected(problems::searchInvalidPattern(true));
    return nameMatcher([g = std::move(*glob), caseSensitive](std::string_view name) {
      return g.matches(caseSensitive ? name : foldedName(name));
    });
  }
  if (mode == "regex") {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(RE2::Options::EncodingUTF8);
    // Folding is an option, not a prefix of the expression, so a parse error
    // quotes only what the person typed.
    options.set_case_sensitive(caseSensitive);
    // An RE2 object cannot be copied, so the lambda holds it through a shared pointer and copies
    // of the matcher use one compiled expression.
    auto re = std::make_shared<RE2>(std::string(pattern), options);
    // RE2 reports a bad expression through ok() instead of throwing, so this test must come before
    // the first match.
    if (!re->ok()) return std::unexpected(problems::searchInvalidRegex(regexMessage(*re)));
    // The expression may match anywhere in the name: "log" finds "catalog.txt". Anchors are needed
    // to match the whole name.
    return nameMatcher([re](std::string_view name) { return RE2::PartialMatch(name, *re); });
  }
  return std::unexpected(problems::searchInvalidMode());
}

std::expected<nameMatcher, problem> checkSearch(const searchRequest& req, const searchLimits& lim) {
  if (!validSearchId(req.searchId))
    return std::unexpected(problems::searchInvalid(situations::searchInvalid::id, "This search cannot start",
                                                   "Close the search and try again."));
  if (req.side != "local" && req.side != "remote")
    return std::unexpected(problems::searchInvalid(situations::searchInvalid::side, "Choose where to search",
                                                   "Search this computer or the connected server."));
  // A local path must be absolute. A server path only has to be non-empty valid UTF-8 that cannot
  // break a command line.
  if (req.path.empty() || !validUTF8(req.path) || breaksLine(req.path) ||
      (req.side == "local" && req.path.front() != '/'))
    return std::unexpected(problems::searchFolderInvalid());
  return searchMatcher(req.pattern, req.mode, req.caseSensitive, lim);
}

namespace {

// One walk of a search: the result so far and the rules that end it.
class searchWalk {
 public:
  // The walk keeps references to all its arguments, so they must outlive it. searchTree meets this
  // by running it as a temporary within one expression.
  searchWalk(const context& ctx, const nameMatcher& matcher, searchOperation& op, const treeLister& read,
             const fatalListing& fatal, const searchLimits& lim)
      : ctx_(ctx), matcher_(matcher), op_(op), read_(read), fatal_(fatal), lim_(lim) {}

  std::expected<searchResult, problem> run(const std::string& root) {
    result_.root = root;
    // A search without matches thus answers an empty list, not a missing one.
    result_.matches.emplace();
    if (auto failed = visit(root, 0)) return std::unexpected(std::move(*failed));
    return std::move(result_);
  }

 private:
  // The first reason recorded is the one the answer gives.
  void stop(std::string_view reason) {
    if (result_.truncated) return;
    result_.truncated = true;
    result_.reason = std::string(reason);
  }

  bool interrupted() {
    if (!ctx_.done()) return false;
    // done() covers both endings; expired() separates a passed deadline from a stop by request.
    stop(ctx_.expired() ? endReasons::time : endReasons::stopped);
    return true;
  }

  // An empty return means either that the folder is finished or that the whole walk is over, and
  // `done_` tells the two apart. A problem is returned only when the search as a whole fails.
  std::optional<problem> visit(const std::string& folder, std::size_t depth) {
    if (interrupted()) return end();
    auto listed = read_(folder);
    if (!listed) {
      // A read cut off by a stop fails as well. Testing for that first keeps the folder from being
      // counted as unreadable and keeps the partial result.
      if (interrupted()) return end();
      if (depth == 0) return std::move(listed.error());
      // Some failures, such as a lost connection, would repeat for every later folder. A caller
      // names them through `fatal_`; if it is empty, each unreadable folder below the root is
      // skipped.
      if (fatal_ && fatal_(listed.error())) return std::move(listed.error());
      ++result_.skipped;
      // Only the list of names is capped. With a cap of 5 and 8 unreadable folders, five are named
      // and `skipped` still says 8.
      if (result_.unreadable.size() < lim_.namedUnreadable) result_.unreadable.push_back(folder);
      return std::nullopt;
    }
    if (depth == 0) {
      // The root takes the path the listing reports, which may differ from the one asked for.
      result_.root = listed->path;
    } else if (visited_.contains(listed->path)) {
      // Two routes can lead to the same folder, and following both would repeat matches or loop.
      // The test follows the read because the path it compares comes from the listing.
      return std::nullopt;
    }
    visited_.insert(listed->path);
    if (!listed->entries) return std::nullopt;
    for (auto& e : *listed->entries) {
      if (interrupted()) return end();
      if (e.name.empty() || e.name == "." || e.name == ".." || !validUTF8(e.name)) continue;
      // The test precedes the count, so a tree with exactly `maxScanned` names is complete and
      // only one name more marks it truncated. Names passed over just above are not counted.
      if (static_cast<std::size_t>(result_.scanned) >= lim_.maxScanned) {
        stop(endReasons::scanned);
        return end();
      }
      // Relaxed order is enough for a progress number that no other data depends on.
      op_.scanned.store(++result_.scanned, std::memory_order_relaxed);
      // Links are matched by name but never entered, which keeps the walk out of loops and of
      // folders outside the tree.
      const bool enter = e.kind == itemKind::folder && !e.link && !e.isSymlink;
      if (e.path.empty() && enter) e.path = joinPath(listed->path, e.name);
      // The path is copied now because a matching entry is moved into the result below, and visit
      // still needs it afterwards.
      const std::string path = enter ? e.path : std::string();
      if (matcher_(e.name)) {
        // A full list ends the walk only when a further match turns up, so exactly `maxMatches`
        // matches are not called truncated.
        if (result_.matches->size() >= lim_.maxMatches) {
          stop(endReasons::matches);
          return end();
        }
        // Local listings leave the path of a file empty, so it is joined only for the few names
        // that match.
        if (e.path.empty()) e.path = joinPath(listed->path, e.name);
        result_.matches->push_back(std::move(e));
      }
      if (!enter) continue;
      // The root has depth 0: a `maxDepth` of 2 lists folders at depths 0, 1 and 2. Reaching the
      // limit leaves out only this subfolder, and the walk goes on with its siblings.
      if (depth + 1 > lim_.maxDepth) {
        stop(endReasons::depth);
        continue;
      }
      if (auto failed = visit(path, depth + 1)) return failed;
      // The flag is tested after each return, so every level of the recursion leaves its loop once
      // the walk has ended.
      if (done_) return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<problem> end() {
    done_ = true;
    return std::nullopt;
  }

  const context& ctx_;
  const nameMatcher& matcher_;
  searchOperation& op_;
  const treeLister& read_;
  const fatalListing& fatal_;
  const searchLimits& lim_;
  searchResult result_;
  std::set<std::string> visited_;
  bool done_ = false;
};

}  // namespace

std::expected<searchResult, problem> searchTree(const context& ctx, const std::string& root,
                                                const nameMatcher& matcher, searchOperation& op,
                                                const treeLister& read, const fatalListing& fatal,
                                                const searchLimits& lim) {
  return searchWalk(ctx, matcher, op, read, fatal, lim).run(root);
}

namespace {

// The folder's own descriptor, closed once.
struct openFolder {
  DIR* dir = nullptr;
  ~openFolder() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// The path of a name read from the clean folder `base`: joinPath's result,
// made without taking the path apart again. A name from the folder itself
// holds no slash and is neither empty, "." nor "..", so nothing in it needs
// cleaning.
std::string localChildPath(const std::string& base, std::string_view name) {
  if (base == ".") return std::string(name);
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out += base;
  // The root already ends in a slash: "/" and "etc" give "/etc", while "/home" and "ann" give
  // "/home/ann".
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

void takeStat(entry& e, const struct stat& st) {
  e.kind = kindOfMode(st.st_mode);
  e.isSymlink = S_ISLNK(st.st_mode);
  // Only a regular file has a size worth showing; for folders and links st_size does not describe
  // content, so the size is 0 and marked unknown.
  e.sizeKnown = S_ISREG(st.st_mode);
  e.size = e.sizeKnown ? static_cast<std::uint64_t>(st.st_size) : 0;
  e.modified = st.st_mtim.tv_sec;
}

}  // namespace

// Lists one folder sorted by name. With `details` every item is looked at with fstatat; without it
// the type from the folder record is used where there is one. A failure partway gives up the whole
// listing, so a caller never receives part of a folder as if it were complete.
treeResult<listing> readLocalItems(const std::string& folder, bool details, bool otherPaths) {
  struct stat self {};
  if (::lstat(folder.c_str(), &self) != 0)
    return std::unexpected(explain("Read source folder", systemError(errno, "look at " + folder)));
  // lstat describes a link itself, so a link to a folder ends here too.
  if (!S_ISDIR(self.st_mode)) return std::unexpected(problems::linkedFolder());
  // O_NOFOLLOW and O_DIRECTORY repeat the check at the moment of opening, in case the folder was
  // replaced by a link or a file after lstat.
  auto fd = openFile(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return std::unexpected(explain("Read source folder", fd.error()));
  // fdopendir takes over the descriptor only when it succeeds. On failure `fd` still owns and
  // closes it, so the release has to wait until after the null test.
  openFolder open{::fdopendir(fd->get())};
  if (open.dir == nullptr)
    return std::unexpected(explain("Read source folder", systemError(errno, "read " + folder)));
  (void)fd->release();  // the folder stream owns it now
  // Items are looked at in the order the folder gives them, which is the
  // order their information lies in; only then are they sorted by name, as
  // small records, before the entries are made.
  struct named {
    std::string name;
    unsigned char type;
    bool seen = false;  // `st` holds the item's information
    struct stat st {};
  };
  std::vector<named> items;
  // Names are looked up relative to the open folder, so renaming it during the read does not lead
  // to another one.
  const int at = ::dirfd(open.dir);
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // therefore cleared before each call, here and on both ways round the loop.
  errno = 0;
  while (struct dirent* d = ::readdir(open.dir)) {
    std::string_view n = d->d_name;
    if (n == "." || n == "..") {
      errno = 0;
      continue;
    }
    named item{std::string(n), d->d_type};
    // Some file systems do not report a type in the folder record, and those items need a look
    // even when no details are wanted.
    if (details || item.type == DT_UNKNOWN) {
      if (::fstatat(at, d->d_name, &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved first, because building the message could change errno.
        const int err = errno;
        return std::unexpected(
            explain("Read source item", systemError(err, "look at " + joinPath(folder, n))));
      }
      item.seen = true;
    }
    items.push_back(std::move(item));
    errno = 0;
  }
  if (errno != 0) return std::unexpected(explain("Read source folder", systemError(errno, "read " + folder)));
  // Sorting pointers avoids moving the large stat records. They are taken only once `items` is
  // complete, as its growth would move the records they point to.
  std::vector<named*> order;
  order.reserve(items.size());
  for (auto& item : items) order.push_back(&item);
  std::sort(order.begin(), order.end(), [](const named* a, const named* b) { return a->name < b->name; });
  listing out;
  out.path = folder;
  out.entries.emplace();
  out.entries->reserve(items.size());
  const std::string base = cleanPath(folder);
  for (named* item : order) {
    entry& e = out.entries->emplace_back();
    if (item->seen) {
      takeStat(e, item->st);
    } else {
      // A link becomes `other` with `isSymlink` set, the same result takeStat gives for it.
      e.kind = item->type == DT_DIR   ? itemKind::folder
               : item->type == DT_REG ? itemKind::file
                                      : itemKind::other;
      e.isSymlink = item->type == DT_LNK;
    }
    // The path must be built before the name is moved out on the next line. Folders always get
    // one, because the walk and the read-ahead need it to enter them.
    if (otherPaths || e.kind == itemKind::folder) e.path = localChildPath(base, item->name);
    e.name = std::move(item->name);
  }
  return out;
}

namespace {

// Lists the folders of a local walk ahead of it on a few threads of its own.
// Each folder the walk lists puts its subfolders, in order, before those
// still waiting, which is the order a depth-first walk asks for them in; the
// threads list them while the walk matches names, so the walk waits on the
// disk only for what no thread has read yet. At most `ahead` listings are
// queued, being read or ready at a time; what the walk never asks for goes
// with the reader.
class localReadAhead {
 public:
  // The threads start inside the constructor and use the other members at once, which works
  // because `workers_` is declared last and the rest is already initialised.
  localReadAhead(std::size_t threads, std::size_t ahead) : ahead_(std::max<std::size_t>(ahead, 1)) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  // The threads hold a pointer to this object, so it cannot be copied.
  localReadAhead(const localReadAhead&) = delete;
  localReadAhead& operator=(const localReadAhead&) = delete;
  ~localReadAhead() {
    {
      // The flag changes under the lock so that a thread between its test and its sleep cannot
      // miss the wake-up. The lock is released before the join, since the threads need it to
      // leave; one that is reading a folder finishes that first.
      std::lock_guard l(mu_);
      ended_ = true;
    }
    cv_.notify_all();
    workers_.clear();
  }

  // Called by the walk for each folder it enters. It hands over a ready listing, waits for one
  // being read, or reads the folder itself, and then queues more work from the subfolders found.
  treeResult<listing> read(const context& ctx, const std::string& folder) {
    std::unique_lock l(mu_);
    // Marked before anything else, so topUp cannot queue this folder again once its entry is gone.
    taken_.insert(folder);
    treeResult<listing> got = std::unexpected(problems::searchStopped());
    auto it = folders_.find(folder);
    // The iterator stays valid through the wait: a map insertion does not disturb it, and entries
    // are erased only in this method. A stop of the search ends the wait early.
    if (it != folders_.end() && it->second.at == phase::reading)
      cv_.wait(l, ctx.token(), [&] { return it->second.at == phase::ready; });
    if (it != folders_.end() && it->second.at == phase::ready) {
      got = std::move(*it->second.got);
      // Erasing the entry makes room for another listing ahead.
      folders_.erase(it);
    } else if (it != folders_.end() && it->second.at == phase::reading) {
      return got;  // stopped while a thread reads it; the thread's result goes with the reader
    } else {
      // The name may still stand in `queue_`. The thread that takes it from there finds no entry
      // in the map and passes on.
      if (it != folders_.end()) folders_.erase(it);  // queued: read here instead
      // The lock is let go during the disk read so that the threads can continue meanwhile.
      l.unlock();
      got = readLocalItems(folder, false, false);
      l.lock();
    }
    if (got && got->entries) {
      std::vector<std::string> children;
      for (const auto& e : *got->entries)
        if (e.kind == itemKind::folder && !e.isSymlink && !e.path.empty()) children.push_back(e.path);
      // With "/c" waiting, a listing of "/b" that holds "/b/x" and "/b/y" makes the order "/b/x",
      // "/b/y", "/c".
      waiting_.insert(waiting_.begin(), children.begin(), children.end());
    }
    topUp();
    return got;
  }

 private:
  enum class phase { queued, reading, ready };
  struct folderState {
    phase at = phase::queued;
    std::optional<treeResult<listing>> got;
  };

  // Under mu_: queues waiting folders while there is room.
  void topUp() {
    bool queued = false;
    // Ready listings the walk has not collected count towards `ahead_` as well, which bounds the
    // memory held when the threads outrun the walk.
    while (folders_.size() < ahead_ && !waiting_.empty()) {
      std::string next = std::move(waiting_.front());
      waiting_.pop_front();
      if (taken_.contains(next) || folders_.contains(next)) continue;
      folders_.emplace(next, folderState{});
      queue_.push_back(std::move(next));
      queued = true;
    }
    if (queued) cv_.notify_all();
  }

  void work() {
    std::unique_lock l(mu_);
    for (;;) {
      cv_.wait(l, [&] { return ended_ || !queue_.empty(); });
      if (ended_) return;
      const std::string folder = std::move(queue_.front());
      queue_.pop_front();
      auto it = folders_.find(folder);
      // The walk has taken this folder over in the meantime, so there is nothing left to read.
      if (it == folders_.end() || it->second.at != phase::queued) continue;
      it->second.at = phase::reading;
      // While unlocked, the entry is marked as being read, and read() erases only queued or ready
      // ones, so `it` can be used again after the lock is back.
      l.unlock();
      auto got = readLocalItems(folder, false, false);
      l.lock();
      it->second.got = std::move(got);
      it->second.at = phase::ready;
      // The walk and the idle threads wait on the same condition, so waking just one could miss
      // the walk.
      cv_.notify_all();
    }
  }

  const std::size_t ahead_;
  std::mutex mu_;
  // This variant of the condition variable can wait with a stop token, which read() needs.
  std::condition_variable_any cv_;
  std::map<std::string, folderState> folders_;  // queued, being read or ready
  std::deque<std::string> queue_;               // for the threads, in order
  std::deque<std::string> waiting_;             // subfolders not queued yet, in walk order
  std::set<std::string> taken_;                 // asked for by the walk
  bool ended_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the state above goes
};

}  // namespace

std::expected<searchResult, problem> searchLocal(const context& ctx, const std::string& root,
                                                 const nameMatcher& matcher, searchOperation& op,
                                                 const searchLimits& lim) {
  std::string folder = cleanPath(root);
  struct stat st {};
  // A starting folder that is a link is resolved here, because readLocalItems refuses links. If
  // that fails, the path stays as it was and the first listing reports the problem.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) != nullptr) folder = resolved;
  }
  // Only the matches are looked at closely, once the walk is done.
  std::optional<localReadAhead> ahead;
  // With no read threads configured, the walk lists each folder itself on its own thread.
  if (lim.readThreads > 0) ahead.emplace(lim.readThreads, lim.readAhead);
  auto found = searchTree(
      ctx, folder, matcher, op,
      [&](const std::string& f) { return ahead ? ahead->read(ctx, f) : readLocalItems(f, false, false); }, {},
      lim);
  // Joins the threads and drops unused listings before the matches are looked at.
  ahead.reset();
  if (!found) return found;
  for (auto& m : *found->matches) {
    struct stat st {};
    // A match that has vanished since the walk stays in the result with what its listing gave.
    if (::lstat(m.path.c_str(), &st) == 0) takeStat(m, st);
  }
  return found;
}

std::expected<searchResult, problem> searchSFTPTree(const context& ctx, sftp::wire& w,
                                                    const std::string& root, const nameMatcher& matcher,
                                                    searchOperation& op, const searchLimits& lim) {
  // No fatal test is passed for this lister, so a failed listing below the root counts as a
  // skipped folder.
  treeLister read = [&w](const std::string& folder) -> treeResult<listing> {
    auto l = w.list(folder);
    if (!l) return std::unexpected(explain("Search server folder", l.error()));
    return std::move(*l);
  };
  return searchTree(ctx, root, matcher, op, read, {}, lim);
}

problem searchInterrupted(const context& ctx) {
  return ctx.expired() ? problems::searchTimeout() : problems::searchStopped();
}

std::expected<searchResult, problem> searchSFTP(const sftp::sshSetup& ssh, const context& ctx,
                                                const searchRequest& req, const nameMatcher& matcher,
                                                searchOperation& op, const searchLimits& lim) {
  std::optional<searchResult> found;
  // The session is allowed `sessionExtra` beyond the search's own timeout, leaving room for work
  // outside the walk.
  auto issue = sftp::openSession(ssh, ctx, req.account, lim.timeout + lim.sessionExtra,
                                 [&](sftp::wire& w) -> std::optional<problem> {
                                   auto r = searchSFTPTree(ctx, w, req.path, matcher, op, lim);
                                   if (!r) return std::move(r.error());
                                   found = std::move(*r);
                                   return std::nullopt;
                                 });
  // A walk that ran answers what it found, also when the session's end
  // reported the stop that cut the walk short.
  if (found) return std::move(*found);
  // A stop or timeout before any result shows up as a session problem, so the context is asked for
  // the real cause.
  if (issue && ctx.done()) return std::unexpected(searchInterrupted(ctx));
  return std::unexpected(issue ? std::move(*issue) : problems::operationFailed("Search"));
}

std::optional<problem> onFTPScan(const context& ctx, connectEnv& env, const std::string& connectionId,
                                 const profile& account, const ftpScanWalk& walk) {
  auto [checked, refused] = account.checked();
  if (refused) return std::move(*refused);
  auto c = env.conns.conn(connectionId);
  if (!c) return reconnectNeeded();
  // A connection already in use answers busy at once instead of making the search wait for the
  // other action.
  std::unique_lock own(c->mu, std::try_to_lock);
  if (!own.owns_lock()) return problems::busy();
  // The connection is used only for the account it was opened with, and only while it still holds
  // a password to sign in again.
  if (!c->account.sameSession(checked) || c->password.empty()) return reconnectNeeded();
  if (!c->client) {
    if (auto trouble = reconnectFTP(ctx, env, *c, checked)) return trouble;
  }
  bool lost = false;
  auto issue = walk(*c->client, lost);
  // After a stop, a reply may still be on its way and could be taken for the answer to the next
  // command, so the client is dropped and the next use signs in afresh.
  if (ctx.done() || lost || issue) {
    c->client->closeControl();
    c->client.reset();
  }
  return issue;
}

std::expected<searchResult, problem> ftpSearch(const context& ctx, connectEnv& env,
                                               const nameMatcher& matcher, searchOperation& op,
                                               const searchRequest& req, const searchLimits& lim) {
  std::optional<searchResult> found;
  auto issue = onFTPScan(ctx, env, req.connectionId, req.account, [&](ftpClient& c, bool& lost) {
    treeLister read = [&](const std::string& folder) -> treeResult<listing> {
      auto l = list(ctx, c, folder);
      // The walk tests for a stop before it tests for a fatal listing, so it can return matches
      // although the connection was lost. This flag still gets the client dropped in that case.
      if (!l && l.error().code == codes::ftpConnection) lost = true;
      return l;
    };
    auto r = searchTree(
        ctx, req.path, matcher, op, read, [](const problem& p) { return p.code == codes::ftpConnection; },
        lim);
    if (!r) return std::optional<problem>(std::move(r.error()));
    found = std::move(*r);
    return std::optional<problem>();
  });
  if (issue) return std::unexpected(std::move(*issue));
  // `found` is set here: each early return of onFTPScan carries a problem, and the walk returns
  // none only after storing its result.
  return std::move(*found);
}

}  // namespace tarvolin
