/*
 * Carries out changes to items on a server for API requests and folds the outcome into a
 * `response`. Each handler sets up the connection environment, copies the request fields it needs
 * into a smaller record, wraps the stop token in a context and calls the matching remote function.
 * Duplicating runs inside runCopyJob, whose callback receives its own context and progress, so the
 * work must use those and not the parent context.
 */
#include "engine/remote_file_actions.h"

#include "core/paths.h"
#include "engine/connections.h"
#include "engine/file_actions.h"
#include "engine/read_path.h"
#include "files/local_copy.h"
#include "files/permissions.h"
#include "files/remote_duplicate.h"
#include "files/remote_items.h"

namespace tarvolin {
namespace {

remoteItemRequest itemRequestOf(const request& req) {
  remoteItemRequest r;
  r.action = req.action;
  r.path = req.path;
  r.name = req.name;
  r.kind = req.kind;
  r.newName = req.newName;
  r.destination = req.destination;
  r.onConflict = req.onConflict;
  r.copyNaming = req.copyNaming;
  r.account = req.profile;
  // Must follow the line above, which sets the whole account; the password travels beside the
  // profile in the request and would be overwritten if set first.
  r.account.password = req.password;
  r.connectionId = req.connectionId;
  return r;
}

}  // namespace

response remoteItemAction(app& a, std::stop_token cancel, request& req) {
  connectEnv conns = connectEnvFor(a);
  remoteItemEnv env{sshFor(a), &conns, {}};
  const remoteItemRequest item = itemRequestOf(req);
  const context ctx(std::move(cancel));
  response r;
  if (req.action == "mkdir-remote") {
    r.error = mkdirRemote(env, ctx, item);
  } else if (req.action == "move-remote") {
    r.error = moveRemoteEntry(env, ctx, item);
  } else {
    // Takes rename, delete and whatever other action text arrives; the text goes along in
    // `item.action`.
    r.error = changeRemoteEntry(env, ctx, item);
  }
  return r;
}

response duplicateRemoteAction(app& a, std::stop_token cancel, request& req) {
  connectEnv conns = connectEnvFor(a);
  duplicateEnv env{sshFor(a), &conns, &a.bandwidth(), {}};
  const remoteItemRequest d = itemRequestOf(req);
  env.lim.session = a.transferLimit.maxDuration;
  const context parent(std::move(cancel));
  copyAnswer done = runCopyJob(copyEnvFor(a), parent, req.transferId, "Duplicate",
                               [&](const context& work, transferProgress& p) {
                                 copyAnswer out;
                                 std::string folder;
                                 duplicateDone made = duplicateRemote(env, work, p, d, folder);
                                 // A warning counts as a finished copy, so the result and folder
                                 // go out together with the issue; any other issue leaves only the
                                 // error.
                                 if (!made.issue || made.issue->warning) {
                                   copyResult c;
                                   c.names = {baseName(made.created)};
                                   c.files = 1;
                                   c.bytes = made.bytes;
                                   c.server = made.server;
                                   out.copy = std::move(c);
                                   out.destination = folder;
                                 }
                                 out.error = std::move(made.issue);
                                 return out;
                               });
  return copyResponse(std::move(done));
}

response chmodRemoteAction(app& a, std::stop_token cancel, request& req) {
  connectEnv conns = connectEnvFor(a);
  chmodEnv env{sshFor(a), &conns, {}};
  chmodRequest c;
  c.path = req.path;
  c.name = req.name;
  c.kind = req.kind;
  c.mode = req.chmodMode;
  c.recursive = req.recursive;
  c.applyTo = req.applyTo;
  c.dryRun = req.dryRun;
  c.allowSpecial = req.allowSpecial;
  c.account = req.profile;
  c.account.password = req.password;
  c.connectionId = req.connectionId;
  chmodRun run = chmodRemote(env, context(std::move(cancel)), c);
  response r;
  // A change that failed before its plan answers only the problem.
  if (!run.issue || run.result.total > 0) r.chmod = std::move(run.result);
  // With a total of 3 and an issue, both `chmod` and `error` are set; with a total of 0 and an
  // issue, only `error`.
  r.error = std::move(run.issue);
  return r;
}

}  // namespace tarvolin
