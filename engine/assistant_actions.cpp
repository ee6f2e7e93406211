#include "engine/assistant_actions.h"

#include "assistant/file_question.h"
#include "assistant/problems.h"
#include "assistant/proposed_change.h"
#include "assistant/secrets.h"
#include "core/paths.h"
#include "documents/snapshot.h"
#include "engine/read_path.h"
#include "files/entry_checks.h"
#include "files/problems.h"
#include "sftp/session.h"

namespace tarvolin {
namespace {

constexpr const char* ondriAskStage = "Ask Ondri about a file";
// A chat question is at most 2000 characters; four bytes each at most.
constexpr std::size_t aiSecretScanBytes = 8000;

response ondriAnswer(std::expected<ondriFile, problem> done) {
  response r;
  if (done)
    r.ondriFile = std::move(*done);
  else
    r.error = std::move(done.error());
  return r;
}

// Everything that can be refused before a file or a server is touched.
std::optional<problem> ondriFileRefusal(const request& req) {
  if (req.side != "local" && req.side != "remote") return problems::invalidEntry(ondriAskStage);
  const bool local = req.side == "local";
  entryCheck checked = validateEntryChange(local, {req.action, req.path, req.name, req.kind, {}, {}});
  if (checked.issue) {
    checked.issue->stage = ondriAskStage;
    return checked.issue;
  }
  if (req.kind != itemKind::file) return problems::ondriFileNotFile();
  if (req.range && (req.range->from < 1 || req.range->to < req.range->from))
    return problems::ondriFileRange();
  if (!local && req.profile.protocolName() != "sftp") return problems::ondriFileUnavailable();
  return std::nullopt;
}

response ondriFilePrepareAction(app& a, std::stop_token cancel, request& req) {
  if (auto refused = ondriFileRefusal(req)) return ondriAnswer(std::unexpected(std::move(*refused)));
  const context ctx(std::move(cancel));
  if (req.side == "local") {
    const auto readLocal = [&](const snapshotPolicy& p) {
      return readLocalSnapshot(ctx, req.path, req.name, p);
    };
    return ondriAnswer(ondriFilePrepare(req.path, req.name, readLocal, req.range));
  }
  // The session opens only when the file is read: a store known by its name
  // is answered without any connection.
  const auto readRemote = [&](const snapshotPolicy& p) -> std::expected<std::string, problem> {
    profile account = req.profile;
    account.password = req.password;
    std::expected<std::string, problem> bytes = std::unexpected(problems::operationFailed(ondriAskStage));
    auto failed = sftp::openSession(sshFor(a), ctx, account, ondriFileLimits{}.sessionTimeout,
                                    [&](sftp::wire& w) -> std::optional<problem> {
                                      bytes = readSFTPSnapshot(w, joinPath(req.path, req.name), p);
                                      return std::nullopt;
                                    });
    if (failed) return std::unexpected(std::move(*failed));
    return bytes;
  };
  return ondriAnswer(ondriFilePrepare(req.path, req.name, readRemote, req.range));
}

constexpr const char* ondriChangeStage = "Ondri's change";

response changeFailure(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

response changeAnswer(std::expected<ondriChange, problem> done) {
  if (!done) return changeFailure(std::move(done.error()));
  response r;
  r.ondriChange = std::move(*done);
  return r;
}

// The checks every change action makes before any file or server is touched.
std::optional<problem> ondriChangeRefusal(request& req) {
  if (req.side != "local" && req.side != "remote") return problems::invalidEntry(ondriChangeStage);
  req.kind = itemKind::file;
  entryCheck checked =
      validateEntryChange(req.side == "local", {req.action, req.path, req.name, req.kind, {}, {}});
  if (checked.issue) {
    checked.issue->stage = ondriChangeStage;
    return checked.issue;
  }
  if (req.side == "remote" && req.profile.protocolName() != "sftp") return problems::ondriFileUnavailable();
  if (req.action != "ondri-change-read" && !ondriChangeHashValid(req.expectSha256))
    return problems::ondriChangeIncomplete();
  return std::nullopt;
}

ondriChangeAsk changeAskOf(const request& req) {
  return {req.path, req.name, req.text, req.expectSha256, req.expectSize, req.expectModified};
}

// What a change of a server file works with: the edit sessions' folder,
// SSH setup and speed limit, and the account with its password.
struct serverChange {
  editEnv env;
  profile account;
};

serverChange serverChangeOf(app& a, const request& req) {
  serverChange out;
  out.env.settingsFolder = a.data;
  out.env.ssh = sshFor(a);
  out.env.limiter = &a.bandwidth();
  out.account = req.profile;
  out.account.password = req.password;
  return out;
}

response ondriChangeReadAction(app& a, std::stop_token cancel, request& req) {
  if (auto refused = ondriChangeRefusal(req)) return changeFailure(std::move(*refused));
  const context ctx(std::move(cancel));
  if (req.side == "remote") {
    const serverChange server = serverChangeOf(a, req);
    return changeAnswer(ondriChangeReadRemote(ctx, server.env, server.account, req.path, req.name));
  }
  return changeAnswer(ondriChangeRead(ctx, req.path, req.name));
}

response ondriChangeDiffAction(app& a, std::stop_token cancel, request& req) {
  if (auto refused = ondriChangeRefusal(req)) return changeFailure(std::move(*refused));
  const context ctx(std::move(cancel));
  auto done = [&] {
    if (req.side != "remote") return ondriChangeDiff(ctx, changeAskOf(req));
    const serverChange server = serverChangeOf(a, req);
    return ondriChangeDiffRemote(ctx, server.env, server.account, changeAskOf(req));
  }();
  if (!done) return changeFailure(std::move(done.error()));
  response r;
  r.textDiff = std::move(done->diff);
  r.ondriChange = std::move(done->change);
  return r;
}

response ondriApplyChangeAction(app& a, std::stop_token cancel, request& req) {
  if (auto refused = ondriChangeRefusal(req)) return changeFailure(std::move(*refused));
  const context ctx(std::move(cancel));
  if (req.side == "remote") {
    const serverChange server = serverChangeOf(a, req);
    return changeAnswer(ondriApplyRemote(ctx, server.env, server.account, changeAskOf(req)));
  }
  return changeAnswer(ondriApplyLocal(ctx, changeAskOf(req)));
}

// The page asks before a chat question leaves: the same scan that masks what
// is sent, so the warning and the mask never disagree. Only the kinds and
// lines come back, never a value.
response aiSecretScanAction(app&, std::stop_token, request& req) {
  response r;
  if (req.text.size() > aiSecretScanBytes) {
    r.error = problems::aiTooLarge();
    return r;
  }
  r.secrets = scanSecrets({}, req.text).findings;
  return r;
}

}  // namespace

void addAssistantActions(actionTable& t) {
  t.add(actionOf("ai-secret-scan", actionRoute::immediate, aiSecretScanAction));
  t.add(actionOf("ondri-file-prepare", actionRoute::read, ondriFilePrepareAction));
  t.add(actionOf("ondri-change-read", actionRoute::read, ondriChangeReadAction));
  t.add(actionOf("ondri-change-diff", actionRoute::read, ondriChangeDiffAction));
  // A save runs alone, so no transfer writes the file between its checks,
  // and holds the tab's own connection when the page names one.
  t.add(actionOf("ondri-apply-change", actionRoute::exclusive, ondriApplyChangeAction,
                 connectionHold::ownConnection));
}

}  // namespace tarvolin
