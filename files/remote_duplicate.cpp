/*
 * Turns a duplicate request into one new server file by working through candidate names in order.
 * duplicateRemote checks the request, builds the candidates and hands them to duplicateFTP or,
 * inside an SSH session, to duplicateSFTP. For a free candidate duplicateSFTP tries
 * copySFTPOnServer where the server supports it, and after a refusal repeats the same name with
 * copySFTPThroughHere. Both answer `taken` when the name was lost meanwhile, which moves the loop
 * to the next one. Server temporary paths collect in `leftovers`, which duplicateRemote clears
 * through a second session once the first has ended.
 */
#include "files/remote_duplicate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/entry_checks.h"
#include "files/local_copy.h"
#include "files/problems.h"
#include "ftp/folders.h"
#include "ftp/transfer.h"
#include "ftp/transfer_parse.h"
#include "platform/private_folder.h"
#include "transfer/sftp_files.h"
#include "transfer/tracked.h"

namespace tarvolin {
namespace {

constexpr const char* stage = "Duplicate";

// Size and modification time stand in for the content: copySFTPOnServer compares the first look at
// the source with its open handle before the first range and again after the last. Two folders or
// links never match, even with equal attributes.
bool sameFile(const sftp::attributes& a, const sftp::attributes& b) {
  return a.kind() == itemKind::file && b.kind() == itemKind::file && a.size == b.size &&
         a.sizeKnown == b.sizeKnown && a.modified == b.modified;
}

// No free candidate: the own name alone was asked for, or every copy name is taken.
problem noFreeName(std::size_t candidates) {
  // One candidate means the person insisted on that name, so the answer is that it exists. Any
  // other count, zero included, says that no copy name is available.
  if (candidates == 1) return problems::destinationExists();
  return problems::copyNameUnavailable(stage);
}

// Gives the downloaded file the candidate's name when it differs.
std::optional<problem> renameLocal(const std::string& from, const std::string& to) {
  if (from == to) return std::nullopt;
  // The upload takes no separate name, only this local path, so the file must bear the candidate's
  // name before it goes up.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return explain(stage, systemError(errno, "name the local copy"));
  return std::nullopt;
}

// `taken` asks the caller for the next name and leaves `issue` empty; otherwise an empty `issue`,
// or one that is a warning, means the file was made.
struct throughHere {
  bool taken = false;
  std::string leftover;
  std::optional<problem> issue;
};

throughHere copySFTPThroughHere(const context& ctx, sftp::wire& w, const std::string& source,
                                const std::string& folder, const std::string& name,
                                const sftp::attributes& seen, transferProgress* progress,
                                const bandwidthScope* bandwidth) {
  throughHere out;
  // `here` holds the only local copy, so it has to outlive the upload below.
  auto here = platform::privateTempFolder::make(platform::temporaryRoot(), duplicateFolderPrefix);
  if (!here) {
    out.issue = explain(stage, here.error());
    return out;
  }
  // Replaces the single-size total duplicateSFTP set: a file of 150000 bytes now counts towards
  // 300000.
  if (progress != nullptr) progressBothWays(*progress, seen.size);
  transferOptions down;
  down.ctx = ctx;
  fileOutcome got = downloadWith(w, source, here->path(), progress, bandwidth, down);
  // A warning from the download does not stop the copy, since the file did arrive.
  if (got.issue && !got.issue->warning) {
    out.issue = std::move(got.issue);
    return out;
  }
  const std::string local = joinPath(here->path(), name);
  if (auto refused = renameLocal(got.path, local)) {
    out.issue = std::move(refused);
    return out;
  }
  transferOptions up;
  up.ctx = ctx;
  fileOutcome put = uploadWith(w, local, folder, progress, bandwidth, up);
  out.leftover = up.leftover;
  // The look in duplicateSFTP found this name free, so it was taken during the transfer. No issue
  // is set, because the next candidate may still succeed.
  if (put.issue && put.issue->code == codes::destinationExists) {
    out.taken = true;
    return out;
  }
  if ((!put.issue || put.issue->warning) && seen.modeKnown && (seen.mode & 0777) != 0644) {
    // The upload made the file 0644; the original's bits are a courtesy on top.
    (void)w.setstat(put.path, seen.mode);
  }
  out.issue = std::move(put.issue);
  return out;
}

}  // namespace

void progressBothWays(transferProgress& progress, std::uint64_t size) { progress.setTreeTotal(size * 2); }

status setSFTPModeAndTime(sftp::wire& w, const std::string& handle, std::uint32_t mode,
                          std::int64_t modified) {
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  // Times go out as 32-bit seconds. An unknown or negative time becomes 0 instead of wrapping
  // round to a date far in the future.
  const auto when = modified > 0 ? static_cast<std::uint32_t>(modified) : 0u;
  return w.fsetstatTimes(handle, mode, now, when);
}

serverCopy copySFTPOnServer(const context& ctx, sftp::wire& w, const std::string& source,
                            const sftp::attributes& seen, transferProgress* progress,
                            const std::string& folder, const std::string& target,
                            const duplicateLimits& lim) {
  serverCopy out;
  auto from = w.open(source, sftp::openRead);
  if (!from) {
    out.issue = explain(stage, from.error());
    return out;
  }
  struct closeSource {
    sftp::wire& w;
    const std::string& handle;
    ~closeSource() { (void)w.closeHandle(handle); }
  } closeFrom{w, *from};
  // The path was looked at before it was opened and may name another file by now. Asking the
  // handle ties the check to the file whose bytes will be copied.
  auto opened = w.fstat(*from);
  if (!opened) {
    out.issue = explain(stage, opened.error());
    return out;
  }
  if (!sameFile(seen, *opened)) {
    out.issue = problems::serverFileChanged();
    return out;
  }

  auto token = randomToken();
  if (!token) {
    out.issue = explain(stage, token.error());
    return out;
  }
  const std::string temporary = joinPath(folder, ".tarvolin-" + *token + ".part");
  // Exclusive creation fails if the name exists, so no other file is ever written into. Mode 0600
  // keeps the content private to the owner until the copy is complete and gets its final mode.
  auto to = w.open(temporary, sftp::openWrite | sftp::openCreate | sftp::openExclusive, 0600);
  if (!to) {
    out.issue = explain(stage, to.error());
    return out;
  }
  // From here every way out closes the temporary file (when still open) and
  // removes it; after a publish it is only a second name of the copy.
  out.leftover = temporary;
  // Declared after closeFrom, so it runs first on the way out. The path is cleared only when the
  // server confirms the removal; otherwise it stays in `leftover` for the later clean-up.
  struct dropTemporary {
    sftp::wire& w;
    std::string& leftover;
    std::optional<std::string> handle;
    ~dropTemporary() {
      if (handle) (void)w.closeHandle(*handle);
      if (w.remove(leftover)) leftover.clear();
    }
  } drop{w, out.leftover, *to};

  // The copy goes in ranges so that every answered range counts as progress:
  // one request for a large file would leave the job silent for longer than
  // its stall limit. The last range asks for exactly what is left, and an
  // empty file is one request up to its end.
  const std::uint64_t range = std::max<std::uint64_t>(lim.serverCopyRange, 1);
  // A range of 0 was raised to 1 above, as it would never move `at` forward. With 65536 per range,
  // a file of 327697 bytes takes five full requests and a sixth of 17.
  std::uint64_t at = 0;
  do {
    // Checked before each range, so a stop waits for at most one range to be answered.
    if (auto stop = ctx.done()) {
      out.issue = explain(stage, *stop);
      return out;
    }
    const std::uint64_t length = std::min(range, seen.size - at);
    auto copied = w.copyRange(*from, at, length, *drop.handle, at);
    if (!copied) {
      auto code = sftp::statusOf(copied.error());
      // Only a refusal of the first range allows the other way: nothing has been counted as
      // progress yet, so the totals start clean. Permission denied stands as the answer, and an
      // error without a status, such as a lost connection, is reported as it is.
      if (at == 0 && code && *code != sftp::statusPermissionDenied) {
        out.used = false;
        return out;
      }
      // A range past the end the file had means it shrank meanwhile.
      if (code == sftp::statusEOF) {
        out.issue = problems::serverFileChanged();
      } else {
        out.issue = explain(stage, copied.error());
      }
      return out;
    }
    at += length;
    if (progress != nullptr) progress->add(length);
  } while (at < seen.size);

  // Read through the handle before it is closed: the size must be known and equal the size first
  // seen, or the copy is not published.
  auto written = w.fstat(*drop.handle);
  if (!written) {
    out.issue = explain(stage, written.error());
    return out;
  }
  // A file that grew is caught by its time or size on the source handle; one
  // that shrank left the copy short.
  auto after = w.fstat(*from);
  if (!written->sizeKnown || written->size != seen.size || !after || !sameFile(seen, *after)) {
    out.issue = problems::serverFileChanged();
    return out;
  }

  // Only the nine permission bits carry over, so 04755 becomes 0755. An unknown mode becomes 0644.
  const std::uint32_t mode = seen.modeKnown ? (seen.mode & 0777) : 0644;
  // Done while the file still has its temporary name, so the target never appears with the wrong
  // mode. A refusal is only remembered here, because the data is good; it becomes a warning after
  // the publish.
  const bool modeSet = static_cast<bool>(setSFTPModeAndTime(w, *drop.handle, mode, seen.modified));
  auto closed = w.closeHandle(*drop.handle);
  // Cleared even when the close failed, so that the destructor does not close the same handle
  // twice.
  drop.handle.reset();
  if (!closed) {
    out.issue = explain(stage, closed.error());
    return out;
  }
  auto published = w.publish(temporary, target);
  if (!published) {
    // A failed publish does not say why, so a second look decides: if the target exists now,
    // someone else took the name and the next one is tried. Otherwise the publish error itself is
    // reported.
    if (w.stat(target)) {
      out.taken = true;
      return out;
    }
    out.issue = explain(stage, published.error());
    return out;
  }
  if (!modeSet) out.issue = problems::permissionsNotSet(mode);
  return out;
}

duplicateDone duplicateSFTP(const context& ctx, sftp::wire& w, const std::string& source,
                            const std::string& folder, transferProgress* progress,
                            const std::vector<std::string>& names, const duplicateLimits& lim,
                            const bandwidthScope* bandwidth) {
  duplicateDone out;
  auto seen = w.stat(source);
  if (!seen) {
    out.issue = explain(stage, seen.error());
    return out;
  }
  if (seen->kind() != itemKind::file) {
    out.issue = problems::duplicateFilesOnly();
    return out;
  }
  auto into = w.stat(folder);
  if (!into) {
    out.issue = explain(stage, into.error());
    return out;
  }
  if (into->kind() != itemKind::folder) {
    out.issue = problems::folderRequired(stage);
    return out;
  }
  // Right for a copy made by the server, where each byte counts once; the way through this
  // computer doubles it later.
  if (progress != nullptr) progress->setTotal(seen->size);
  out.bytes = seen->size;

  // Both are needed: copy-data moves the bytes and the hard link publishes them without replacing
  // anything.
  const bool onServer = !w.copyData.empty() && w.hardlink;
  for (const auto& name : names) {
    const std::string target = joinPath(folder, name);
    auto there = w.stat(target);
    if (there) continue;
    // Only "no such file" proves the name free. Any other error leaves that open, so the duplicate
    // ends here instead of guessing.
    if (!sftp::isNoSuchFile(there.error())) {
      out.issue = explain(stage, there.error());
      return out;
    }
    if (auto stop = ctx.done()) {
      out.issue = explain(stage, *stop);
      return out;
    }
    if (onServer) {
      serverCopy made = copySFTPOnServer(ctx, w, source, *seen, progress, folder, target, lim);
      if (!made.leftover.empty()) out.leftovers.push_back(made.leftover);
      if (made.taken) continue;
      // When `used` is false, control falls through and the same name is tried through this
      // computer. A warning still counts as made, so the path is given along with it.
      if (made.used) {
        out.issue = std::move(made.issue);
        if (!out.issue || out.issue->warning) {
          out.created = target;
          out.server = true;
        }
        return out;
      }
    }
    throughHere made = copySFTPThroughHere(ctx, w, source, folder, name, *seen, progress, bandwidth);
    if (!made.leftover.empty()) out.leftovers.push_back(made.leftover);
    if (made.taken) continue;
    out.issue = std::move(made.issue);
    if (!out.issue || out.issue->warning) out.created = target;
    return out;
  }
  out.issue = noFreeName(names.size());
  return out;
}

namespace {

duplicateDone duplicateFTP(const duplicateEnv& env, const context& ctx, transferProgress& progress,
                           const remoteItemRequest& req, const std::string& folder,
                           const std::vector<std::string>& names) {
  duplicateDone out;
  if (env.ftp == nullptr) {
    out.issue = problems::unknownAction(stage);
    return out;
  }
  auto conn = readyFTP(ctx, *env.ftp, req.connectionId, req.account);
  if (!conn) {
    out.issue = conn.error();
    return out;
  }
  ftpClient& c = *(*conn)->client;
  // One listing answers for all candidates. With "a.txt" and "a copy.txt" listed, "a copy 2.txt"
  // would be the first free one.
  auto listed = list(ctx, c, folder);
  if (!listed) {
    out.issue = listed.error();
    return out;
  }
  std::string chosen;
  for (const auto& name : names) {
    bool taken = false;
    if (listed->entries) {
      for (const auto& e : *listed->entries) taken = taken || e.name == name;
    }
    // A free name that FTP cannot carry is skipped like a taken one.
    if (!taken && validFTPName(name)) {
      chosen = name;
      break;
    }
  }
  if (chosen.empty()) {
    out.issue = noFreeName(names.size());
    return out;
  }
  auto here = platform::privateTempFolder::make(platform::temporaryRoot(), duplicateFolderPrefix);
  if (!here) {
    out.issue = explain(stage, here.error());
    return out;
  }
  // Both legs pass through this computer, so the speed limits hold for each
  // as they do for any download and upload.
  bandwidthScope bandwidth{env.limiter, &progress};
  // The same meter serves both legs, so their bytes add up in one progress record. Without a
  // limiter no bandwidth scope is passed on.
  ftpTransferMeter meter{&progress, env.limiter != nullptr ? &bandwidth : nullptr};
  auto got = downloadResumable(ctx, c, joinPath(req.path, req.name), here->path(), meter, false, "");
  if (!got) {
    out.issue = got.error();
    return out;
  }
  std::error_code ec;
  // The size comes from the downloaded file, so the total is doubled only after the first leg. If
  // it cannot be read, the copy goes on and `bytes` stays 0.
  const auto size = std::filesystem::file_size(*got, ec);
  if (!ec) {
    progressBothWays(progress, size);
    out.bytes = size;
  }
  const std::string local = joinPath(here->path(), chosen);
  if (auto refused = renameLocal(*got, local)) {
    out.issue = std::move(refused);
    return out;
  }
  ftpStored put = upload(ctx, c, local, folder, meter);
  out.issue = std::move(put.trouble);
  // The path is the one the upload reports. Unlike over SFTP, a name lost since the listing is not
  // followed by another try.
  if (!out.issue || out.issue->warning) out.created = put.path;
  return out;
}

}  // namespace

duplicateDone duplicateRemote(const duplicateEnv& env, const context& ctx, transferProgress& progress,
                              const remoteItemRequest& req, std::string& folder) {
  duplicateDone out;
  // Stays true for the remaining choice, which lets copyNames offer copy names; `fail` asks for
  // the own name alone.
  bool rename = true;
  if (req.onConflict == conflictChoice::fail) {
    rename = false;
  } else if (req.onConflict == conflictChoice::other) {
    out.issue = problems::copyInvalid(stage);
    return out;
  }
  if (!validName(req.name) || !validUTF8(req.name) || breaksLine(req.name) || !cleanServerPath(req.path)) {
    out.issue = problems::copyInvalid(stage);
    return out;
  }
  // Set before the later checks, so the caller has the source's own folder even when the
  // destination is turned down.
  folder = req.path;
  if (!req.destination.empty()) {
    if (!cleanServerPath(req.destination)) {
      out.issue = problems::invalidDestination(
          stage, situations::invalidDestination::folder, "Choose a destination folder",
          "Enter the full path of an existing folder on the same computer or server.");
      return out;
    }
    folder = req.destination;
  }
  if (req.kind != itemKind::file) {
    out.issue = problems::duplicateFilesOnly();
    return out;
  }
  const std::vector<std::string> names = copyNames(req.name, true, rename, req.copyNaming, copySide::server);
  if (req.account.protocolName() != "sftp") return duplicateFTP(env, ctx, progress, req, folder, names);

  bandwidthScope bandwidth{env.limiter, &progress};
  const std::string source = joinPath(req.path, req.name);
  // The callback hands its issue to the session, whose return value then replaces out.issue. That
  // way a session that never opened, and so never ran the callback, is reported too.
  auto issue = sftp::openSession(env.ssh, ctx, req.account, env.lim.session, [&](sftp::wire& w) {
    out = duplicateSFTP(ctx, w, source, folder, &progress, names, env.lim,
                        env.limiter != nullptr ? &bandwidth : nullptr);
    return out.issue;
  });
  out.issue = std::move(issue);
  if (!out.leftovers.empty()) {
    // The session ended before it could remove them (a stop, a lost
    // connection): a short session of their own does, even after a stop.
    transferEnv cleaner;
    cleaner.ssh = env.ssh;
    cleaner.lim.uploadCleanup = env.lim.cleanup;
    // Gives back the paths that still could not be removed; only those are reported below.
    out.leftovers = cleanUpUploads(cleaner, out.leftovers, req.account);
    for (const auto& left : out.leftovers) {
      // A duplicate that otherwise went well still needs an issue to carry the path left behind.
      if (!out.issue) out.issue = problems::tempRemains();
      reportUploadTemp(*out.issue, left, false);
    }
  }
  // duplicateSFTP may have filled in the path before the session ended with a problem, so it is
  // cleared here to keep `created` empty on failure.
  if (out.issue && !out.issue->warning) out.created.clear();
  return out;
}

std::size_t sweepDuplicateFolders(std::chrono::system_clock::time_point started) {
  // Uses the same root and prefix as both ways through this computer, so it finds their folders
  // and leaves those with other prefixes alone.
  return platform::sweepPrivateFolders(platform::temporaryRoot(), duplicateFolderPrefix, started);
}

}  // namespace tarvolin
