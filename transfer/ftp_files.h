#pragma once
// The FTP and FTPS single-file transfer of a tab's connection, run inside the
// tracked frame: it holds the connection's own lock for its whole run, makes
// the control connection ready (signing in again when the server dropped it)
// and moves the file through ftp/transfer.

#include "servers/connect.h"
#include "transfer/tracked.h"

namespace tarvolin {

// Time limits of the FTP side of a transfer; tests pass short ones.
struct ftpFilesLimits {
  // How often a transfer waiting for its connection's lock looks at its stop.
  std::chrono::milliseconds lockPoll{50};
};

// An upload with `overwrite` is refused before the connection is touched:
// unique-store uploads never replace a server file. Otherwise the request's
// connection is locked (waiting while a listing of the tab holds it, ended by
// `scope`), readied, and the file uploaded with STOU or downloaded with
// resume keyed to the account's signature; a copy that did not fail is then
// verified when `verifier` is given. With `folder`, the request's folder is
// copied instead (transfer/folder_copy.h). The request's thread.
transferResult ftpTransfer(connectEnv& env, const context& scope, const transferRequest& req,
                           transferProgress& progress, const bandwidthScope& bandwidth,
                           transferVerifier* verifier = nullptr, folderWork* folder = nullptr,
                           const ftpFilesLimits& lim = {});

}  // namespace tarvolin
