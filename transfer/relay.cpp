/*
 * Moves one file or folder between servers by way of this computer, in a fixed order: cheap
 * refusals first, then the size, the limit and the free space, then the download, then the upload.
 * startRelay checks the request, takes the slots and the FTP connection locks, and runs the
 * tracked transfer; relayTransfer is the work inside it and stops at the first problem that is not
 * a warning. The phases share one relayWork, so a stop, the progress, the bandwidth and the
 * verification span both. An SFTP side opens a new session for each step, while an FTP side uses
 * the tab's own client, so readyClient may run only under the locks startRelay holds.
 */
#include "transfer/relay.h"

#include <sys/stat.h>

#include <mutex>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "ftp/folders.h"
#include "ftp/problems.h"
#include "ftp/transfer.h"
#include "ftp/transfer_parse.h"
#include "platform/free_space.h"
#include "platform/private_folder.h"
#include "transfer/folder_copy.h"

namespace tarvolin {
namespace {

constexpr const char* relayStage = "Copy between servers";

// Any other protocol name takes the FTP branch everywhere below.
bool usesSFTP(const profile& p) { return p.protocolName() == "sftp"; }

problem serverFileRequired() {
  return problems::fileRequired("Open server file", situations::fileRequired::download,
                                "Choose a file to download", "Open a folder and select an individual file.");
}

// The one connection environment of a relay's FTP sides.
std::optional<problem> withConnections(const transferEnv& env, std::optional<connectEnv>& conns) {
  // An optional that is already filled is left alone, so the two FTP sides in startRelay share one
  // environment. The factory itself may be unset, which ends here as a problem instead of a call
  // on an empty function.
  if (conns) return std::nullopt;
  if (!env.connections) return problems::unknownAction("Transfer");
  conns.emplace(env.connections());
  return std::nullopt;
}

// A readied FTP client of the tab `id`; the relay holds the tab's lock already.
std::expected<ftpClient*, problem> readyClient(const transferEnv& env, relayWork& work, const std::string& id,
                                               const profile& account) {
  std::optional<connectEnv> conns;
  if (auto missing = withConnections(env, conns)) return std::unexpected(std::move(*missing));
  auto c = readyFTP(work.scope, *conns, id, account);
  if (!c) return std::unexpected(std::move(c.error()));
  // The pointer is borrowed: the caller gets no ownership and must not keep it past the relay.
  return (*c)->client.get();
}

// The FTP hasher is built even when nothing is verified, so a null verifier still has to yield
// limits: the default ones.
verifyLimits verifyLimitsOf(const relayWork& work) {
  return work.verifier != nullptr ? work.verifier->lim() : verifyLimits{};
}

// The size of a folder plan with the request's whole filter: the same items
// the download phase copies.
treeResult<std::uint64_t> planSize(relayWork& work, const transferRequest& req, const treeLister& lister) {
  // The filter may be absent, in which case the planner gets a null pointer and plans the whole
  // tree.
  auto filter = transferFilterFor(work.folder.settings, req.noFilters, req.jobExclude, req.jobInclude);
  auto plan = planTreeFiltered(work.scope, req.source, touchingLister(lister, &work.progress),
                               filter ? &*filter : nullptr, work.folder.lim);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // One file without a size makes the sum too low, and the limit and free space checks would then
  // pass on a wrong number. With files of 10 bytes and of unknown size, the answer is a refusal,
  // not 10. Folders add no bytes, so theirs may stay unknown.
  for (const auto& item : plan->items) {
    if (item.kind != itemKind::folder && !item.sizeKnown)
      return std::unexpected(problems::relaySizeUnknown());
  }
  return plan->bytes;
}

// A file's size from its parent's listing, for servers that do not answer SIZE.
treeResult<std::uint64_t> listedSize(relayWork& work, ftpClient& client, const std::string& source) {
  auto l = list(work.scope, client, parentPath(source));
  if (!l) return std::unexpected(std::move(l.error()));
  const std::string name = baseName(source);
  if (l->entries) {
    for (const auto& e : *l->entries) {
      // Names are compared exactly, and the first match decides.
      if (e.name != name) continue;
      // A link is refused even when it is listed as a file: only a plain file gives a size to rely
      // on here.
      if (e.kind != itemKind::file || e.link) return std::unexpected(serverFileRequired());
      if (!e.sizeKnown) return std::unexpected(problems::relaySizeUnknown());
      return e.size;
    }
  }
  // Reached both when the listing has no entries to read and when none of them bears the name.
  return std::unexpected(problems::sftpPathNotFound("Open server file"));
}

// The request of one phase's folder copy.
transferRequest phaseRequest(const transferRequest& req, transferDirection direction) {
  // Only the action, the id, the direction and the kind are set. Everything else keeps its
  // default, so each phase must name its side, paths, patterns and overwrite, merge or resume
  // flags itself, and none slips from one phase into the other.
  transferRequest sub;
  sub.action = req.action;
  sub.transferId = req.transferId;
  sub.direction = direction;
  sub.kind = itemKind::folder;
  return sub;
}

// One phase's folder copy on the side `sub` names: a session of its own, or
// the tab's readied FTP client.
std::optional<problem> folderPhase(const transferEnv& env, relayWork& work, const transferRequest& sub,
                                   transferResult& out) {
  // Either way the returned problem tells how the copy ended, while `out` receives the details the
  // callers read afterwards, such as the excluded items or the destination.
  if (usesSFTP(sub.account))
    return sftp::openSession(env.ssh, work.scope, sub.account, env.lim.maxDuration,
                             [&](sftp::wire& w) { return sftpFolderTransfer(w, sub, work.folder, out); });
  auto client = readyClient(env, work, sub.connectionId, sub.account);
  if (!client) return std::move(client.error());
  return ftpFolderTransfer(**client, sub, work.folder, out);
}

// The destination looked at before anything comes down, by the rules the
// upload phase applies again when it publishes: a name in the way refuses the
// copy now rather than after the whole item crossed to this computer.
std::optional<problem> destinationFree(const transferEnv& env, relayWork& work, const transferRequest& req) {
  const bool folder = req.kind == itemKind::folder;
  // The name the item would have on the destination: "/in" and "/data/a.txt" give "/in/a.txt".
  const std::string target = joinPath(req.path, baseName(req.source));
  if (usesSFTP(req.account))
    return sftp::openSession(env.ssh, work.scope, req.account, env.lim.maxDuration,
                             [&](sftp::wire& w) -> std::optional<problem> {
                               if (folder) {
                                 // Merging and resuming are passed as one flag, since with either
                                 // of them a folder already at the target is an expected case.
                                 auto absent = sftpTreeTargetAbsent(w, target, req.merge || req.resume);
                                 if (!absent) return std::move(absent.error());
                                 return std::nullopt;
                               }
                               // The verdict comes back through `refused`, which stays empty when
                               // the upload may go on; the return value is not needed.
                               std::optional<problem> refused;
                               (void)judgeDestination(w.stat(target), req.overwrite, refused);
                               return refused;
                             });
  // An FTP upload stores a file under a name the server makes free.
  if (!folder) return std::nullopt;
  // Only an FTP folder upload gets here. The answer depends on the request alone, so it is given
  // before the client is readied.
  if (req.merge || req.overwrite || req.resume) return problems::ftpMergeUnavailable();
  auto client = readyClient(env, work, req.connectionId, req.account);
  if (!client) return std::move(client.error());
  // A folder that cannot be listed is left to the upload phase, whose own
  // steps say what is wrong with it.
  auto l = list(work.scope, **client, req.path);
  if (!l || !l->entries) return std::nullopt;
  const std::string name = baseName(req.source);
  // An entry of any kind with this name refuses the copy, a file as much as a folder.
  for (const auto& e : *l->entries) {
    if (e.name == name) return problems::destinationExists();
  }
  return std::nullopt;
}

bool isFolder(const std::string& path) {
  // The path itself is looked at, not what a link points to, so a link to a folder gives false, as
  // does a path that does not exist.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

transferResult startRelay(const transferEnv& env, const context& parent, const transferRequest& req) {
  transferResult r;
  const std::string name = baseName(req.source);
  // The source must already be in its cleaned form, since its last part becomes the name on this
  // computer and on the destination. That name has to pass both name rules whatever the protocols
  // are. A line break would split an FTP command such as the SIZE one below. Equal connection ids
  // are refused because two FTP sides on one tab would wait for the same lock twice.
  const bool fine = !req.source.empty() && !req.path.empty() && req.source.front() == '/' &&
                    cleanPath(req.source) == req.source && req.path.front() == '/' &&
                    !breaksLine(req.source) && !breaksLine(req.path) && validName(name) &&
                    validFTPName(name) && req.connectionId != req.sourceConnectionId;
  if (!fine) {
    r.error = problems::relayInvalid();
    return r;
  }
  if (req.kind == itemKind::other) {
    r.error =
        problems::invalidTransfer("Choose item", situations::invalidTransfer::item, "Choose a file or folder",
                                  "Refresh the source folder and select an item again.");
    return r;
  }
  // A folder needs SFTP on at least one side; this depends on the request alone, so it is refused
  // before any slot is taken.
  if (req.kind == itemKind::folder && !usesSFTP(req.sourceProfile) && !usesSFTP(req.account)) {
    r.error = problems::relayFolderFtp();
    return r;
  }

  transferKey key;
  key.direction = transferDirection::relay;
  key.path = req.path;
  key.source = req.source;
  key.profile = req.account;
  key.connectionId = req.connectionId;
  key.sourceProfile = req.sourceProfile;
  key.sourceConnectionId = req.sourceConnectionId;
  // Both slots come from one call made before any lock, so a refusal here leaves nothing to give
  // back.
  auto slots = env.gate->tryRelay(key);
  if (!slots) {
    r.error = std::move(slots.error());
    return r;
  }
  // Destroyed in reverse: the destination's lock, the source's, then the slots.
  struct releaseOnExit {
    slotRelease& release;
    ~releaseOnExit() { release(); }
  } held{*slots};

  // Shared by both calls of lockSide, so it is made for the first FTP side and used again for the
  // second.
  std::optional<connectEnv> conns;
  auto lockSide = [&](const profile& side, const std::string& id, std::shared_ptr<remoteConn>& conn,
                      std::unique_lock<std::timed_mutex>& lock) -> std::optional<problem> {
    // An SFTP side has no tab connection to lock, and its lock stays empty.
    if (usesSFTP(side)) return std::nullopt;
    if (auto missing = withConnections(env, conns)) return missing;
    conn = conns->conns.conn(id);
    // A tab without a connection is no refusal at this point; there is simply nothing to lock.
    if (!conn) return std::nullopt;
    // Deferred, so that lockConnection does the waiting under `parent`: a stop while another
    // operation holds the tab ends the wait as a problem instead of blocking on.
    lock = std::unique_lock(conn->mu, std::defer_lock);
    if (auto stopped = lockConnection(lock, parent, conns->conns.lim().lockPoll))
      return explain("Wait", *stopped);
    return std::nullopt;
  };
  // The connections are declared before their locks and so destroyed after them: a mutex must
  // outlive the lock that releases it, even if the tab drops its connection meanwhile.
  std::shared_ptr<remoteConn> sourceConn, destinationConn;
  std::unique_lock<std::timed_mutex> sourceLock, destinationLock;
  if (auto refused = lockSide(req.sourceProfile, req.sourceConnectionId, sourceConn, sourceLock)) {
    r.error = std::move(refused);
    return r;
  }
  // On a refusal here the source's lock, already held, is released by its destructor on return.
  if (auto refused = lockSide(req.account, req.connectionId, destinationConn, destinationLock)) {
    r.error = std::move(refused);
    return r;
  }
  r = trackTransfer(env, parent, req);
  // Assigning an empty lock unlocks the one held and does nothing for a side that had none.
  destinationLock = {};
  sourceLock = {};
  return r;
}

treeResult<std::uint64_t> relaySize(const transferEnv& env, relayWork& work, const transferRequest& req) {
  const bool folder = req.kind == itemKind::folder;
  if (usesSFTP(req.sourceProfile)) {
    // Filled from inside the session's callback. A session that ends without a problem but also
    // without a size counts as an unknown size further down.
    std::optional<std::uint64_t> size;
    auto issue = sftp::openSession(env.ssh, work.scope, req.sourceProfile, env.lim.maxDuration,
                                   [&](sftp::wire& w) -> std::optional<problem> {
                                     if (folder) {
                                       auto s = planSize(work, req, sftpFolderReader(w));
                                       if (!s) return std::move(s.error());
                                       size = *s;
                                       return std::nullopt;
                                     }
                                     auto a = w.stat(req.source);
                                     if (!a) return explain("Open server file", a.error());
                                     // Checked before the size, so a folder or a special file is
                                     // refused for what it is.
                                     if (a->kind() != itemKind::file) return serverFileRequired();
                                     if (!a->sizeKnown) return problems::relaySizeUnknown();
                                     size = a->size;
                                     return std::nullopt;
                                   });
    if (issue) return std::unexpected(std::move(*issue));
    if (!size) return std::unexpected(problems::relaySizeUnknown());
    return *size;
  }
  auto client = readyClient(env, work, req.sourceConnectionId, req.sourceProfile);
  if (!client) return std::unexpected(std::move(client.error()));
  if (folder) return planSize(work, req, ftpFolderReader(work.scope, **client));
  auto reply = (*client)->command(work.scope, "SIZE " + req.source);
  // 213 is the FTP reply that carries a file's size. Any other reply, a failed command or a number
  // that does not parse falls through to the parent's listing.
  if (reply && reply->first == 213) {
    if (auto n = parseFTPSize(reply->second)) return *n;
  }
  return listedSize(work, **client, req.source);
}

relayFetched relayDownload(const transferEnv& env, relayWork& work, const std::string& folder,
                           const transferRequest& req) {
  relayFetched got;
  const bool sftpSide = usesSFTP(req.sourceProfile);
  if (req.kind == itemKind::folder) {
    // The job's own patterns apply as in the size walk, so that the copy is
    // the set that passed the size check.
    transferRequest sub = phaseRequest(req, transferDirection::download);
    // The source side takes the place of the request's account here, because folderPhase connects
    // to whatever `account` and `connectionId` name.
    sub.account = req.sourceProfile;
    sub.connectionId = req.sourceConnectionId;
    sub.source = req.source;
    sub.path = folder;
    sub.noFilters = req.noFilters;
    sub.jobExclude = req.jobExclude;
    sub.jobInclude = req.jobInclude;
    transferResult out;
    got.issue = folderPhase(env, work, sub, out);
    // Set even when the phase failed or copied nothing, so it is no proof that a folder exists:
    // relayTransfer looks at the issue first and then at the disk.
    got.local = joinPath(folder, baseName(req.source));
    got.excluded = std::move(out.excluded);
    return got;
  }
  if (sftpSide) {
    // Fresh options: nothing is resumed or replaced, since the temporary folder starts out empty.
    transferOptions o;
    o.ctx = work.scope;
    o.partial = env.lim.partial;
    got.issue = sftp::openSession(
        env.ssh, work.scope, req.sourceProfile, env.lim.maxDuration,
        [&](sftp::wire& w) -> std::optional<problem> {
          fileOutcome done = downloadWith(w, req.source, folder, &work.progress, &work.bandwidth, o);
          // Taken before the issue is judged; downloadWith gives a path only once the file has its
          // final name.
          got.local = done.path;
          if (done.issue) return std::move(done.issue);
          // The copy is noted first, as that is what verifyCopied then works on. Both run inside
          // the callback because the hasher uses this session, which is gone once the callback
          // returns.
          noteCopied(work.verifier, baseName(req.source), done.path, req.source);
          return verifyCopied(work.scope, work.verifier,
                              sftpRemoteHasher(w, &work.bandwidth, &work.progress, env.lim.verify.hash));
        });
    return got;
  }
  auto client = readyClient(env, work, req.sourceConnectionId, req.sourceProfile);
  if (!client) {
    got.issue = std::move(client.error());
    return got;
  }
  ftpTransferMeter meter{&work.progress, &work.bandwidth};
  // No resume: the folder is new, and a kept part could not outlive it.
  auto local = downloadResumable(work.scope, **client, req.source, folder, meter, false, "", env.lim.partial);
  if (!local) {
    got.issue = std::move(local.error());
    return got;
  }
  got.local = *local;
  noteCopied(work.verifier, baseName(req.source), *local, req.source);
  // A failed check leaves `local` set, so callers must judge by the issue and not by the path.
  got.issue = verifyCopied(work.scope, work.verifier,
                           ftpRemoteHasher(**client, &work.progress, verifyLimitsOf(work)));
  return got;
}

relaySent relayUpload(const transferEnv& env, relayWork& work, const std::string& local,
                      const transferRequest& req) {
  relaySent sent;
  const bool sftpSide = usesSFTP(req.account);
  if (req.kind == itemKind::folder) {
    // The download phase filtered already; what reached this computer all goes.
    transferRequest sub = phaseRequest(req, transferDirection::upload);
    sub.account = req.account;
    sub.connectionId = req.connectionId;
    sub.source = local;
    sub.path = req.path;
    sub.noFilters = true;
    // These three apply to the destination only, so they are passed on here and were left at their
    // defaults for the download.
    sub.overwrite = req.overwrite;
    sub.merge = req.merge;
    sub.resume = req.resume;
    transferResult out;
    sent.issue = folderPhase(env, work, sub, out);
    sent.path = std::move(out.destination);
    return sent;
  }
  const std::string name = baseName(local);
  if (sftpSide) {
    // A reference and not a copy: what uploadWith records in the options has to reach the frame
    // after this function returns.
    transferOptions& o = work.upload;
    o.overwrite = req.overwrite;
    o.ctx = work.scope;
    o.partial = env.lim.partial;
    sent.issue = sftp::openSession(
        env.ssh, work.scope, req.account, env.lim.maxDuration, [&](sftp::wire& w) -> std::optional<problem> {
          fileOutcome done = uploadWith(w, local, req.path, &work.progress, &work.bandwidth, o);
          // Kept even when the upload failed, so the caller can name where the server holds what
          // arrived.
          sent.path = done.path;
          // A warning means the file is in place, so it is still verified. The warning itself is
          // returned last, and only if the check finds nothing worse.
          if (done.issue && !done.issue->warning) return std::move(done.issue);
          noteCopied(work.verifier, name, local, done.path);
          if (auto checked =
                  verifyCopied(work.scope, work.verifier,
                               sftpRemoteHasher(w, &work.bandwidth, &work.progress, env.lim.verify.hash)))
            return checked;
          return std::move(done.issue);
        });
    return sent;
  }
  auto client = readyClient(env, work, req.connectionId, req.account);
  if (!client) {
    sent.issue = std::move(client.error());
    return sent;
  }
  ftpTransferMeter meter{&work.progress, &work.bandwidth};
  ftpStored stored = upload(work.scope, **client, local, req.path, meter);
  sent.path = std::move(stored.path);
  sent.issue = std::move(stored.trouble);
  // As on the SFTP side, a warning does not skip the check, and a failed check replaces the
  // warning.
  if (!sent.issue || sent.issue->warning) {
    noteCopied(work.verifier, name, local, sent.path);
    if (auto checked = verifyCopied(work.scope, work.verifier,
                                    ftpRemoteHasher(**client, &work.progress, verifyLimitsOf(work))))
      sent.issue = std::move(checked);
  }
  return sent;
}

void relayTransfer(const transferEnv& env, relayWork& work, const transferRequest& req, transferResult& out) {
  const bool folder = req.kind == itemKind::folder;
  // The path asked for, so that every early end has a destination to show; the upload replaces it
  // if the server reports another one.
  out.destination = joinPath(req.path, baseName(req.source));
  // Known from the request alone, so it is refused before either server is contacted.
  if (!folder && req.overwrite && !usesSFTP(req.account)) {
    out.error = problems::ftpReplaceUnavailable();
    return;
  }
  if (auto taken = destinationFree(env, work, req)) {
    out.error = std::move(taken);
    return;
  }
  auto size = relaySize(env, work, req);
  if (!size) {
    out.error = std::move(size.error());
    return;
  }
  // A size equal to the limit still passes.
  if (*size > env.lim.relayLimit) {
    out.error = problems::relayTooLarge(formatGiB(env.lim.relayLimit));
    return;
  }
  // The free space is asked of the folder's own file system, which is the
  // one the copy fills, wherever $TMPDIR points.
  auto temporary = platform::privateTempFolder::make(platform::temporaryRoot(), relayFolderPrefix);
  if (!temporary) {
    out.error = explain("Prepare temporary folder", temporary.error());
    return;
  }
  // The environment may supply its own measure of free space; otherwise the disk is asked.
  auto room =
      env.relayFreeSpace ? env.relayFreeSpace(temporary->path()) : platform::diskFree(temporary->path());
  // The order matters: the numbers are unsigned, so subtracting a size larger than the room would
  // wrap to a huge value and pass. With a size of 6 GiB and a margin of 1 GiB, 5 GiB free fails
  // the second test, 6.5 GiB fails the third with 0.5 left, and 7 GiB is just enough.
  if (!room || *room < *size || *room - *size < env.lim.relayMargin) {
    out.error = problems::relayNoSpace();
    return;
  }
  // Each byte crosses twice, down and up, so a file of 3 MiB counts as 6 MiB over both phases.
  const std::uint64_t total = 2 * *size;
  work.progress.relayPhase("download", 1, total);
  relayFetched fetched = relayDownload(env, work, temporary->path(), req);
  out.excluded = std::move(fetched.excluded);
  // A warning lets the copy go on and is held back until the end.
  if (fetched.issue && !fetched.issue->warning) {
    out.error = std::move(fetched.issue);
    return;
  }
  // A stop that came after the last step of the download is caught here, before the destination is
  // touched.
  if (auto ended = work.scope.done()) {
    out.error = explain(relayStage, *ended);
    return;
  }
  // An include list that matched nothing copies nothing and makes no folder.
  if (folder && !isFolder(fetched.local)) {
    // At most a warning is left in the issue at this point, so the relay may well end as a success
    // with nothing copied.
    out.error = std::move(fetched.issue);
    return;
  }
  work.progress.relayPhase("upload", 2, total);
  relaySent sent = relayUpload(env, work, fetched.local, req);
  // An empty path means the upload never learnt one, and the path asked for stays.
  if (!sent.path.empty()) out.destination = std::move(sent.path);
  // Only one problem can be reported: the upload's, warning or not, goes before a warning kept
  // from the download.
  out.error = sent.issue ? std::move(sent.issue) : std::move(fetched.issue);
}

std::size_t sweepRelayFolders(std::chrono::system_clock::time_point started) {
  // The root and the prefix must stay the same as those relayTransfer makes its folder with, or
  // leftovers would no longer be found.
  return platform::sweepPrivateFolders(platform::temporaryRoot(), relayFolderPrefix, started);
}

}  // namespace tarvolin
