#pragma once
// Copies between two servers open in the page's tabs. The servers never meet:
// the item comes down into a private temporary folder of this computer (phase
// 1 of 2) and goes up from there (phase 2 of 2), as one tracked transfer that
// holds a slot on each side. Before anything moves, the item's size is learnt
// and checked against the largest relay and the free space of the folder it
// passes through; the folder and everything in it goes on every way out.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/name_filter.h"
#include "core/problem.h"
#include "transfer/tracked.h"

namespace tarvolin {

// The name of every relay's temporary folder begins with it.
inline constexpr std::string_view relayFolderPrefix = "tarvolin-relay-";

// What the tracked frame hands the relay's work.
struct relayWork {
  const context& scope;  // the operation's: the user's cancel, a stall, the time limit
  transferProgress& progress;
  const bandwidthScope& bandwidth;
  transferVerifier* verifier;  // null unless the transfer verifies
  folderWork& folder;          // the frame's folder state; it removes upload leftovers
  transferOptions& upload;     // a single SFTP upload's options; the frame cleans its leftover
};

// "transfer" with direction "relay": checks the request, takes the two slots
// and the FTP sides' connection locks (source first), runs `trackTransfer`,
// and gives all of it back (destination lock first, then the slots).
transferResult startRelay(const transferEnv& env, const context& parent, const transferRequest& req);

// The copy inside the tracked frame: the checks of size, limit and free
// space, the temporary folder, and the two phases; fills `destination`,
// `excluded` and `error` of `out`.
void relayTransfer(const transferEnv& env, relayWork& work, const transferRequest& req, transferResult& out);

// The bytes the item would copy (with the request's filter for a folder).
treeResult<std::uint64_t> relaySize(const transferEnv& env, relayWork& work, const transferRequest& req);

// Phase 1: the item into `folder` of this computer.
struct relayFetched {
  std::string local;  // the local path of the copy
  std::optional<excludedSummary> excluded;
  std::optional<problem> issue;
};
relayFetched relayDownload(const transferEnv& env, relayWork& work, const std::string& folder,
                           const transferRequest& req);

// Phase 2: the local copy `local` up into the request's destination folder.
struct relaySent {
  std::string path;  // where the server holds it, once known
  std::optional<problem> issue;
};
relaySent relayUpload(const transferEnv& env, relayWork& work, const std::string& local,
                      const transferRequest& req);

// Removes the relay folders in the system's temporary folder that an engine
// of this user left when it stopped without cleaning up (changed before
// `started`, private to this user, not held by a running engine). Gives how
// many went.
std::size_t sweepRelayFolders(std::chrono::system_clock::time_point started);

}  // namespace tarvolin
