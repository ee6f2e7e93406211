#pragma once
// Server duplicates: one server file copied into its own folder or another
// folder of the same server under a free name, never replacing anything.
// Over SFTP the server copies the data itself when it offers copy-data and
// hard links (into an exclusive temporary file published by a hard link);
// otherwise, and over FTP, the file goes down into a private folder of this
// computer and up again under the free name.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bandwidth.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/transfer_progress.h"
#include "files/remote_items.h"
#include "net/context.h"
#include "servers/connect.h"
#include "sftp/codec.h"
#include "sftp/session.h"
#include "sftp/wire.h"

namespace tarvolin {

// The name of the folder of this computer a duplicate goes through begins with it.
inline constexpr std::string_view duplicateFolderPrefix = "tarvolin-duplicate-";

struct duplicateLimits {
  // The session of an SFTP duplicate; the copy job's own limits end it sooner.
  std::chrono::milliseconds session = std::chrono::hours(24);
  // Bytes the server copies per copy-data request. Each range answered counts
  // as progress, so a long server-side copy never looks stalled; a range takes
  // well under a second on a disk of today.
  std::uint64_t serverCopyRange = std::uint64_t{64} << 20;
  // The session that removes a temporary file an ended session left.
  std::chrono::milliseconds cleanup = std::chrono::seconds(10);
};

// What a duplicate made: the created server path (empty on failure), whether
// the server copied the data itself, and the problem or warning.
struct duplicateDone {
  std::string created;
  bool server = false;
  std::uint64_t bytes = 0;  // the size of the copied file
  // Server temporary files that may remain because the session ended first.
  std::vector<std::string> leftovers;
  std::optional<problem> issue;
};

struct duplicateEnv {
  sftp::sshSetup ssh;
  connectEnv* ftp = nullptr;  // the tabs' connections; FTP duplicates fail without it
  bandwidthLimiter* limiter = nullptr;
  duplicateLimits lim;
};

// "duplicate-remote" inside its copy job: `progress` is the job's record and
// `ctx` its work context (a stop, stall or time limit ends it). Gives the
// created path and the folder copied into.
duplicateDone duplicateRemote(const duplicateEnv& env, const context& ctx, transferProgress& progress,
                              const remoteItemRequest& req, std::string& folder);

// The SFTP duplicate of `source` into `folder` under the first free name of
// `names`. The session's thread.
duplicateDone duplicateSFTP(const context& ctx, sftp::wire& w, const std::string& source,
                            const std::string& folder, transferProgress* progress,
                            const std::vector<std::string>& names, const duplicateLimits& lim,
                            const bandwidthScope* bandwidth);

// The server-side copy. `taken`: someone took the target name between the
// look and the publish. `used` false: the server refused to copy and nothing
// is left to undo, so the copy goes through this computer instead.
struct serverCopy {
  bool taken = false;
  bool used = true;
  std::string leftover;  // the temporary file while it may remain
  std::optional<problem> issue;
};
serverCopy copySFTPOnServer(const context& ctx, sftp::wire& w, const std::string& source,
                            const sftp::attributes& seen, transferProgress* progress,
                            const std::string& folder, const std::string& target, const duplicateLimits& lim);

// The mode and, when `modified` > 0, the times of an open server file.
status setSFTPModeAndTime(sftp::wire& w, const std::string& handle, std::uint32_t mode,
                          std::int64_t modified);

// The total of a copy that moves its bytes twice (down, then up), fixed so
// that the single-file totals of both halves do not replace it.
void progressBothWays(transferProgress& progress, std::uint64_t size);

// Removes the folders of duplicates in the system's temporary folder that an
// engine of this user left when it stopped without cleaning up (changed
// before `started`, private to this user, not held by a running engine).
// Gives how many went.
std::size_t sweepDuplicateFolders(std::chrono::system_clock::time_point started);

}  // namespace tarvolin
