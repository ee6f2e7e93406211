/*
 * Carries out one change to a server item per call, over SFTP or over the tab's FTP connection.
 * mkdirRemote, changeRemoteEntry and moveRemoteEntry check the request first, then pass the work
 * as a lambda to sftp::openSession or onFTP, which supply the connection and its time limit. The
 * work looks at the server again before a rename, move or delete, sends the change, and turns a
 * refusal into a specific problem where a second look can explain it. An empty optional means
 * success throughout, including a rename or move that would change nothing.
 */
#include "files/remote_items.h"

#include <functional>

#include "core/paths.h"
#include "core/text.h"
#include "files/entry_checks.h"
#include "files/problems.h"
#include "ftp/folders.h"
#include "ftp/problems.h"

namespace tarvolin {
namespace {

constexpr const char* createStage = "Create folder";
constexpr const char* moveStage = "Move item";
constexpr const char* renameStage = "Rename item";
constexpr const char* deleteStage = "Delete item";

// The comparison is exact, so every other protocol name takes the FTP branch in the callers.
bool overSFTP(const remoteItemRequest& r) { return r.account.protocolName() == "sftp"; }

entryFields fieldsOf(const remoteItemRequest& r) {
  entryFields f;
  f.action = r.action;
  f.path = r.path;
  f.name = r.name;
  f.kind = r.kind;
  f.newName = r.newName;
  f.destination = r.destination;
  // SFTP carries a name as bytes, so an item whose name holds a control
  // character can still be renamed, moved and deleted there; an FTP command
  // line cannot carry one safely.
  f.controlNames = overSFTP(r);
  return f;
}

// What a folder's listing shows it holds, if anything: a listing that left
// names out is no sign of an empty folder.
std::optional<problems::heldItems> itemsIn(const listing& inside) {
  // Names that were read count before names left out: three entries and two skipped give `listed`,
  // none and two give `unnamed`. Only no entries and no skips lets a caller treat the folder as
  // empty.
  if (inside.entries && !inside.entries->empty()) return problems::heldItems::listed;
  if (inside.skipped > 0) return problems::heldItems::unnamed;
  return std::nullopt;
}

// The general "already exists" wording under the step that looked.
problem nameTaken(const std::string& stage) {
  problem p = problems::destinationExists();
  p.stage = stage;
  return p;
}

// Runs `work` on the tab's signed-in FTP client within the action's time
// limit. A lost control connection is closed and dropped, so the next use
// signs in again, and its next step becomes `lostNext`: the server may have
// done the change before the connection ended.
std::optional<problem> onFTP(const remoteItemEnv& env, const context& ctx, const remoteItemRequest& req,
                             const std::string& stage, const std::string& lostNext,
                             const std::function<std::optional<problem>(const context&, ftpClient&)>& work) {
  if (env.ftp == nullptr) return problems::unknownAction(stage);
  // Sign-in and work share this one limit. If readyFTP uses 10 of the default 25 seconds, `work`
  // has 15 left.
  context bounded = ctx.child(env.lim.changeSession);
  auto conn = readyFTP(bounded, *env.ftp, req.connectionId, req.account);
  if (!conn) return conn.error();
  remoteConn& c = **conn;
  auto issue = work(bounded, *c.client);
  // Other problems, such as a 550 refusal, leave the client in place for the next use. A failure
  // of readyFTP has already returned above without `lostNext`, because no change had been sent by
  // then.
  if (issue && issue->code == codes::ftpConnection) {
    c.client->closeControl();
    c.client.reset();
    issue->next = lostNext;
  }
  return issue;
}

}  // namespace

std::optional<problem> mkdirSFTP(sftp::wire& w, const std::string& target) {
  auto made = w.mkdir(target);
  if (made) return std::nullopt;
  auto code = sftp::statusOf(made.error());
  // Many SFTP servers answer a name that already exists with the general failure status, so stat
  // decides whether that was the cause. For other statuses, such as permission denied, the
  // condition ends before stat is sent and the server's own error is explained.
  if ((code == sftp::statusFailure || code == sftp::statusFileExists) && w.stat(target))
    return problems::destinationExists(createStage, situations::destinationExists::newFolder,
                                       "Choose a different name for the new folder.");
  return explain(createStage, made.error());
}

std::optional<problem> mkdirFTP(const context& ctx, ftpClient& c, const std::string& target) {
  auto r = c.command(ctx, "MKD " + target);
  // 257 is FTP's reply for a created directory. A different reply, even another positive one, is
  // not taken as success.
  if (r && r->first == 257) return std::nullopt;
  if (r && r->first == 550) return problems::mkdirRefused();
  // A code of 0 tells ftpProblem that no reply came, and the error is then passed along; with a
  // reply, the code goes alone.
  return ftpProblem(createStage, r ? r->first : 0, r ? std::nullopt : std::optional<error>(r.error()));
}

std::optional<problem> mkdirRemote(const remoteItemEnv& env, const context& ctx,
                                   const remoteItemRequest& req) {
  // The name is checked before the parent, so a request with both wrong reports the name.
  if (!validFolderName(req.name)) return problems::invalidFolderName();
  // The parent need not be clean: joining cleans it. It only has to be a
  // server path that cannot end a command line early.
  if (req.path.empty() || req.path.front() != '/' || breaksLine(req.path))
    return problems::invalidPath(createStage, situations::invalidPath::serverParent,
                                 "Open the parent folder first",
                                 "Open the server folder where you want to create the new folder.");
  // Both protocols get the same joined path: "/srv//www/" and "new" give "/srv/www/new".
  const std::string target = joinPath(req.path, req.name);
  if (overSFTP(req)) {
    return sftp::openSession(env.ssh, ctx, req.account, env.lim.mkdirSession,
                             [&](sftp::wire& w) { return mkdirSFTP(w, target); });
  }
  return onFTP(env, ctx, req, createStage,
               "Refresh the parent folder to check whether the server created it before trying again.",
               [&](const context& c, ftpClient& client) { return mkdirFTP(c, client, target); });
}

std::optional<problem> sftpTargetAbsent(sftp::wire& w, const std::string& target, const std::string& stage) {
  auto there = w.stat(target);
  if (there) return nameTaken(stage);
  // Only a definite "no such file" counts as absent. If stat fails for another reason, such as a
  // refused permission, the problem is returned and the caller sends no rename.
  if (sftp::isNoSuchFile(there.error())) return std::nullopt;
  return explain(stage, there.error());
}

// `stage` also selects the work: the rename stage renames, and any other value goes on to the
// delete below.
std::optional<problem> changeSFTPEntry(sftp::wire& w, const std::string& stage,
                                       const remoteItemRequest& req) {
  const std::string item = joinPath(req.path, req.name);
  auto seen = w.stat(item);
  if (!seen) return explain(stage, seen.error());
  // A link reads as "other" and so never matches a listed kind.
  if (seen->kind() != req.kind) return problems::entryChanged(stage);

  if (stage == renameStage) {
    // This has to come before the absence check, which would find the item itself under its
    // unchanged name and report it as taken.
    if (req.newName == req.name) return std::nullopt;
    const std::string target = joinPath(req.path, req.newName);
    // An item that appears after this look is noticed only through the server's answer to the
    // rename, which is why the statuses are read again below.
    if (auto taken = sftpTargetAbsent(w, target, stage)) return taken;
    auto moved = w.rename(item, target);
    if (moved) return std::nullopt;
    auto code = sftp::statusOf(moved.error());
    if (code == sftp::statusFileExists || (code == sftp::statusFailure && w.stat(target)))
      return problems::destinationExists(renameStage, situations::destinationExists::rename,
                                         "Choose a different name. The existing item was kept.");
    return explain(stage, moved.error());
  }

  // Whatever is not a file goes to rmdir. The kind was compared with a fresh stat above, so the
  // request alone does not decide which command is sent.
  if (req.kind == itemKind::file) {
    auto removed = w.remove(item);
    if (removed) return std::nullopt;
    return explain(stage, removed.error());
  }

  auto removed = w.rmdir(item);
  if (removed) return std::nullopt;
  // The folder is listed only after the server refused, to find out why. If that listing fails or
  // shows nothing, the answer is the original rmdir error.
  if (sftp::statusOf(removed.error()) == sftp::statusFailure) {
    auto inside = w.list(item);
    if (inside) {
      if (auto held = itemsIn(*inside)) return problems::folderNotEmpty(*held);
    }
  }
  return explain(stage, removed.error());
}

std::optional<problem> deleteFTPEntry(const context& ctx, ftpClient& c, const remoteItemRequest& req) {
  // The parent's listing does here what stat does over SFTP: it shows whether the item is still
  // there and still of the same kind.
  auto folder = list(ctx, c, req.path);
  if (!folder) return folder.error();
  bool listed = false;
  // If the server reports a different folder from the one asked for, its names say nothing about
  // the target, so `listed` stays false and the delete ends as a changed entry.
  if (folder->path == req.path && folder->entries) {
    for (const auto& e : *folder->entries) {
      if (e.name == req.name && e.kind == req.kind && !e.isSymlink) listed = true;
    }
  }
  if (!listed) return problems::entryChanged(deleteStage);

  const std::string target = joinPath(req.path, req.name);
  std::string command = "DELE " + target;
  if (req.kind == itemKind::folder) {
    auto inside = list(ctx, c, target);
    if (!inside) return inside.error();
    // A different path here means the name led to another folder, so RMD is not sent.
    if (inside->path != target) return problems::entryChanged(deleteStage);
    if (auto held = itemsIn(*inside)) return problems::folderNotEmpty(*held);
    command = "RMD " + target;
  }
  auto r = c.command(ctx, command);
  // 250 is the completion reply for both DELE and RMD, so one test serves the two commands.
  if (r && r->first == 250) return std::nullopt;
  problem p = ftpProblem(deleteStage, r ? r->first : 0, r ? std::nullopt : std::optional<error>(r.error()));
  if (req.kind == itemKind::folder && r && r->first == 550) {
    // LIST leaves out names that begin with a dot on most servers, so a folder
    // that listed empty may still hold hidden items; the server's refusal is
    // the only sign of them. Nothing inside is ever removed to find out.
    if (!listsWithMLSD(c)) return problems::folderNotEmpty(problems::heldItems::hidden);
    // MLSD showed no content and the server still answered 550, so content and permission both
    // remain possible causes and the advice names both.
    p.next = "Check that the folder is empty and that your account can delete it.";
    markNextReworded(p);
  }
  return p;
}

std::optional<problem> changeRemoteEntry(const remoteItemEnv& env, const context& ctx,
                                         const remoteItemRequest& req) {
  // The check also picks the stage, which then selects rename or delete in changeSFTPEntry and
  // labels the problems.
  entryCheck check = validateEntryChange(false, fieldsOf(req));
  if (check.issue) return check.issue;
  if (overSFTP(req)) {
    auto issue = sftp::openSession(env.ssh, ctx, req.account, env.lim.changeSession,
                                   [&](sftp::wire& w) { return changeSFTPEntry(w, check.stage, req); });
    // The connection may have ended after the server made the change but before its answer
    // arrived, so the advice is to look first. Other problems pass through unaltered.
    if (issue && issue->code == codes::connectionClosed) {
      issue->stage = check.stage;
      issue->next =
          "Reconnect and refresh the parent folder to check whether the change went through before trying "
          "again.";
    }
    return issue;
  }
  // This comes after validation, so an invalid request is reported as such first, and before
  // onFTP, so no connection is used for it.
  if (check.stage == renameStage) return problems::renameUnavailable(true);
  return onFTP(env, ctx, req, deleteStage,
               "Refresh the parent folder to check whether the server removed the item before trying again.",
               [&](const context& c, ftpClient& client) { return deleteFTPEntry(c, client, req); });
}

std::optional<problem> moveSFTPEntry(sftp::wire& w, const remoteItemRequest& req) {
  const std::string item = joinPath(req.path, req.name);
  auto seen = w.stat(item);
  if (!seen) return explain(moveStage, seen.error());
  if (seen->kind() != req.kind) return problems::entryChanged(moveStage);
  // The destination must be a folder itself. A link to a folder reads as "other" and is refused.
  auto into = w.stat(req.destination);
  if (!into) return explain(moveStage, into.error());
  if (into->kind() != itemKind::folder) return problems::folderRequired(moveStage);
  const std::string target = joinPath(req.destination, req.name);
  // Moving "/srv/a.txt" into "/srv" gives the same path and counts as done. Both paths come from
  // joinPath, so a destination written "/srv/" compares equal too. Without this the absence check
  // would find the item itself.
  if (target == item) return std::nullopt;
  if (auto taken = sftpTargetAbsent(w, target, moveStage)) return taken;
  auto moved = w.rename(item, target);
  if (moved) return std::nullopt;
  // Unlike the rename above, this looks at the target after any failure, whatever the status. Only
  // if stat finds nothing there is the server's own error explained.
  if (w.stat(target))
    return problems::destinationExists(moveStage, situations::destinationExists::notReplaced,
                                       "Refresh both folders. The destination was not replaced.");
  return explain(moveStage, moved.error());
}

std::optional<problem> moveRemoteEntry(const remoteItemEnv& env, const context& ctx,
                                       const remoteItemRequest& req) {
  if (auto refused = validateMove(false, fieldsOf(req))) return refused;
  if (!overSFTP(req)) return problems::moveUnavailable(true);
  auto issue = sftp::openSession(env.ssh, ctx, req.account, env.lim.changeSession,
                                 [&](sftp::wire& w) { return moveSFTPEntry(w, req); });
  if (issue && issue->code == codes::connectionClosed) {
    issue->stage = moveStage;
    issue->next =
        "Refresh both source and destination folders to check whether the move went through before trying "
        "again.";
  }
  return issue;
}

}  // namespace tarvolin
