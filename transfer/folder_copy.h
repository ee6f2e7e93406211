#pragma once
// Folder transfers: a request of kind "folder" checked, its source tree
// planned (transfer/folder_plan.h), the destination folders made, and the
// files copied one after another or, over SFTP, by up to
// folderLimits::uploadLanes or downloadLanes lanes of the one session, each
// lane keeping several small files in flight unless the copy resumes. A copy that stops
// part-way says the destination may be incomplete and is never retried on
// its own.
//
// Verification, when the transfer asked for it: every file that finished
// copying is noted with the verifier, and once the whole copy ended without a
// failure the verifier's pass runs on the same session or client.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bandwidth.h"
#include "core/name_filter.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "ftp/client.h"
#include "net/context.h"
#include "sftp/wire.h"
#include "transfer/folder_plan.h"
#include "transfer/verify.h"

namespace tarvolin {

struct transferRequest;
struct transferResult;

// What one folder transfer works with besides its request.
struct folderWork {
  const context* scope = nullptr;  // the tracked operation's scope
  transferProgress* progress = nullptr;
  const bandwidthScope* bandwidth = nullptr;
  transferVerifier* verifier = nullptr;  // null unless the transfer verifies
  std::string settings;                  // the settings folder (stored transfer filters)
  partialLimits partial;
  folderLimits lim;
  // Upload temporary files that may remain on the server after a stop.
  std::mutex leftMu;
  std::vector<std::string> leftovers;
};

// The destination folder of a folder request, or INVALID_PATH when the source
// or destination cannot be used. Pure.
treeResult<std::string> folderDestination(const transferRequest& req);

// The work of an SFTP folder transfer on its open session: plans, copies and
// verifies; sets `destination` and `excluded` of `out`; gives the problem.
std::optional<problem> sftpFolderTransfer(sftp::wire& w, const transferRequest& req, folderWork& work,
                                          transferResult& out);

// The work of an FTP folder transfer on a readied client held by the caller.
std::optional<problem> ftpFolderTransfer(ftpClient& c, const transferRequest& req, folderWork& work,
                                         transferResult& out);

// The one warning a finished folder copy carries, if any: skipped listing
// entries first, else the files a resume found present.
std::optional<problem> folderNotice(std::size_t present, std::size_t skipped);

// Adds the incomplete-folder text to `p` (never a warning, never retried).
void markIncomplete(problem& p, const std::string& destination);

}  // namespace tarvolin
