/*
 * Answers the built-in editor's reads and writes of local text files and compares a local file
 * with its remote counterpart. Each handler wraps the request's stop token in a context, calls the
 * documents code and packs the value or the problem it gets back into a response. The diff works
 * in stages, target check, local snapshot, remote snapshot over SFTP, comparison, and the first
 * stage to fail ends it. The handlers keep nothing between calls.
 */
#include "engine/text_actions.h"

#include <chrono>

#include "core/paths.h"
#include "documents/problems.h"
#include "documents/text_compare.h"
#include "documents/text_files.h"
#include "engine/read_path.h"
#include "sftp/session.h"

namespace tarvolin {
namespace {

// One whole SFTP session of "text-diff".
constexpr std::chrono::milliseconds diffSessionLimit{25000};

response failure(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

response document(std::expected<textDocument, problem> done) {
  if (!done) return failure(std::move(done.error()));
  response r;
  r.textDoc = std::move(*done);
  return r;
}

response localTextReadRequest(app&, std::stop_token cancel, request& req) {
  return document(localTextRead(context(std::move(cancel)), req.path, req.name));
}

// The expected time, size and hash and `force` pass through unchanged; weighing them against the
// file is left to localTextWrite.
response localTextWriteRequest(app&, std::stop_token cancel, request& req) {
  textSave save;
  save.text = req.text;
  save.bom = req.bom;
  save.lineEnding = req.lineEnding;
  save.expectModified = req.expectModified;
  save.expectSize = req.expectSize;
  save.expectSha256 = req.expectSha256;
  save.force = req.force;
  return document(localTextWrite(context(std::move(cancel)), req.path, req.name, save));
}

// Filled by position, so the order must stay that of diffTarget: two swapped values of one type
// would still compile.
diffTarget diffTargetOf(const request& req) { return {req.path, req.remotePath, req.name, req.kind}; }

response textDiffRequest(app& a, std::stop_token cancel, request& req) {
  if (auto refused = checkDiffTarget(diffTargetOf(req))) return failure(std::move(*refused));
  // One context serves the local read, the session and the comparison, so the same stop token
  // reaches all three.
  const context ctx(std::move(cancel));
  auto local = readLocalSnapshot(ctx, req.path, req.name, diffRules(true));
  if (!local) return failure(std::move(local.error()));

  profile account = req.profile;
  account.password = req.password;
  // Starts as a problem because a default std::expected would hold an empty string, which would be
  // compared as an empty remote file if the callback never ran.
  std::expected<std::string, problem> remote = std::unexpected(problems::operationFailed("Compare text"));
  auto failed = sftp::openSession(
      sshFor(a), ctx, account, diffSessionLimit, [&](sftp::wire& w) -> std::optional<problem> {
        // A failed read leaves through `remote`, not through the return value, which is kept for
        // the session's own outcome.
        remote = readSFTPSnapshot(w, joinPath(req.remotePath, req.name), diffRules(false));
        return std::nullopt;
      });
  // Tested before `remote`, which still holds the general problem from above when the session
  // failed before its callback ran.
  if (failed) return failure(std::move(*failed));
  if (!remote) return failure(std::move(remote.error()));

  auto compared = compareText(ctx, *local, *remote);
  if (!compared) return failure(std::move(compared.error()));
  response r;
  r.textDiff = std::move(*compared);
  return r;
}

// FTP and FTPS offer no diff; the request is still checked first so that a
// damaged one is named as such.
response textDiffOther(app&, std::stop_token, request& req) {
  if (auto refused = checkDiffTarget(diffTargetOf(req))) return failure(std::move(*refused));
  return failure(problems::diffUnavailable());
}

}  // namespace

void addTextActions(actionTable& t) {
  t.add(actionOf("local-text-read", actionRoute::read, localTextReadRequest));
  t.add(actionOf("local-text-write", actionRoute::exclusive, localTextWriteRequest));
  actionRule diff = actionOf("text-diff", actionRoute::read, textDiffRequest);
  diff.protocolSplit = true;
  diff.otherProtocols = textDiffOther;
  t.add(std::move(diff));
}

}  // namespace tarvolin
