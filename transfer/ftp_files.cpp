/*
 * Moves one file over FTP, or hands the ready client to the folder copy. Control runs from
 * refusing an overwriting upload, through the connection's lock and sign-in, to the transfer, and
 * the first problem ends it. Uploads are checked after they are stored, downloads before they take
 * their final name.
 */
#include "transfer/ftp_files.h"

#include <mutex>

#include "core/paths.h"
#include "ftp/problems.h"
#include "ftp/transfer.h"
#include "transfer/folder_copy.h"

namespace tarvolin {
transferResult ftpTransfer(connectEnv& env, const context& scope, const transferRequest& req,
                           transferProgress& progress, const bandwidthScope& bandwidth,
                           transferVerifier* verifier, folderWork* folder, const ftpFilesLimits& lim) {
  transferResult r;
  const bool uploading = req.direction == transferDirection::upload;
  if (uploading && req.overwrite && folder == nullptr) {
    r.error = problems::ftpReplaceUnavailable();
    return r;
  }
  // Declared before the lock so that it is destroyed after it: the mutex belongs to this object
  // and must outlive the unlocking. When no connection is held, nothing is locked.
  std::shared_ptr<remoteConn> held = env.conns.conn(req.connectionId);
  std::unique_lock<std::timed_mutex> own;
  if (held) {
    own = std::unique_lock(held->mu, std::defer_lock);
    if (auto stopped = lockConnection(own, scope, lim.lockPoll)) {
      r.error = explain("Wait", *stopped);
      return r;
    }
  }
  auto c = readyFTP(scope, env, req.connectionId, req.account);
  if (!c) {
    r.error = std::move(c.error());
    return r;
  }
  ftpClient& client = *(*c)->client;
  if (folder != nullptr) {
    r.error = ftpFolderTransfer(client, req, *folder, r);
    return r;
  }
  ftpTransferMeter meter{&progress, &bandwidth};
  if (uploading) {
    ftpStored stored = upload(scope, client, req.source, req.path, meter);
    r.destination = std::move(stored.path);
    r.error = std::move(stored.trouble);
    // A problem marked as a warning still means that the file was stored, so it is noted and
    // verified like a clean upload.
    if (!r.error || r.error->warning)
      noteCopied(verifier, baseName(r.destination), req.source, r.destination);
  } else {
    const verifyLimits verifyLim = verifier != nullptr ? verifier->lim() : verifyLimits{};
    partCheck beforePublish;
    if (verifier != nullptr) {
      // Checked while still a part, so a copy that differs never takes the final name.
      beforePublish = [&](const std::string& part) {
        return verifyBeforePublish(scope, verifier, part, joinPath(req.path, baseName(req.source)),
                                   req.source, ftpRemoteHasher(client, &progress, verifyLim));
      };
    }
    auto local = downloadResumable(scope, client, req.source, req.path, meter, req.overwrite,
                                   req.account.signature(), {}, beforePublish);
    if (local)
      r.destination = std::move(*local);
    else
      r.error = std::move(local.error());
    // Returns here because the check before publishing has already run; the one below is for
    // uploads.
    return r;
  }
  if (!r.error || r.error->warning) {
    if (auto checked = verifyCopied(
            scope, verifier,
            ftpRemoteHasher(client, &progress, verifier != nullptr ? verifier->lim() : verifyLimits{})))
      r.error = std::move(checked);
  }
  return r;
}

}  // namespace tarvolin
