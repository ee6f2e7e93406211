#pragma once
// Watch and upload: a local folder whose new and changed files go up to a
// server folder over SFTP, each as an ordinary single-file upload of the
// transfer engine from a private snapshot copy. Nothing is deleted or renamed
// on the server, links are never followed, and nothing outside the folder is
// read. A file new to the watch never replaces one on the server, and a file
// the watch may replace is not replaced when the server's copy changed in a way
// the watch did not see.
//
// Each watch is a task of its own. It looks at its folder by walking it; a
// change is acted on only once a walk saw it and a later walk found it
// unchanged for the settle time. Change notices of the folder decide when to
// walk: without them (or where they can miss changes) the task walks on every
// poll, with them only after a notice and, as a check on them, now and then.
//
// Locks: the registry's lock guards its map and counter only, each watch's
// lock its state; neither is held while another is taken, nor during a walk, a
// snapshot, a folder creation or an upload.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/fields.h"
#include "core/glob.h"
#include "core/problem.h"
#include "core/profile.h"
#include "servers/registry.h"
#include "transfer/gate.h"
#include "transfer/tracked.h"

namespace tarvolin {

struct watchLimits {
  std::chrono::milliseconds poll{2000};            // between two looks at the folder and its connection
  std::chrono::milliseconds settle{1500};          // a change stays unchanged this long before it goes up
  std::size_t files = 20000;                       // files one watch holds
  std::size_t running = 3;                         // watches at once
  std::size_t events = 50;                         // events a watch keeps
  std::size_t patterns = 64;                       // exclusion patterns of one request
  std::size_t patternBytes = 256;                  // bytes of one pattern
  std::size_t depth = 64;                          // folder levels a walk enters (each holds a descriptor)
  std::chrono::milliseconds stopWait{5000};        // "watch-stop" waits for the task this long
  std::chrono::milliseconds folderSession{18000};  // the session that creates server folders
  // The walk of the server folder at the start, which tells the copies a
  // watch may replace: its session's whole time, and the entries it lists.
  std::chrono::milliseconds serverWalk{300000};
  std::size_t serverEntries = 100000;
  // With change notices: a notice is walked on this long after it came, so a
  // burst of writes costs one walk; and the folder is walked this often even
  // without a notice, in case one was missed.
  std::chrono::milliseconds noticeDelay{100};
  std::chrono::milliseconds noticeCheck{600000};
  // A change makes a session ready for its upload at most this often; the
  // sessions' pool keeps an idle one longer.
  std::chrono::milliseconds warmAgain{5000};
};

// One event of a watch, as the page shows it (times in Unix milliseconds).
#define TARVOLIN_WATCH_EVENT_FIELDS(X) \
  X(std::int64_t, time, always)        \
  X(std::string, kind, always)         \
  X(std::string, path, omitEmpty)      \
  X(std::string, text, always)         \
  X(std::string, code, always)         \
  X(boost::json::value, params, omitEmpty)
struct watchEvent {
  TARVOLIN_FIELDS(watchEvent, TARVOLIN_WATCH_EVENT_FIELDS)
};

// A watch as the page sees it.
#define TARVOLIN_WATCH_INFO_FIELDS(X)          \
  X(std::string, id, always)                   \
  X(std::string, connectionId, always)         \
  X(std::string, localPath, always)            \
  X(std::string, remotePath, always)           \
  X(std::vector<std::string>, exclude, always) \
  X(std::string, state, always)                \
  X(std::int64_t, files, always)               \
  X(std::int64_t, uploaded, always)            \
  X(std::int64_t, failed, always)              \
  X(std::int64_t, pending, always)             \
  X(std::string, current, omitEmpty)           \
  X(std::int64_t, started, always)             \
  X(std::vector<::tarvolin::watchEvent>, events, always)
struct watchInfo {
  TARVOLIN_FIELDS(watchInfo, TARVOLIN_WATCH_INFO_FIELDS)
};

// The patterns every watch leaves out, before the user's own.
const std::vector<std::string>& defaultWatchExcludes();

// One exclusion pattern, ready to match.
struct watchPattern {
  std::string text;                // as listed
  bool folderOnly = false;         // it ended in "/"
  bool wholePath = false;          // it holds another "/": matched against the whole relative path
  std::vector<globPattern> parts;  // one per "/"-separated element
};

// The defaults followed by the request's patterns (trimmed, empty and repeated
// ones left out), or WATCH_EXCLUDE for too many patterns or one that cannot be
// used. Pure.
std::expected<std::vector<watchPattern>, problem> watchExcludes(const std::vector<std::string>& requested,
                                                                const watchLimits& lim = {});
// True when the first pattern that applies to the item matches it: a pattern
// ending in "/" applies to folders only; one without another "/" is matched
// against the item's own name at any depth, one with a "/" against the whole
// "/"-separated relative path. Pure.
bool watchExcluded(std::string_view relative, bool folder, const std::vector<watchPattern>& patterns);

// What a walk saw of one file: its size, its modification time in Unix
// nanoseconds and its identity.
struct watchSig {
  std::int64_t size = 0;
  std::int64_t mod = 0;
  bool operator==(const watchSig&) const = default;
};
struct fileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const fileIdentity&) const = default;
};
struct watchEntry {
  watchSig sig;
  fileIdentity info;
};
// The files of a walk by relative path ("/"-separated), in byte order.
using watchFiles = std::map<std::string, watchEntry>;

struct watchScan {
  watchFiles files;
  fileIdentity root;      // the folder that was walked
  std::size_t reads = 0;  // folders read
  std::string tooDeep;    // the first folder not entered for its depth, if any
};
struct watchScanFailure {
  bool tooMany = false;  // more than the limit of files
  error cause;           // otherwise: the folder itself could not be read
};
// Called with every folder a walk enters (the watched one first) while it is
// open, with its relative path ("" for the watched folder).
using watchFolderSeen = std::function<void(int folder, const struct stat& seen, const std::string& relative)>;

// Walks `folder` in byte order without following links: regular files with a
// valid UTF-8 relative path and a valid name that no pattern excludes; links
// and special items are not listed, excluded folders not entered; an item that
// cannot be read is left out (a folder with all below it). More than `limit`
// files fail with `tooMany`; an error on the folder itself fails with it.
// Blocks as long as the file system; any thread.
std::expected<watchScan, watchScanFailure> scanWatchFolder(const std::string& folder,
                                                           const std::vector<watchPattern>& patterns,
                                                           std::size_t limit, const watchLimits& lim = {},
                                                           const watchFolderSeen& seen = {});

// A folder a change notice named: where the last walk saw it, and which folder it was.
struct watchNamedFolder {
  std::string relative;  // "" for the watched folder
  fileIdentity info;
};
// Whether a walk's caller already knows the folder at `relative` as `info`.
using watchKnownFolder = std::function<bool(const std::string& relative, const fileIdentity& info)>;

// What a walk of named folders saw. Each named folder is a region: its own
// files and everything below it except the subfolders the caller knew and
// still found there (`untouched`), whose own notices tell of their changes.
// `files` are the files found in the regions.
struct watchRegionScan {
  struct region {
    std::string relative;
    std::set<std::string> untouched;  // names of subfolders not entered
  };
  watchFiles files;
  std::vector<region> regions;
  std::size_t reads = 0;
  std::string tooDeep;  // the first folder not entered for its depth, if any
  // Whether the file at `relative` lies in one of the regions. Pure.
  bool covers(std::string_view relative) const;
  // Whether the folder at `relative` is a region's own or lies in one. Pure.
  bool coversFolder(std::string_view relative) const;
};

// Walks only the `named` folders of `folder`, by the same rules as
// `scanWatchFolder`, entering below each only the subfolders that `known`
// does not know at their path. None when the watched folder is not `root`,
// or a named folder is no longer that folder at its path (reached without
// following links) or cannot be read: the caller walks the whole folder then.
// More than `limit` files found also give none. Any thread.
std::optional<watchRegionScan> scanNamedFolders(const std::string& folder, const fileIdentity& root,
                                                const std::vector<watchNamedFolder>& named,
                                                const watchKnownFolder& known,
                                                const std::vector<watchPattern>& patterns, std::size_t limit,
                                                const watchLimits& lim = {},
                                                const watchFolderSeen& seen = {});

// What a watch needs of the engine.
struct watchEnv {
  remoteConns* conns = nullptr;
  workGate* gate = nullptr;
  // The uploads' frame; its `ended` keeps the history, and its sessions'
  // setup opens the session that creates server folders.
  transferEnv transfers;
  // The private folder (mode 0700) that holds the snapshot copies.
  std::string snapshots;
  // Takes one line for the engine log.
  std::function<void(const std::string&)> log;
};

// What "watch-start" asks for.
struct watchStart {
  std::string connectionId;
  profile account;
  std::string localPath;
  std::string remotePath;
  std::vector<std::string> exclude;
};

class watcher;

// The running watches by id. Lives as long as the engine; its end stops every
// watch and waits for their tasks.
class watchRegistry {
 public:
  explicit watchRegistry(watchLimits lim = {});
  ~watchRegistry();
  watchRegistry(const watchRegistry&) = delete;
  watchRegistry& operator=(const watchRegistry&) = delete;

  const watchLimits& lim() const { return lim_; }

  // "watch-start": every check, the first walk, then the watch's task; gives
  // the new watch, or the first problem. Request thread; blocks for the walk.
  std::expected<watchInfo, problem> start(const watchEnv& env, const watchStart& req);
  // Every running watch in start order. Any thread.
  std::vector<watchInfo> list();
  // "watch-pause", "watch-resume": the list afterwards, or WATCH_NOT_FOUND.
  std::expected<std::vector<watchInfo>, problem> pause(const std::string& id, bool paused);
  // "watch-stop": stops the watch and its upload, waits a while for its task,
  // and gives the list, or WATCH_NOT_FOUND.
  std::expected<std::vector<watchInfo>, problem> stop(const std::string& id);
  // Stops every watch of a connection id without waiting. Any thread.
  void stopConnection(const std::string& connectionId);
  // Stops every watch and waits for their tasks.
  void stopAll();

  // Folders the tasks read so far, all watches together. Any thread.
  std::uint64_t folderReads() const;

 private:
  friend class watcher;
  // Stops `w` with `code` (none: no event); false when it was no longer registered.
  bool stopWatch(const std::shared_ptr<watcher>& w, std::string_view code);
  // Joins the tasks that ended.
  void reap();

  watchLimits lim_;
  mutable std::mutex mu_;  // leaf: `m_` and `next_`
  std::map<std::string, std::shared_ptr<watcher>> m_;
  std::uint64_t next_ = 0;
  std::mutex tasksMu_;  // leaf: `tasks_`
  std::list<std::pair<std::shared_ptr<watcher>, std::jthread>> tasks_;
  std::atomic<std::uint64_t> reads_{0};
};

}  // namespace tarvolin
