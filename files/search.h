#pragma once
// Recursive search by name below one folder, on this computer, over SFTP and
// on a tab's FTP or FTPS connection, and the registry of the searches and
// folder sizes that run, so that other requests can poll and stop them by the
// page's id.
//
// A search is a bounded read: it ends by itself after a number of names, of
// matches or of seconds, lists no folder deeper than a number of levels below
// the searched one and never enters a link. It then answers what it found,
// marked truncated with the first reason that ended it. The walk reads
// folders through a `treeLister`, so it works the same on every side.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "core/listing.h"
#include "core/problem.h"
#include "core/profile.h"
#include "ftp/client.h"
#include "net/context.h"
#include "servers/connect.h"
#include "sftp/session.h"
#include "transfer/folder_plan.h"

namespace tarvolin {

struct searchLimits {
  std::size_t maxScanned = 50000;  // names examined
  std::size_t maxMatches = 1000;
  std::size_t maxDepth = 32;     // levels below the searched folder that are listed
  std::size_t maxPattern = 256;  // code points of a pattern
  std::chrono::milliseconds timeout{60000};
  // What an SFTP session may take beyond the search's own limit, so that
  // the walk, not the session, reaches the limit first.
  std::chrono::milliseconds sessionExtra{5000};
  // Unreadable folders the answer names, the first met; all are counted.
  std::size_t namedUnreadable = 3;
  // Threads that list the folders of a local search ahead of its walk (0:
  // the walk lists each itself), and the listings they may hold at a time.
  std::size_t readThreads = 3;
  std::size_t readAhead = 64;
};

// Why a search or folder size ended before it covered the whole tree.
namespace endReasons {
inline constexpr std::string_view scanned{"scanned"};
inline constexpr std::string_view matches{"matches"};
inline constexpr std::string_view depth{"depth"};
inline constexpr std::string_view items{"items"};
inline constexpr std::string_view time{"time"};
inline constexpr std::string_view stopped{"stopped"};
}  // namespace endReasons

#define TARVOLIN_SEARCH_RESULT_FIELDS(X)                            \
  X(std::string, root, omitEmpty)                                   \
  X(std::optional<std::vector<::tarvolin::entry>>, matches, always) \
  X(bool, truncated, always)                                        \
  X(std::string, reason, omitEmpty)                                 \
  X(std::int64_t, scanned, always)                                  \
  X(std::int64_t, skipped, omitEmpty)                               \
  X(std::vector<std::string>, unreadable, omitEmpty)                \
  X(bool, running, omitEmpty)
struct searchResult {
  TARVOLIN_FIELDS(searchResult, TARVOLIN_SEARCH_RESULT_FIELDS)
};

// One running search or folder size, shared by the request that runs it and
// the requests that poll or stop it.
struct searchOperation {
  std::function<void()> cancel;
  // Names examined so far: the walk stores each new count, polls read it.
  std::atomic<std::int64_t> scanned{0};
};

// The operations of one kind that run, by the page's id, and the ids stopped
// before anything ran under them (the page sends a stop on a request of its
// own, which may arrive first). Its lock is a leaf, held only around its map
// and list. Any thread.
class searchRegistry {
 public:
  explicit searchRegistry(std::size_t remembered = 32) : remembered_(remembered) {}

  // Registers a new operation under `id`; none when `id` already runs. An id
  // stopped early is forgotten once and `cancel` runs before this returns.
  std::shared_ptr<searchOperation> start(const std::string& id, std::function<void()> cancel);
  // Removes `id` only while `op` is the operation registered under it.
  void finish(const std::string& id, const std::shared_ptr<searchOperation>& op);
  // Stops the operation of `id`, or remembers the id for its start.
  void cancel(const std::string& id);
  std::shared_ptr<searchOperation> find(const std::string& id);

 private:
  std::size_t remembered_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<searchOperation>> running_;
  std::deque<std::string> cancelled_;
};

// The form of a search's or folder size's id: 1 to 128 ASCII letters, digits,
// underscores and hyphens.
bool validSearchId(std::string_view id);

// Whether a name matches a search.
using nameMatcher = std::function<bool(std::string_view name)>;

// The matcher of a pattern in the mode "contains" (or empty), "glob" or
// "regex", folding case unless `caseSensitive`.
std::expected<nameMatcher, problem> searchMatcher(std::string_view pattern, std::string_view mode,
                                                  bool caseSensitive, const searchLimits& lim = {});

// One search as the page asks for it.
struct searchRequest {
  std::string searchId;
  std::string side;  // "local" or "remote"
  std::string path;
  std::string pattern;
  std::string mode;
  bool caseSensitive = false;
  profile account;  // with the password the page sent, if any
  std::string connectionId;
};

// The request checks, in order, and the matcher they end with.
std::expected<nameMatcher, problem> checkSearch(const searchRequest& req, const searchLimits& lim = {});

// Whether a failed subfolder listing ends the whole walk; unset: never.
using fatalListing = std::function<bool(const problem&)>;

// The walk below `root`, depth first, each folder read through `read`. A
// listing of `root` that fails is the problem; a failed subfolder counts as
// skipped unless `fatal` says it ends the walk. Calling thread.
std::expected<searchResult, problem> searchTree(const context& ctx, const std::string& root,
                                                const nameMatcher& matcher, searchOperation& op,
                                                const treeLister& read, const fatalListing& fatal = {},
                                                const searchLimits& lim = {});

// A folder of this computer for a walk: links never followed and shown as
// kind "other", names in byte order, folders with their paths. Kinds come from
// the folder itself where it tells them; the items' information (sizes and
// times) is read only with `details`, so that a walk by name costs no look at
// every item, and the paths of other items only with `otherPaths`, which a
// walk that adds up sizes does without. Fails as `readLocalTree` does.
treeResult<listing> readLocalItems(const std::string& folder, bool details, bool otherPaths);

// On this computer: `root` cleaned, and resolved first when it is a link.
std::expected<searchResult, problem> searchLocal(const context& ctx, const std::string& root,
                                                 const nameMatcher& matcher, searchOperation& op,
                                                 const searchLimits& lim = {});

// The walk inside an SFTP session: folders listed at their canonical paths.
std::expected<searchResult, problem> searchSFTPTree(const context& ctx, sftp::wire& w,
                                                    const std::string& root, const nameMatcher& matcher,
                                                    searchOperation& op, const searchLimits& lim = {});

// One SFTP session for the whole search, bounded by the search's limit.
std::expected<searchResult, problem> searchSFTP(const sftp::sshSetup& ssh, const context& ctx,
                                                const searchRequest& req, const nameMatcher& matcher,
                                                searchOperation& op, const searchLimits& lim = {});

// The problem of a server search whose session failed after `ctx` ended.
problem searchInterrupted(const context& ctx);

// The walk of a search or folder size on a tab's FTP client: its problem,
// and in `lost` whether a listing lost the control connection.
using ftpScanWalk = std::function<std::optional<problem>(ftpClient& c, bool& lost)>;

// Runs `walk` on the FTP connection of `connectionId` when that is free and
// signed in as `account`: BUSY while another request holds it, PASSWORD_REQUIRED
// without such a connection. A walk that was stopped, lost the connection or
// failed leaves the connection closed, so its next use signs in again.
std::optional<problem> onFTPScan(const context& ctx, connectEnv& env, const std::string& connectionId,
                                 const profile& account, const ftpScanWalk& walk);

std::expected<searchResult, problem> ftpSearch(const context& ctx, connectEnv& env,
                                               const nameMatcher& matcher, searchOperation& op,
                                               const searchRequest& req, const searchLimits& lim = {});

}  // namespace tarvolin
