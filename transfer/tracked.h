#pragma once
// Tracked transfers: the "transfer" action from its checks and slot to its
// final problem, with the progress record registered under the page's id, the
// stall watcher, the time limit, "transfer-progress" and "cancel-transfer".

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bandwidth.h"
#include "core/name_filter.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "servers/connect.h"
#include "sftp/session.h"
#include "transfer/folder_plan.h"
#include "transfer/gate.h"
#include "transfer/sftp_files.h"
#include "transfer/verify.h"

namespace tarvolin {

struct folderWork;

struct transferLimits {
  std::chrono::milliseconds maxDuration = std::chrono::hours(24);  // one transfer, end to end
  std::chrono::milliseconds stall = std::chrono::seconds(120);     // nothing moved for this long
  // Nothing moved while an SFTP session is still being opened (connecting,
  // signing in), which moves no bytes and on a loaded machine may take longer
  // than a short stall limit allows.
  std::chrono::milliseconds opening = std::chrono::seconds(120);
  std::chrono::milliseconds uploadCleanup = std::chrono::seconds(10);
  // A queued job sent ahead of its turn waits this long at most for a slot.
  std::chrono::milliseconds slotWait = std::chrono::seconds(30);
  partialLimits partial;
  rangeLimits ranges;  // a large single-file SFTP download or upload over several sessions
  verifyLimits verify;
  folderLimits folder;
  // A copy between two servers: the largest item (20 GiB), and the free space
  // that must stay on this computer after the item is there (64 MiB).
  std::uint64_t relayLimit = 21474836480;
  std::uint64_t relayMargin = 67108864;
};

// What a transfer request carries (the fields of the page's "transfer").
struct transferRequest {
  std::string action = "transfer";
  std::string transferId;
  transferDirection direction = transferDirection::none;
  itemKind kind = itemKind::none;  // none: a file
  std::string path;                // the destination folder
  std::string source;              // the file to send
  profile account;                 // with its password for this use
  std::string connectionId;
  // A copy between two servers: the source side (`account` is the destination).
  profile sourceProfile;
  std::string sourceConnectionId;
  bool overwrite = false;
  bool verify = false;
  // Folders: accept an existing destination folder, skip files already there.
  bool merge = false;
  bool resume = false;
  bool noFilters = false;
  // Sent ahead of its turn by the queue: waits for a slot (see
  // `transferLimits::slotWait`) instead of answering BUSY at once.
  bool awaitSlot = false;
  std::vector<std::string> jobExclude;
  std::vector<std::string> jobInclude;
  // Set only inside the engine (a folder watch), never from a page's request:
  // called on a file uploaded over SFTP with its complete, closed temporary
  // file, just before it is published; a problem ends the upload unpublished.
  std::function<std::optional<problem>(sftp::wire& w, const std::string& temporary)> beforePublish;
};

// What "transfer" answers: the published path, the final problem or warning,
// and the last snapshot.
struct transferResult {
  std::string destination;
  std::optional<problem> error;
  progressSnapshot progress;
  std::optional<verifyResult> verify;       // what the verification found, once it ran
  std::optional<excludedSummary> excluded;  // what a folder's filter left out
};

// An FTP or FTPS single-file transfer of the tab's connection, run inside the
// tracked frame: `scope` is the operation's (its stop is the user's cancel, a
// stall or the time limit), `progress` and `bandwidth` are the record and limit
// its data loop feeds, `verifier` (null unless asked for) takes its copy;
// `folder` is set for a folder request. It holds the tab connection's own lock
// for its run.
using ftpTransferWork = std::function<transferResult(
    const context& scope, const transferRequest& req, transferProgress& progress,
    const bandwidthScope& bandwidth, transferVerifier* verifier, folderWork* folder)>;

// What the transfer frame needs of the engine.
struct transferEnv {
  sftp::sshSetup ssh;
  workGate* gate = nullptr;
  activeTransfers* running = nullptr;
  // The engine's one stall-watching thread; each transfer watches on a
  // thread of its own without it.
  stallWatchers* watchers = nullptr;
  bandwidthLimiter* limiter = nullptr;
  ftpTransferWork ftp;  // absent while FTP transfers are not built
  // The tabs' connections, for the FTP sides of a copy between two servers.
  std::function<connectEnv()> connections;
  // The bytes free for this user on the file system of a folder; diskFree
  // when unset.
  std::function<result<std::uint64_t>(const std::string& folder)> relayFreeSpace;
  transferLimits lim;
  // Told once about every tracked transfer when it ended, however it ended:
  // its record, when it began and its final result (the history keeps it).
  // Never changes the result; absent in tests that keep no history.
  std::function<void(transferProgress& progress, std::chrono::steady_clock::time_point began,
                     const transferRequest& req, const transferResult& res)>
      ended;
};

// Where a transfer means to write, named before anything moved: the folder
// itself for a file uploaded to an FTP or FTPS server (the server chooses the
// final name there), else the destination folder joined with the item's name;
// empty for a request whose folder is not absolute or whose paths hold a line
// break or name no item. Pure.
std::string plannedDestination(const transferRequest& req);

// "transfer": checks the request, takes a slot, runs `trackTransfer`, gives
// the slot back. Runs on the request's thread until the transfer ended;
// `parent` is the page's call (its end cancels the work).
transferResult startTransfer(const transferEnv& env, const context& parent, const transferRequest& req);

// The tracked frame around one transfer (a slot already taken).
transferResult trackTransfer(const transferEnv& env, const context& parent, const transferRequest& req);

// "cancel-transfer": none when the operation was found and stopped, else
// TRANSFER_NOT_ACTIVE. Any thread.
std::optional<problem> cancelTransfer(activeTransfers& running, const std::string& id);

// "transfer-progress": the snapshot of the operation running under `id`.
std::optional<progressSnapshot> transferProgressOf(activeTransfers& running, const std::string& id);

// Removes an upload's left-over temporary file through a fresh, short session
// that runs even when `parent` was stopped. True when it is gone.
bool cleanUpUpload(const transferEnv& env, const context& parent, const std::string& path,
                   const profile& account);
// The same for several files in one session; gives those that remain.
std::vector<std::string> cleanUpUploads(const transferEnv& env, const std::vector<std::string>& paths,
                                        const profile& account);

}  // namespace tarvolin
