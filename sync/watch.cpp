#include "sync/watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <utility>

#include "core/names.h"
#include "core/paths.h"
#include "core/problem_codes.h"
#include "core/text.h"
#include "net/descriptor.h"
#include "platform/confined.h"
#include "platform/folder_changes.h"
#include "platform/private_folder.h"
#include "sftp/session.h"
#include "sync/comparison.h"
#include "sync/watch_problems.h"

namespace tarvolin {
namespace {

using steadyClock = std::chrono::steady_clock;

std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

watchSig sigOf(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

fileIdentity identityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::string_view> elementsOf(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

std::optional<watchPattern> compileWatchPattern(std::string_view text) {
  watchPattern p;
  p.text = std::string(text);
  std::string_view body = text;
  if (!body.empty() && body.back() == '/') {
    p.folderOnly = true;
    body.remove_suffix(1);
  }
  p.wholePath = body.find('/') != std::string_view::npos;
  if (p.wholePath && body.front() == '/') body.remove_prefix(1);
  for (std::string_view part : elementsOf(body)) {
    auto compiled = globPattern::compile(part);
    if (!compiled) return std::nullopt;
    p.parts.push_back(std::move(*compiled));
  }
  return p;
}

// The scan's walk below one open folder.
struct scanWalk {
  const std::vector<watchPattern>& patterns;
  std::size_t limit;
  const watchLimits& lim;
  const watchFolderSeen& seen;
  watchScan out;
  bool tooMany = false;
  // A walk of one named folder: the subfolders `known` knows at their path
  // are not entered, and their names are kept in `untouched`.
  const watchKnownFolder* known = nullptr;
  std::set<std::string>* untouched = nullptr;

  // False when the folder's own names could not be read.
  bool walk(int folder, const std::string& prefix, std::size_t depth, bool shallow = false) {
    auto names = readFolderNames(folder, "a watched folder");
    ++out.reads;
    if (!names) return false;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      if (tooMany) return true;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (!validUTF8(rel)) continue;
      struct stat st {};
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (watchExcluded(rel, true, patterns)) continue;
        if (depth + 1 >= lim.depth) {
          if (out.tooDeep.empty()) out.tooDeep = rel;
          continue;
        }
        if (shallow && (*known)(rel, identityOf(st))) {
          untouched->insert(name);
          continue;
        }
        auto below = openFileAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!below) continue;
        struct stat opened {};
        // Swapped between the look and the open: not the folder that was listed.
        if (::fstat(below->get(), &opened) != 0 || !S_ISDIR(opened.st_mode) ||
            identityOf(opened) != identityOf(st))
          continue;
        if (seen) seen(below->get(), opened, rel);
        walk(below->get(), rel, depth + 1);
        continue;
      }
      if (!S_ISREG(st.st_mode) || !validName(name) || watchExcluded(rel, false, patterns)) continue;
      if (out.files.size() >= limit) {
        tooMany = true;
        return true;
      }
      out.files.emplace(rel, watchEntry{sigOf(st), identityOf(st)});
    }
    return true;
  }
};

}  // namespace

const std::vector<std::string>& defaultWatchExcludes() {
  static const std::vector<std::string> defaults = {".git/", "node_modules/", ".DS_Store", "*.swp",
                                                    "*~",    ".tarvolin-*"};
  return defaults;
}

std::expected<std::vector<watchPattern>, problem> watchExcludes(const std::vector<std::string>& requested,
                                                                const watchLimits& lim) {
  if (requested.size() > lim.patterns) return std::unexpected(problems::watchTooManyPatterns(lim.patterns));
  std::vector<watchPattern> out;
  for (const std::string& d : defaultWatchExcludes()) out.push_back(*compileWatchPattern(d));
  for (const std::string& entry : requested) {
    const std::string_view text = trimSpace(entry);
    if (text.empty()) continue;
    const bool onlySlashes = text.find_first_not_of('/') == std::string_view::npos;
    const bool unsafe = text.find_first_of(std::string_view("\0\r\n\\", 4)) != std::string_view::npos;
    std::optional<watchPattern> compiled;
    if (text.size() <= lim.patternBytes && !onlySlashes && !unsafe) compiled = compileWatchPattern(text);
    if (!compiled) return std::unexpected(problems::watchBadPattern(std::string(text)));
    const bool listed =
        std::any_of(out.begin(), out.end(), [&](const watchPattern& p) { return p.text == text; });
    if (!listed) out.push_back(std::move(*compiled));
  }
  return out;
}

bool watchExcluded(std::string_view relative, bool folder, const std::vector<watchPattern>& patterns) {
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  std::optional<std::vector<std::string_view>> elements;
  for (const watchPattern& p : patterns) {
    if (p.folderOnly && !folder) continue;
    if (!p.wholePath) {
      if (p.parts.front().matches(name)) return true;
      continue;
    }
    if (!elements) elements = elementsOf(relative);
    if (elements->size() != p.parts.size()) continue;
    bool all = true;
    for (std::size_t i = 0; i < p.parts.size() && all; ++i) all = p.parts[i].matches((*elements)[i]);
    if (all) return true;
  }
  return false;
}

std::expected<watchScan, watchScanFailure> scanWatchFolder(const std::string& folder,
                                                           const std::vector<watchPattern>& patterns,
                                                           std::size_t limit, const watchLimits& lim,
                                                           const watchFolderSeen& seen) {
  auto root = openFile(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!root) return std::unexpected(watchScanFailure{false, root.error()});
  struct stat st {};
  if (::fstat(root->get(), &st) != 0)
    return std::unexpected(watchScanFailure{false, systemError(errno, "look at " + folder)});
  // The folder itself must be readable; below it an unreadable item is only left out.
  if (auto names = readFolderNames(root->get(), folder); !names)
    return std::unexpected(watchScanFailure{false, names.error()});
  scanWalk w{patterns, limit, lim, seen, {}, false};
  w.out.root = identityOf(st);
  if (seen) seen(root->get(), st, "");
  w.walk(root->get(), "", 0);
  if (w.tooMany)
    return std::unexpected(watchScanFailure{true, makeError(errorKind::other, "too many files")});
  return std::move(w.out);
}

namespace {

// Whether `relative` lies in `r`: a file directly in its folder, or anything
// below a subfolder it entered; with `folder` also its own folder.
bool regionHolds(const watchRegionScan::region& r, std::string_view relative, bool folder) {
  if (folder && relative == r.relative) return true;
  std::string_view rest = relative;
  if (!r.relative.empty()) {
    if (rest.size() <= r.relative.size() + 1 || rest.substr(0, r.relative.size()) != r.relative ||
        rest[r.relative.size()] != '/')
      return false;
    rest.remove_prefix(r.relative.size() + 1);
  }
  if (rest.empty()) return false;
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos && !folder) return true;
  return r.untouched.count(std::string(rest.substr(0, slash))) == 0;
}

}  // namespace

bool watchRegionScan::covers(std::string_view relative) const {
  return std::any_of(regions.begin(), regions.end(),
                     [&](const region& r) { return regionHolds(r, relative, false); });
}

bool watchRegionScan::coversFolder(std::string_view relative) const {
  return std::any_of(regions.begin(), regions.end(),
                     [&](const region& r) { return regionHolds(r, relative, true); });
}

std::optional<watchRegionScan> scanNamedFolders(const std::string& folder, const fileIdentity& root,
                                                const std::vector<watchNamedFolder>& named,
                                                const watchKnownFolder& known,
                                                const std::vector<watchPattern>& patterns, std::size_t limit,
                                                const watchLimits& lim, const watchFolderSeen& seen) {
  auto top = openFile(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  struct stat st {};
  if (!top || ::fstat(top->get(), &st) != 0 || identityOf(st) != root) return std::nullopt;
  watchRegionScan out;
  scanWalk w{patterns, limit, lim, seen, {}, false};
  w.known = &known;
  // Parents first, so that a folder gone from its place is seen gone there.
  std::vector<watchNamedFolder> order = named;
  std::sort(order.begin(), order.end(),
            [](const watchNamedFolder& a, const watchNamedFolder& b) { return a.relative < b.relative; });
  const auto walkedAlready = [&](const std::string& relative) {
    return std::any_of(out.regions.begin(), out.regions.end(), [&](const watchRegionScan::region& r) {
      return r.relative != relative && regionHolds(r, relative, true);
    });
  };
  for (const watchNamedFolder& n : order) {
    // Reached from the top one element at a time, never through a link.
    std::optional<descriptor> at;
    std::size_t depth = 0;
    bool reached = true;
    if (!n.relative.empty()) {
      for (std::string_view element : elementsOf(n.relative)) {
        auto next = openFileAt(at ? at->get() : top->get(), std::string(element),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!next) {
          reached = false;
          break;
        }
        at = std::move(*next);
        ++depth;
      }
    }
    const int opened = at ? at->get() : top->get();
    struct stat self {};
    if (!reached || depth >= lim.depth || ::fstat(opened, &self) != 0 || !S_ISDIR(self.st_mode) ||
        identityOf(self) != n.info) {
      // Removed, moved or replaced: the walk of a folder above it, which
      // found it gone or entered what stands there now, covers its place.
      if (!n.relative.empty() && walkedAlready(n.relative)) continue;
      return std::nullopt;
    }
    watchRegionScan::region r{n.relative, {}};
    w.untouched = &r.untouched;
    if (seen) seen(opened, self, n.relative);
    if (!w.walk(opened, n.relative, depth, true)) return std::nullopt;
    if (w.tooMany) return std::nullopt;
    out.regions.push_back(std::move(r));
  }
  out.files = std::move(w.out.files);
  out.reads = w.out.reads;
  out.tooDeep = std::move(w.out.tooDeep);
  return out;
}

// The watch's own records, outside an anonymous namespace because the
// watcher class that holds them is named in the header.
enum class watchFileState { synced, pending, failed };

// The server's copy of a file the watch may replace: as the server folder's
// walk at the start found it, or as the watch's own upload left it.
struct watchServerCopy {
  std::int64_t size = 0;
  std::int64_t modified = 0;  // the server's own time, never compared with a local one
};

// How far the walk of the server folder at the start has come.
enum class watchServerWalk { reading, read, unread };

struct watchFile {
  watchSig sig;
  fileIdentity info;
  steadyClock::time_point since;
  watchFileState state = watchFileState::synced;
  bool onServer = false;
  std::string lastCode;
  // Here when the watch started, and the walk of the server folder has not
  // yet said what the server holds under its name.
  bool atStart = false;
  // The server's copy the watch may replace; none while it is not known,
  // and then nothing is replaced.
  std::optional<watchServerCopy> server;
};

// Why a snapshot was not made, or the snapshot.
struct watchSnapshot {
  enum class kind { made, changed, folder, link, diag } k = kind::changed;
  std::string link;  // with `link`: the relative path of the link
  problem diag;      // with `diag`
  platform::privateTempFolder folder;
  std::string file;  // with `made`: the copy's path
};

namespace {

// A server file the watch may replace, looked at just before the upload is
// published: is it still the copy the watch expects? Only the server's own
// size and time are compared, with what the server said of it before.
bool serverChanged(const sftp::attributes& seen, const watchFile& noted) {
  if (!noted.server) return true;
  return seen.kind() != itemKind::file || !seen.sizeKnown ||
         seen.size != static_cast<std::uint64_t>(noted.server->size) ||
         seen.modified != noted.server->modified;
}

// The "waiting" event of a change that waits for the walk of the server folder.
constexpr std::string_view watchServerWaitCode = "WATCH_SERVER_WAIT";

bool retried(const std::string& code) {
  return code == codes::busy || code == codes::unreachable || code == codes::sourceChanged ||
         code == codes::reconnectPaused || code == codes::transferStalled ||
         code == codes::connectionClosed || code == "NO_SHARED_CONNECTION";
}

std::string countedFiles(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

class watcher : public std::enable_shared_from_this<watcher> {
 public:
  watcher(const watchEnv& env, const watchLimits& lim) : env_(env), lim_(lim) {}

  // Set before the task starts, never changed after.
  std::string id;
  std::uint64_t num = 0;
  std::string connectionId;
  profile account;
  std::string local;
  fileIdentity localInfo;
  std::string remote;
  std::vector<watchPattern> patterns;
  std::int64_t started = 0;
  context ctx;  // the watch's own; its end stops the task and any upload

  // The change notices, used by the start's walk and then by the task alone.
  platform::folderChanges notes;
  bool noticing = false;  // notices are complete for this folder
  using folderKey = std::pair<std::uint64_t, std::uint64_t>;
  struct noticedFolder {
    int watch = -1;
    std::string relative;  // where the last walk that entered it found it
  };
  std::map<folderKey, noticedFolder> noticed;  // by folder identity
  std::map<int, folderKey> byWatch;
  std::set<folderKey> seenNow;
  // Told of since the last walk: the folders that changed, and whether
  // notices were lost (or the whole folder is due for a walk for another reason).
  std::set<int> named;
  bool whole = false;
  // Watches the kernel ended since the last walk: their folders were removed,
  // which their parents' notices tell.
  std::set<int> dropped;

  watchFolderSeen folderHook() {
    if (!noticing) return {};
    return [this](int folder, const struct stat& st, const std::string& relative) {
      const folderKey key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      seenNow.insert(key);
      if (!noticing) return;
      // Asked every time: a folder made where a removed one was may share its
      // identity, but not the kernel's watch, which went with the old one.
      auto watch = notes.add(folder);
      if (!watch) {
        // Past the user's limit of watches the folder is walked on every poll instead.
        noticing = false;
        return;
      }
      if (auto other = byWatch.find(*watch); other != byWatch.end() && other->second != key)
        noticed.erase(other->second);
      noticedFolder& entry = noticed[key];
      if (entry.watch != *watch) byWatch.erase(entry.watch);
      entry.watch = *watch;
      entry.relative = relative;
      byWatch[*watch] = key;
    };
  }
  // Forgets the watches of folders the last walk no longer entered; after a
  // walk of named folders, only of those it would have entered.
  void pruneNotices(const watchRegionScan* part = nullptr) {
    for (auto it = noticed.begin(); it != noticed.end();) {
      if (seenNow.count(it->first) == 0 && (!part || part->coversFolder(it->second.relative))) {
        notes.remove(it->second.watch);
        byWatch.erase(it->second.watch);
        it = noticed.erase(it);
      } else {
        ++it;
      }
    }
    seenNow.clear();
  }
  void takeNotices(const platform::folderChanges::noticed& n) {
    named.insert(n.watches.begin(), n.watches.end());
    if (n.overflow) whole = true;
    for (int watch : n.dropped) {
      dropped.insert(watch);
      // A folder made where this one was may get its identity, never its
      // watch: it must be entered, not taken for the one known.
      if (auto key = byWatch.find(watch); key != byWatch.end()) {
        noticed.erase(key->second);
        byWatch.erase(key);
      }
    }
  }

  void takeBaseline(const watchFiles& files) {
    std::lock_guard l(mu_);
    const auto now = steadyClock::now();
    for (const auto& [rel, e] : files) {
      watchFile f;
      f.sig = e.sig;
      f.info = e.info;
      f.since = now;
      f.state = watchFileState::synced;
      f.onServer = true;
      f.atStart = true;
      files_.emplace(rel, f);
    }
    dirs_.insert(remote);
  }

  // Once for the watch: the first folder a walk did not enter for its depth.
  void noteDepth(const std::string& folder) {
    std::lock_guard l(mu_);
    if (folder.empty() || deepTold_) return;
    deepTold_ = true;
    addEventLocked("info", "",
                   "Not watched: " + folder + " and everything in it lie more than " +
                       std::to_string(lim_.depth) + " folder levels below the watched folder.",
                   "WATCH_TOO_DEEP", {{"folder", folder}, {"limit", lim_.depth}});
  }

  void addEvent(std::string kind, std::string path, std::string text, std::string code,
                boost::json::object params = {}) {
    std::lock_guard l(mu_);
    addEventLocked(std::move(kind), std::move(path), std::move(text), std::move(code), std::move(params));
  }

  watchInfo info() {
    std::lock_guard l(mu_);
    watchInfo w;
    w.id = id;
    w.connectionId = connectionId;
    w.localPath = local;
    w.remotePath = remote;
    for (const auto& p : patterns) w.exclude.push_back(p.text);
    w.state = paused_ ? "paused" : "active";
    w.files = static_cast<std::int64_t>(files_.size());
    w.uploaded = uploaded_;
    for (const auto& [rel, f] : files_) {
      if (f.state == watchFileState::failed) ++w.failed;
      if (f.state == watchFileState::pending) ++w.pending;
    }
    w.current = current_;
    w.started = started;
    w.events.assign(events_.rbegin(), events_.rend());
    return w;
  }

  // Only a change adds its event.
  void setPaused(bool paused) {
    std::lock_guard l(mu_);
    if (paused_ == paused) return;
    paused_ = paused;
    if (paused)
      addEventLocked("info", "", "Paused. Changes are uploaded after resuming.", "WATCH_PAUSED");
    else
      addEventLocked("info", "", "Resumed", "WATCH_RESUMED");
    if (!paused) resumed_ = true;
  }

  void markEnded() {
    {
      std::lock_guard l(endMu_);
      ended_ = true;
    }
    endCv_.notify_all();
    idleCv_.notify_all();
  }
  bool ended() {
    std::lock_guard l(endMu_);
    return ended_;
  }
  void waitEnded(std::chrono::milliseconds budget) {
    std::unique_lock l(endMu_);
    endCv_.wait_for(l, budget, [this] { return ended_; });
  }

  void loop(watchRegistry& reg);

  // The one walk of the server folder, on a thread of its own, so that
  // the watch goes on meanwhile; ends with the watch's context.
  void startServerWalk() {
    serverWalker_ = std::thread([this] { readServer(); });
  }
  void joinServerWalk() {
    if (serverWalker_.joinable()) serverWalker_.join();
  }

 private:
  using serverCopies = std::map<std::string, std::optional<watchServerCopy>>;
  void readServer();
  // Takes what the walk found (none when it could not finish, with `why`)
  // into the files that were here at the start.
  void takeServerWalk(const std::optional<problem>& why, const serverCopies& found);

  void addEventLocked(std::string kind, std::string path, std::string text, std::string code,
                      boost::json::object params = {}) {
    watchEvent e;
    e.time = unixMillisNow();
    e.kind = std::move(kind);
    e.path = std::move(path);
    e.text = std::move(text);
    e.code = std::move(code);
    if (!params.empty()) e.params = std::move(params);
    events_.push_back(std::move(e));
    while (events_.size() > lim_.events) events_.pop_front();
  }

  void folderChanged() {
    setPaused(true);
    addEvent("failed", "",
             "The watched folder was moved or replaced. Watching was paused and nothing was uploaded.",
             "WATCH_FOLDER_CHANGED");
  }

  bool sameFolder() const {
    struct stat st {};
    return ::lstat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && identityOf(st) == localInfo;
  }

  // Sleeps until `until`, a change notice, or the watch's end. True when a
  // notice came (or notices were lost).
  bool waitUntil(steadyClock::time_point until) {
    if (noticing) {
      const auto n = notes.wait(ctx, until);
      takeNotices(n);
      return n.changed || n.overflow;
    }
    std::unique_lock l(endMu_);
    idleCv_.wait_until(l, ctx.token(), until, [] { return false; });
    return false;
  }

  void cycle(watchRegistry& reg, bool walk);
  // The named folders as the last walks saw them; none when one is unknown.
  std::optional<std::vector<watchNamedFolder>> namedFolders();
  struct walkTaken {
    std::vector<std::string> deleted, ready, changed;  // each in byte order
  };
  // Takes what a walk found into `files_`: `covers` tells which stored files
  // the walk looked for, all of them when `regions` is none. None, and
  // nothing taken, when a walk of regions leaves more files than a watch holds.
  std::optional<walkTaken> takeWalk(const watchFiles& found,
                                    const std::function<bool(const std::string&)>& covers,
                                    const std::vector<watchRegionScan::region>* regions);
  // Reports the deletions, uploads the ready files and prepares for the changed ones.
  void finishWalk(const walkTaken& taken);
  // Uploads the files a walk saw settled, without a walk of its own.
  void settled();
  void uploadAll(const std::vector<std::string>& ready);
  void upload(const std::string& rel);
  watchSnapshot snapshot(const std::string& rel, const watchSig& sig, const fileIdentity& info);
  std::optional<problem> ensureFolder(const std::string& folder);
  // Looks in one session for the server folders the files `ready` go to,
  // remembering those that exist. With `warm` the session is opened even when
  // every folder is known, so that one waits in the sessions' pool.
  void lookForFolders(const std::vector<std::string>& ready, bool warm = false);
  std::string serverFolderOf(const std::string& rel) const;
  // The folders from below `remote` down to `folder`, the top first.
  std::vector<std::string> levelsOf(const std::string& folder) const;
  // The earliest moment a pending file is due to go up, or none.
  std::optional<steadyClock::time_point> nextDue();

  watchEnv env_;
  watchLimits lim_;

  std::mutex endMu_;
  std::condition_variable endCv_;
  std::condition_variable_any idleCv_;
  bool ended_ = false;

  std::mutex cycleMu_;  // one cycle at a time

  std::mutex mu_;  // guards everything below
  bool paused_ = false;
  bool resumed_ = false;  // resumed since the task last looked
  std::map<std::string, watchFile> files_;
  // Files taken to be on the server that are no longer here, with what the
  // watch knew of them, for when they come back.
  std::map<std::string, watchFile> gone_;
  std::set<std::string> dirs_;
  std::int64_t uploaded_ = 0;
  std::string current_;
  std::deque<watchEvent> events_;
  std::uint64_t seq_ = 0;
  watchServerWalk serverWalk_ = watchServerWalk::reading;
  bool deepTold_ = false;  // the event of a folder too deep to watch was added
  // The walk of the server folder at the start; the task joins it before it ends.
  std::thread serverWalker_;
  // The last session opened only to wait in the pool; the task alone uses it.
  std::optional<steadyClock::time_point> warmed_;

  friend class watchRegistry;
};

void watcher::loop(watchRegistry& reg) {
  auto lastWalk = steadyClock::now();
  auto nextTick = lastWalk + lim_.poll;
  std::optional<steadyClock::time_point> walkAt;
  // Something may have changed since the last walk, so the next cycle walks.
  bool unseen = false;
  while (!ctx.stopped()) {
    const auto wake = walkAt ? std::min(nextTick, *walkAt) : nextTick;
    if (waitUntil(wake)) {
      unseen = true;
      const auto soon = steadyClock::now() + lim_.noticeDelay;
      if (!walkAt || soon < *walkAt) walkAt = soon;
    }
    if (ctx.stopped()) break;
    auto now = steadyClock::now();
    if (now >= nextTick) {
      nextTick = now + lim_.poll;
      if (!env_.conns->conn(connectionId)) {
        reg.stopWatch(shared_from_this(), "WATCH_STOPPED_CLOSED");
        break;
      }
      bool resumed = false;
      {
        std::lock_guard l(mu_);
        resumed = resumed_ && !paused_;
        if (resumed) resumed_ = false;
      }
      // Without complete notices a walk on every poll; after a pause, and now
      // and then as a check on the notices, a walk of the whole folder.
      if (!noticing || resumed || now - lastWalk >= lim_.noticeCheck) {
        unseen = true;
        whole = true;
        walkAt = now;
      }
    }
    if (!walkAt || now < *walkAt) continue;
    walkAt.reset();
    // With complete notices and none since the last walk, that walk's view
    // still stands: a file it saw changed has been unchanged since, and its
    // snapshot checks it once more before anything is read.
    const bool walk = unseen || !noticing;
    if (walk && (whole || !noticing)) lastWalk = now;
    unseen = false;
    cycle(reg, walk);
    if (auto due = nextDue()) {
      // A file waiting for a retry is looked at again on the next poll.
      walkAt = *due > steadyClock::now() ? *due : nextTick;
    }
  }
  joinServerWalk();
  markEnded();
}

void watcher::readServer() {
  serverCopies found;
  std::optional<problem> inner;
  scanBudget budget;
  budget.lim.maxItems = lim_.serverEntries;
  budget.lim.maxDepth = lim_.depth;
  auto failed = sftp::openSession(
      env_.transfers.ssh, ctx, account, lim_.serverWalk, [&](sftp::wire& w) -> std::optional<problem> {
        auto tree = scanComparisonSFTP(w.ctx(), w, remote, budget);
        if (!tree) {
          inner = std::move(tree.error());
          return std::nullopt;
        }
        for (const entry& e : tree->entries ? *tree->entries : std::vector<entry>{}) {
          std::optional<watchServerCopy> copy;
          if (e.kind == itemKind::file && !e.isSymlink && e.sizeKnown)
            copy = watchServerCopy{static_cast<std::int64_t>(e.size), e.modified};
          found.emplace(e.name, copy);
        }
        return std::nullopt;
      });
  if (ctx.stopped()) return;
  takeServerWalk(failed ? failed : inner, found);
}

void watcher::takeServerWalk(const std::optional<problem>& why, const serverCopies& found) {
  std::lock_guard l(mu_);
  // What the walk did not reach stays without a known copy, and so is never replaced.
  const auto take = [&](const std::string& rel, watchFile& f) {
    if (!f.atStart) return true;
    f.atStart = false;
    if (why) return true;
    auto it = found.find(rel);
    if (it == found.end()) {
      f.onServer = false;
      return false;
    }
    f.server = it->second;
    return true;
  };
  for (auto& [rel, f] : files_) take(rel, f);
  for (auto it = gone_.begin(); it != gone_.end();)
    it = take(it->first, it->second) ? std::next(it) : gone_.erase(it);
  if (why) {
    serverWalk_ = watchServerWalk::unread;
    addEventLocked("failed", "",
                   "The server folder could not be read: " + why->title +
                       ". Files that were here at the start are not replaced until watching starts again.",
                   "WATCH_SERVER_UNREAD", {{"cause", why->code}, {"title", why->title}});
    return;
  }
  serverWalk_ = watchServerWalk::read;
  std::size_t files = 0;
  for (const auto& [rel, copy] : found)
    if (copy) ++files;
  addEventLocked("info", "",
                 "Read the server folder: " + countedFiles(files) +
                     " there. A changed file replaces its server copy only while that copy is unchanged.",
                 "WATCH_SERVER_READ", {{"count", files}});
}

std::optional<steadyClock::time_point> watcher::nextDue() {
  std::lock_guard l(mu_);
  if (paused_) return std::nullopt;
  std::optional<steadyClock::time_point> due;
  for (const auto& [rel, f] : files_) {
    if (f.state != watchFileState::pending) continue;
    const auto at = f.since + lim_.settle;
    if (!due || at < *due) due = at;
  }
  return due;
}

void watcher::cycle(watchRegistry& reg, bool walk) {
  std::lock_guard cycling(cycleMu_);
  if (ctx.stopped()) return;
  {
    std::lock_guard l(mu_);
    // The first cycle after resuming walks the whole folder.
    if (paused_) {
      named.clear();
      dropped.clear();
      return;
    }
  }
  if (!sameFolder()) {
    folderChanged();
    return;
  }
  if (!walk) {
    settled();
    return;
  }
  // What the notices told so far, this walk sees; only later ones call for another.
  if (noticing) takeNotices(notes.drain());
  const bool wholeWalk = whole || !noticing;
  std::optional<std::vector<watchNamedFolder>> folders;
  if (!wholeWalk) folders = namedFolders();
  whole = false;
  named.clear();
  dropped.clear();
  // A change in a folder the notices name is looked for in that folder alone,
  // and in the folders that are new below it.
  if (folders) {
    if (folders->empty()) {
      settled();
      return;
    }
    const auto known = [this](const std::string& relative, const fileIdentity& info) {
      auto it = noticed.find({info.device, info.inode});
      return it != noticed.end() && it->second.relative == relative;
    };
    auto part = scanNamedFolders(local, localInfo, *folders, known, patterns, lim_.files, lim_, folderHook());
    if (part) {
      reg.reads_ += part->reads;
      noteDepth(part->tooDeep);
      pruneNotices(&*part);
      const auto covers = [&](const std::string& rel) { return part->covers(rel); };
      if (auto ready = takeWalk(part->files, covers, &part->regions)) {
        finishWalk(*ready);
        return;
      }
    }
    // A named folder that moved or is unreadable, or more files than a
    // watch holds: the whole folder tells what happened.
    seenNow.clear();
  }
  auto scan = scanWatchFolder(local, patterns, lim_.files, lim_, folderHook());
  if (scan) {
    reg.reads_ += scan->reads;
    noteDepth(scan->tooDeep);
    if (noticing) pruneNotices();
  }
  if (!scan) {
    seenNow.clear();
    if (scan.error().tooMany) {
      setPaused(true);
      addEvent("failed", "", problems::watchTooManyFiles(lim_.files).title + ". Watching was paused.",
               "WATCH_TOO_MANY_FILES", {{"limit", lim_.files}});
    } else {
      addEvent("failed", "", "The local folder could not be read. Nothing was changed on the server.",
               "WATCH_LOCAL_UNREADABLE");
    }
    return;
  }
  if (scan->root != localInfo) {
    folderChanged();
    return;
  }
  const auto everything = [](const std::string&) { return true; };
  if (auto ready = takeWalk(scan->files, everything, nullptr)) finishWalk(*ready);
}

std::optional<std::vector<watchNamedFolder>> watcher::namedFolders() {
  std::vector<watchNamedFolder> out;
  for (int watch : named) {
    if (dropped.count(watch) > 0) continue;
    auto key = byWatch.find(watch);
    if (key == byWatch.end()) return std::nullopt;
    auto folder = noticed.find(key->second);
    if (folder == noticed.end()) return std::nullopt;
    out.push_back({folder->second.relative, {key->second.first, key->second.second}});
  }
  return out;
}

std::optional<watcher::walkTaken> watcher::takeWalk(const watchFiles& found,
                                                    const std::function<bool(const std::string&)>& covers,
                                                    const std::vector<watchRegionScan::region>* regions) {
  const auto now = steadyClock::now();
  walkTaken out;
  std::lock_guard l(mu_);
  // The stored files the walk looked for and did not find.
  std::set<std::string> missing;
  const auto lookAt = [&](std::map<std::string, watchFile>::iterator from, const std::string& prefix) {
    for (auto it = from; it != files_.end(); ++it) {
      if (!prefix.empty() && it->first.compare(0, prefix.size(), prefix) != 0) break;
      if (covers(it->first) && found.count(it->first) == 0) missing.insert(it->first);
    }
  };
  if (!regions) {
    lookAt(files_.begin(), "");
  } else {
    for (const auto& r : *regions) {
      const std::string prefix = r.relative.empty() ? std::string() : r.relative + "/";
      lookAt(prefix.empty() ? files_.begin() : files_.lower_bound(prefix), prefix);
    }
    std::size_t added = 0;
    for (const auto& [rel, e] : found)
      if (files_.count(rel) == 0) ++added;
    // More than a watch holds: only a walk of the whole folder may say so.
    if (files_.size() - missing.size() + added > lim_.files) return std::nullopt;
  }
  for (const auto& [rel, e] : found) {
    auto it = files_.find(rel);
    if (it == files_.end()) {
      out.changed.push_back(rel);
      watchFile f;
      f.sig = e.sig;
      f.info = e.info;
      f.since = now;
      f.state = watchFileState::pending;
      if (auto was = gone_.find(rel); was != gone_.end()) {
        f.onServer = true;
        f.atStart = was->second.atStart;
        f.server = was->second.server;
        gone_.erase(was);
      }
      files_.emplace(rel, std::move(f));
      continue;
    }
    watchFile& f = it->second;
    if (f.sig != e.sig || f.info != e.info) {
      out.changed.push_back(rel);
      f.sig = e.sig;
      f.info = e.info;
      f.since = now;
      f.state = watchFileState::pending;
      f.lastCode.clear();
    }
  }
  for (const std::string& rel : missing) {
    auto it = files_.find(rel);
    out.deleted.push_back(rel);
    if (it->second.onServer) gone_[rel] = it->second;
    files_.erase(it);
  }
  for (const auto& [rel, f] : files_)
    if (f.state == watchFileState::pending && now - f.since >= lim_.settle) out.ready.push_back(rel);
  return out;
}

void watcher::finishWalk(const walkTaken& taken) {
  for (const std::string& rel : taken.deleted)
    addEvent("deleted", rel, "Deleted locally – not removed from server", "WATCH_DELETED_LOCALLY");
  uploadAll(taken.ready);
  // While the changes settle, their server folders are looked for and a
  // session is made ready, so that starting `ssh` does not add to the wait.
  if (!taken.changed.empty() && !ctx.stopped()) lookForFolders(taken.changed, taken.ready.empty());
}

void watcher::settled() {
  const auto now = steadyClock::now();
  std::vector<std::string> ready;
  {
    std::lock_guard l(mu_);
    for (const auto& [rel, f] : files_)
      if (f.state == watchFileState::pending && now - f.since >= lim_.settle) ready.push_back(rel);
  }
  uploadAll(ready);
}

void watcher::uploadAll(const std::vector<std::string>& ready) {
  lookForFolders(ready);
  for (const std::string& rel : ready) {
    if (ctx.stopped()) return;
    {
      std::lock_guard l(mu_);
      if (paused_) return;
    }
    upload(rel);
  }
}

watchSnapshot watcher::snapshot(const std::string& rel, const watchSig& sig, const fileIdentity& info) {
  watchSnapshot s;
  using kind = watchSnapshot::kind;
  if (!sameFolder()) {
    s.k = kind::folder;
    return s;
  }
  auto root = platform::confinedFolder::open(local);
  if (!root) {
    s.k = kind::diag;
    s.diag = explain("Read local folder", root.error());
    return s;
  }
  if (auto self = root->lookup(""); !self || identityOf(*self) != localInfo) {
    s.k = kind::folder;
    return s;
  }
  // The first link on the way from the top, if any.
  const auto linkOnTheWay = [&]() -> std::optional<std::string> {
    std::string prefix;
    for (std::string_view element : elementsOf(rel)) {
      const std::string parent = prefix;
      prefix = prefix.empty() ? std::string(element) : prefix + "/" + std::string(element);
      auto st = root->lookup(prefix);
      if (!st) {
        if (st.error().wrapsCondition(std::errc::too_many_symbolic_link_levels) ||
            st.error().wrapsCondition(std::errc::cross_device_link))
          return parent.empty() ? prefix : parent;
        return std::nullopt;
      }
      if (S_ISLNK(st->st_mode)) return prefix;
    }
    return std::nullopt;
  };
  const auto changedOrLink = [&]() {
    if (auto link = linkOnTheWay()) {
      s.k = kind::link;
      s.link = *link;
    } else {
      s.k = kind::changed;
    }
    return std::move(s);
  };
  if (auto link = linkOnTheWay()) {
    s.k = kind::link;
    s.link = *link;
    return s;
  }
  auto seen = root->lookup(rel);
  if (!seen || !S_ISREG(seen->st_mode) || identityOf(*seen) != info || sigOf(*seen) != sig)
    return changedOrLink();
  auto file = root->openFile(rel, O_RDONLY);
  if (!file) return changedOrLink();
  struct stat opened {};
  if (::fstat(file->get(), &opened) != 0 || !S_ISREG(opened.st_mode) || identityOf(opened) != info ||
      sigOf(opened) != sig)
    return changedOrLink();

  auto folder = platform::privateTempFolder::make(env_.snapshots, "tarvolin-watch-");
  if (!folder) {
    s.k = kind::diag;
    s.diag = explain("Prepare upload", folder.error());
    return s;
  }
  s.folder = std::move(*folder);
  const std::string copyPath = joinPath(s.folder.path(), baseName(rel));
  auto copy = openFile(copyPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!copy) {
    s.folder.remove();
    s.k = kind::diag;
    s.diag = explain("Prepare upload", copy.error());
    return s;
  }
  const auto copyFailed = [&](const error& e) {
    s.folder.remove();
    if (ctx.stopped()) {
      s.k = kind::changed;
    } else {
      s.k = kind::diag;
      s.diag = explain("Read local file", e);
    }
    return std::move(s);
  };
  std::vector<char> buffer(1 << 16);
  std::int64_t copied = 0;
  for (;;) {
    // The watch's end stops the copy before its next read.
    if (auto stopped = ctx.done()) return copyFailed(*stopped);
    const ssize_t n = ::read(file->get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return copyFailed(systemError(errno, "read " + rel));
    }
    if (n == 0) break;
    copied += n;
    if (copied > sig.size) break;
    if (auto written = writeAllTo(copy->get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                  "the snapshot of " + rel);
        !written)
      return copyFailed(written.error());
  }
  if (auto closed = copy->close("the snapshot of " + rel); !closed) return copyFailed(closed.error());
  struct stat after {};
  if (copied != sig.size || ::fstat(file->get(), &after) != 0 || sigOf(after) != sig) {
    s.folder.remove();
    s.k = kind::changed;
    return s;
  }
  s.k = kind::made;
  s.file = copyPath;
  return s;
}

std::string watcher::serverFolderOf(const std::string& rel) const {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? remote : cleanPath(joinPath(remote, rel.substr(0, slash)));
}

std::vector<std::string> watcher::levelsOf(const std::string& folder) const {
  std::vector<std::string> levels;
  for (std::string at = folder; at.size() > remote.size() && at != remote; at = parentPath(at))
    levels.push_back(at);
  std::reverse(levels.begin(), levels.end());
  return levels;
}

void watcher::lookForFolders(const std::vector<std::string>& ready, bool warm) {
  std::set<std::string> unknown;
  {
    std::lock_guard l(mu_);
    if (paused_) return;
    for (const std::string& rel : ready)
      for (const std::string& level : levelsOf(serverFolderOf(rel)))
        if (dirs_.count(level) == 0) unknown.insert(level);
  }
  if (ctx.stopped()) return;
  const auto now = steadyClock::now();
  if (unknown.empty()) {
    // A kept session outlives this interval, so a later change finds it still there.
    const bool kept = env_.transfers.ssh.pool != nullptr;
    if (!warm || !kept || (warmed_ && now - *warmed_ < lim_.warmAgain)) return;
  }
  warmed_ = now;
  // One look for all the files of a cycle: a folder found here needs neither
  // a session of its own nor the gate. Parents come first in this order, and
  // below a missing one nothing is looked at.
  (void)sftp::openSession(env_.transfers.ssh, ctx, account, lim_.folderSession,
                          [&](sftp::wire& w) -> std::optional<problem> {
                            std::set<std::string> missing;
                            for (const std::string& path : unknown) {
                              if (missing.count(parentPath(path)) > 0) {
                                missing.insert(path);
                                continue;
                              }
                              auto seen = w.stat(path);
                              if (!seen || seen->kind() != itemKind::folder) {
                                missing.insert(path);
                                continue;
                              }
                              std::lock_guard l(mu_);
                              dirs_.insert(path);
                            }
                            return std::nullopt;
                          });
}

std::optional<problem> watcher::ensureFolder(const std::string& folder) {
  {
    std::lock_guard l(mu_);
    if (dirs_.count(folder) > 0) return std::nullopt;
  }
  const std::vector<std::string> levels = levelsOf(folder);
  const auto known = [&](const std::string& path) {
    std::lock_guard l(mu_);
    return dirs_.count(path) > 0;
  };
  const auto accept = [&](const std::string& path) {
    std::lock_guard l(mu_);
    dirs_.insert(path);
  };
  // Looking changes nothing, so it needs no gate: a folder already on the
  // server costs no wait for the other work. Only creating one takes the gate.
  bool missing = false;
  auto looked = sftp::openSession(env_.transfers.ssh, ctx, account, lim_.folderSession,
                                  [&](sftp::wire& w) -> std::optional<problem> {
                                    for (const std::string& path : levels) {
                                      if (known(path)) continue;
                                      auto seen = w.stat(path);
                                      if (!seen || seen->kind() != itemKind::folder) {
                                        missing = true;
                                        return std::nullopt;
                                      }
                                      accept(path);
                                    }
                                    return std::nullopt;
                                  });
  if (looked || !missing) return looked;
  std::unique_lock gate(*env_.gate, std::try_to_lock);
  if (!gate.owns_lock()) return problems::busy();
  return sftp::openSession(env_.transfers.ssh, ctx, account, lim_.folderSession,
                           [&](sftp::wire& w) -> std::optional<problem> {
                             for (const std::string& path : levels) {
                               if (known(path)) continue;
                               if (auto made = w.mkdir(path); !made) {
                                 auto seen = w.stat(path);
                                 if (!seen || seen->kind() != itemKind::folder)
                                   return explain("Create server folder", made.error());
                               }
                               accept(path);
                             }
                             return std::nullopt;
                           });
}

void watcher::upload(const std::string& rel) {
  watchFile noted;
  {
    std::lock_guard l(mu_);
    auto it = files_.find(rel);
    if (it == files_.end() || it->second.state != watchFileState::pending) return;
    watchFile& f = it->second;
    // Taken to be on the server, but which copy is there is not known: only
    // the walk of the server folder can tell, and without it nothing is replaced.
    if (f.onServer && !f.server) {
      if (f.atStart && serverWalk_ == watchServerWalk::reading) {
        if (f.lastCode != watchServerWaitCode)
          addEventLocked("waiting", rel,
                         "Waiting: Tarvolin is still reading the server folder to learn which copy there it "
                         "may replace",
                         std::string(watchServerWaitCode));
        f.lastCode = watchServerWaitCode;
        return;
      }
      f.state = watchFileState::failed;
      f.lastCode = codes::watchConflict;
      addEventLocked("failed", rel,
                     "Not replaced: Tarvolin could not see the server's copy of this file when watching "
                     "started. Nothing was replaced.",
                     "WATCH_SERVER_UNSEEN", {{"cause", codes::watchConflict}});
      return;
    }
    noted = f;
  }
  const bool mayReplace = noted.onServer;
  std::optional<problem> issue;
  watchSnapshot snap = snapshot(rel, noted.sig, noted.info);
  switch (snap.k) {
    case watchSnapshot::kind::changed:
      return;
    case watchSnapshot::kind::folder:
      folderChanged();
      return;
    case watchSnapshot::kind::link: {
      std::lock_guard l(mu_);
      if (auto it = files_.find(rel); it != files_.end() && it->second.sig == noted.sig) {
        it->second.state = watchFileState::failed;
        it->second.lastCode = "WATCH_SKIPPED_SYMLINK";
      }
      addEventLocked("failed", rel,
                     "Not uploaded: " + snap.link +
                         " is a link now. Links are never followed, so nothing outside the watched folder "
                         "was sent.",
                     "WATCH_SKIPPED_SYMLINK", {{"link", snap.link}});
      return;
    }
    case watchSnapshot::kind::diag:
      issue = snap.diag;
      break;
    case watchSnapshot::kind::made:
      break;
  }
  const std::string serverFolder = serverFolderOf(rel);
  if (!issue) issue = ensureFolder(serverFolder);
  std::optional<watchServerCopy> uploadedCopy;
  if (!issue) {
    transferRequest t;
    {
      std::lock_guard l(mu_);
      ++seq_;
      current_ = rel;
      t.transferId = "watch-" + id + "-" + std::to_string(seq_);
    }
    t.action = "transfer";
    t.kind = itemKind::file;
    t.direction = transferDirection::upload;
    t.account = account;
    t.connectionId = connectionId;
    t.source = snap.file;
    t.path = serverFolder;
    t.overwrite = mayReplace;
    const std::string destination = joinPath(serverFolder, baseName(rel));
    t.beforePublish = [&](sftp::wire& w, const std::string& temporary) -> std::optional<problem> {
      if (mayReplace) {
        auto seen = w.stat(destination);
        if (seen) {
          if (serverChanged(*seen, noted)) return problems::watchConflict();
        } else if (!seen.error().wraps(
                       [](const error& e) { return e.kind == errorKind::sftpStatus && e.status == 2; })) {
          return explain("Check server file", seen.error());
        }
      }
      // Published by a link or a rename, the file keeps these.
      if (auto made = w.stat(temporary); made && made->sizeKnown)
        uploadedCopy = watchServerCopy{static_cast<std::int64_t>(made->size), made->modified};
      return std::nullopt;
    };
    transferEnv frame = env_.transfers;
    // The history names the watched file, not its snapshot.
    if (env_.transfers.ended) {
      frame.ended = [ended = env_.transfers.ended, shown = joinPath(local, rel)](
                        transferProgress& progress, std::chrono::steady_clock::time_point began,
                        const transferRequest& req, const transferResult& res) {
        transferRequest named = req;
        named.source = shown;
        named.beforePublish = nullptr;
        ended(progress, began, named, res);
      };
    }
    transferResult done = startTransfer(frame, ctx, t);
    issue = std::move(done.error);
    std::lock_guard l(mu_);
    current_.clear();
  }
  if (ctx.stopped()) return;
  std::lock_guard l(mu_);
  auto it = files_.find(rel);
  const bool ok = !issue || issue->warning;
  if (it == files_.end() || it->second.sig != noted.sig) {
    // Changed or gone meanwhile: what went up still counts; the next cycles take the rest.
    if (ok) {
      ++uploaded_;
      if (it != files_.end()) {
        it->second.onServer = true;
        it->second.atStart = false;
        it->second.server = uploadedCopy;
      }
    }
    return;
  }
  watchFile& f = it->second;
  if (ok) {
    f.state = watchFileState::synced;
    f.onServer = true;
    f.lastCode.clear();
    f.atStart = false;
    f.server = uploadedCopy;
    ++uploaded_;
    std::string text = mayReplace ? "Replaced on the server" : "Uploaded";
    boost::json::object params;
    if (issue) {
      text += " – " + issue->title;
      params = {{"cause", issue->code}, {"title", issue->title}};
    }
    addEventLocked(mayReplace ? "replaced" : "uploaded", rel, std::move(text),
                   mayReplace ? "WATCH_REPLACED" : "WATCH_UPLOADED", std::move(params));
    return;
  }
  const std::string code = issue->code;
  if (retried(code)) {
    if (code == codes::sourceChanged) f.since = steadyClock::now();
    if (code != f.lastCode)
      addEventLocked("waiting", rel, "Waiting: " + issue->title, "WATCH_BUSY_RETRY",
                     {{"cause", code}, {"title", issue->title}});
    f.lastCode = code;
    return;
  }
  f.state = watchFileState::failed;
  f.lastCode = code;
  if (code == codes::destinationExists) {
    addEventLocked("failed", rel,
                   "Not uploaded: a file with this name already exists on the server and new files never "
                   "replace it",
                   "WATCH_EXISTS_ON_SERVER", {{"cause", code}});
  } else if (code == codes::watchConflict) {
    addEventLocked("failed", rel,
                   "Not replaced: the file on the server was changed since Tarvolin last saw it. Nothing was "
                   "replaced.",
                   "WATCH_CONFLICT", {{"cause", code}});
  } else {
    addEventLocked("failed", rel, "Failed: " + issue->title, "WATCH_FAILED",
                   {{"cause", code}, {"title", issue->title}});
  }
}

watchRegistry::watchRegistry(watchLimits lim) : lim_(lim) {}

watchRegistry::~watchRegistry() { stopAll(); }

std::expected<watchInfo, problem> watchRegistry::start(const watchEnv& env, const watchStart& req) {
  reap();
  auto [account, refused] = req.account.checked();
  if (refused) return std::unexpected(*refused);
  if (account.protocolName() != "sftp") return std::unexpected(problems::watchSftpOnly());
  auto conn = env.conns->conn(req.connectionId);
  if (!conn) return std::unexpected(problems::watchNotConnected(false));
  if (conn->account.signature() != account.signature())
    return std::unexpected(problems::watchNotConnected(true));
  const std::string local = req.localPath.empty() ? std::string() : cleanPath(req.localPath);
  if (local.empty() || local.front() != '/') return std::unexpected(problems::watchLocalPath(false));
  struct stat st {};
  if (::lstat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(problems::watchLocalPath(true));
  if (req.remotePath.empty() || req.remotePath.front() != '/' ||
      req.remotePath.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return std::unexpected(problems::watchRemotePath());
  const std::string remote = cleanPath(req.remotePath);
  auto patterns = watchExcludes(req.exclude, lim_);
  if (!patterns) return std::unexpected(patterns.error());
  const auto taken = [&]() -> std::optional<problem> {
    std::lock_guard l(mu_);
    for (const auto& [id, w] : m_) {
      if (w->connectionId == req.connectionId && w->local == local && w->remote == remote)
        return problems::watchExists();
    }
    if (m_.size() >= lim_.running) return problems::watchLimit(lim_.running);
    return std::nullopt;
  };
  if (auto refusedNow = taken()) return std::unexpected(*refusedNow);

  auto w = std::make_shared<watcher>(env, lim_);
  w->connectionId = req.connectionId;
  w->account = account;
  w->local = local;
  w->localInfo = identityOf(st);
  w->remote = remote;
  w->patterns = std::move(*patterns);
  if (auto opened = platform::folderChanges::open(); opened) {
    w->notes = std::move(*opened);
    w->noticing = true;
  }
  auto scan = scanWatchFolder(local, w->patterns, lim_.files, lim_, w->folderHook());
  if (!scan) {
    if (scan.error().tooMany) return std::unexpected(problems::watchTooManyFiles(lim_.files));
    return std::unexpected(explain("Read local folder", scan.error().cause));
  }
  if (scan->root != w->localInfo) return std::unexpected(problems::watchLocalPath(true));
  reads_ += scan->reads;
  if (w->noticing) {
    w->seenNow.clear();
    auto root = openFile(local, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // Where notices miss changes made elsewhere the folder is walked on every poll.
    if (!root || !platform::noticesComplete(root->get())) {
      w->noticing = false;
      w->noticed.clear();
      w->notes = {};
    }
  }
  w->takeBaseline(scan->files);
  w->started = unixMillisNow();
  {
    std::lock_guard l(mu_);
    if (m_.size() >= lim_.running) return std::unexpected(problems::watchLimit(lim_.running));
    for (const auto& [id, other] : m_) {
      if (other->connectionId == req.connectionId && other->local == local && other->remote == remote)
        return std::unexpected(problems::watchExists());
    }
    ++next_;
    w->num = next_;
    w->id = "w" + std::to_string(next_);
    m_[w->id] = w;
  }
  const std::size_t count = scan->files.size();
  w->addEvent("info", "",
              "Watching " + local + " – " + remote + " on the server. " + countedFiles(count) +
                  " at the start; nothing was uploaded.",
              "WATCH_STARTED", {{"local", local}, {"remote", remote}, {"count", count}});
  w->noteDepth(scan->tooDeep);
  w->startServerWalk();
  {
    std::lock_guard l(tasksMu_);
    tasks_.emplace_back(w, std::jthread([w, this, log = env.log] {
                          // A fault in one watch ends that watch, never the engine.
                          try {
                            w->loop(*this);
                            return;
                          } catch (const std::exception& e) {
                            if (log) log("watch " + w->id + " ended: " + e.what());
                          } catch (...) {
                            if (log) log("watch " + w->id + " ended: an exception of unknown type");
                          }
                          stopWatch(w, "");
                          w->joinServerWalk();
                          w->markEnded();
                        }));
  }
  return w->info();
}

std::vector<watchInfo> watchRegistry::list() {
  std::vector<std::shared_ptr<watcher>> running;
  {
    std::lock_guard l(mu_);
    for (const auto& [id, w] : m_) running.push_back(w);
  }
  std::sort(
      running.begin(), running.end(),
      [](const std::shared_ptr<watcher>& a, const std::shared_ptr<watcher>& b) { return a->num < b->num; });
  std::vector<watchInfo> out;
  out.reserve(running.size());
  for (const auto& w : running) out.push_back(w->info());
  return out;
}

std::expected<std::vector<watchInfo>, problem> watchRegistry::pause(const std::string& id, bool paused) {
  std::shared_ptr<watcher> w;
  {
    std::lock_guard l(mu_);
    if (auto it = m_.find(id); it != m_.end()) w = it->second;
  }
  if (!w) return std::unexpected(problems::watchNotFound());
  w->setPaused(paused);
  return list();
}

std::expected<std::vector<watchInfo>, problem> watchRegistry::stop(const std::string& id) {
  std::shared_ptr<watcher> w;
  {
    std::lock_guard l(mu_);
    if (auto it = m_.find(id); it != m_.end()) w = it->second;
  }
  if (!w) return std::unexpected(problems::watchNotFound());
  stopWatch(w, "WATCH_STOPPED");
  w->waitEnded(lim_.stopWait);
  reap();
  return list();
}

bool watchRegistry::stopWatch(const std::shared_ptr<watcher>& w, std::string_view code) {
  bool registered = false;
  {
    std::lock_guard l(mu_);
    if (auto it = m_.find(w->id); it != m_.end() && it->second == w) {
      m_.erase(it);
      registered = true;
    }
  }
  w->ctx.cancel();
  if (registered && !code.empty())
    w->addEvent("info", "", code == "WATCH_STOPPED_CLOSED" ? "Stopped: the connection was closed" : "Stopped",
                std::string(code));
  return registered;
}

void watchRegistry::stopConnection(const std::string& connectionId) {
  std::vector<std::shared_ptr<watcher>> stopping;
  {
    std::lock_guard l(mu_);
    for (const auto& [id, w] : m_)
      if (w->connectionId == connectionId) stopping.push_back(w);
  }
  for (const auto& w : stopping) stopWatch(w, "WATCH_STOPPED_CLOSED");
}

void watchRegistry::stopAll() {
  std::vector<std::shared_ptr<watcher>> stopping;
  {
    std::lock_guard l(mu_);
    for (const auto& [id, w] : m_) stopping.push_back(w);
  }
  for (const auto& w : stopping) stopWatch(w, "");
  std::list<std::pair<std::shared_ptr<watcher>, std::jthread>> tasks;
  {
    std::lock_guard l(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& [w, task] : tasks) w->ctx.cancel();
  tasks.clear();  // joins
}

void watchRegistry::reap() {
  std::list<std::pair<std::shared_ptr<watcher>, std::jthread>> done;
  {
    std::lock_guard l(tasksMu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->first->ended()) {
        auto next = std::next(it);
        done.splice(done.end(), tasks_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  done.clear();
}

std::uint64_t watchRegistry::folderReads() const { return reads_.load(); }

}  // namespace tarvolin
