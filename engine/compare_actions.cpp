#include "engine/compare_actions.h"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "core/text.h"
#include "engine/connections.h"
#include "engine/read_path.h"
#include "files/entry_checks.h"
#include "ftp/folders.h"
#include "servers/connect.h"
#include "sftp/session.h"
#include "sync/comparison.h"
#include "sync/problems.h"
#include "transfer/folder_plan.h"

namespace tarvolin {
namespace {

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

response comparisonFailed(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

std::optional<problem> checkComparison(const request& req) {
  if (!validLocalFolderPath(req.path) || req.source.empty() || !cleanServerPath(req.source) ||
      !validUTF8(req.path) || !validUTF8(req.source))
    return problems::comparisonPath();
  if (req.comparisonId.empty() || req.comparisonId.size() > 128) return problems::comparisonPath();
  if (auto p = req.profile.checked().second) return p;
  if (req.verifyContents && req.profile.protocolName() != "sftp") return problems::contentUnavailable();
  return std::nullopt;
}

// The server side of the scan, with the content check of both sides when
// asked; the SFTP session is the scan's own, FTP goes over the tab's
// connection, whose control connection is dropped after any failure so that
// the next FTP action signs in afresh. The server tree is walked only once
// `localWalked` answered that this computer's side was read whole: the walk
// of the server side takes what the local side left of the budget.
std::optional<problem> scanServer(app& a, const context& ctx, const request& req, scanBudget& budget,
                                  folderComparison& out, const comparisonLimits& lim,
                                  const std::function<std::optional<problem>()>& localWalked) {
  if (req.profile.protocolName() == "sftp") {
    profile account = req.profile;
    account.password = req.password;
    std::optional<problem> inner;
    bandwidthScope scope{&a.bandwidth(), nullptr};
    auto failed = sftp::openSession(sshFor(a), ctx, account, lim.timeout, [&](sftp::wire& w) {
      auto remote = scanComparisonSFTP(ctx, w, req.source, budget, localWalked);
      if (!remote) {
        inner = std::move(remote.error());
        return std::optional<problem>();
      }
      out.remote = std::move(*remote);
      if (req.verifyContents) inner = verifyComparisonContents(ctx, out, w, &scope, lim);
      return std::optional<problem>();
    });
    if (failed) return failed;
    return inner;
  }
  if (auto refused = localWalked()) return refused;
  auto env = connectEnvFor(a);
  auto conn = readyFTP(ctx, env, req.connectionId, req.profile);
  if (!conn) return std::move(conn.error());
  remoteConn& c = **conn;
  auto read = [&](const std::string& folder) -> scanResult<listing> {
    auto l = list(ctx, *c.client, folder, true);
    if (!l) return std::unexpected(std::move(l.error()));
    return std::move(*l);
  };
  auto remote = scanComparison(ctx, req.source, budget, read);
  if (!remote) {
    if (c.client) {
      c.client->closeControl();
      c.client.reset();
    }
    return std::move(remote.error());
  }
  out.remote = std::move(*remote);
  return std::nullopt;
}

response compareTree(app& a, std::stop_token cancel, request& req) {
  if (auto refused = checkComparison(req)) return comparisonFailed(std::move(*refused));
  const comparisonLimits lim;
  const context ctx = context(std::move(cancel)).child(lim.timeout);
  a.startComparison(req.comparisonId, ctx);
  struct clearing {
    app& a;
    ~clearing() { a.endComparison(); }
  } cleared{a};

  folderComparison out;
  out.started = unixSeconds();
  auto filter = transferFilterFor(a.data, req.noFilters, req.jobExclude, req.jobInclude);
  scanBudget budget;
  budget.filter = filter ? &*filter : nullptr;
  budget.lim = lim;

  // This computer's tree is read while the session opens and the server's
  // folders are read ahead; the local side's problem still comes first, as
  // when it was read before anything else.
  std::optional<problem> localFailed;
  std::jthread localWalk([&] {
    auto local = scanComparison(ctx, req.path, budget, readLocalTree);
    if (!local)
      localFailed = std::move(local.error());
    else
      out.local = std::move(*local);
  });
  auto localWalked = [&]() -> std::optional<problem> {
    if (localWalk.joinable()) localWalk.join();
    return localFailed;
  };
  std::optional<problem> failed = scanServer(a, ctx, req, budget, out, lim, localWalked);
  if (auto local = localWalked()) failed = std::move(local);
  if (ctx.done()) return comparisonFailed(comparisonInterrupted(ctx));
  if (failed) return comparisonFailed(std::move(*failed));
  out.ended = unixSeconds();
  if (filter && filter->excluded.count > 0) out.excluded = filter->excluded;
  response r;
  r.comparison = std::move(out);
  return r;
}

response cancelComparison(app& a, std::stop_token, request& req) {
  a.cancelComparison(req.comparisonId);
  return {};
}

}  // namespace

void addCompareActions(actionTable& t) {
  t.add(actionOf("compare-tree", actionRoute::exclusive, compareTree, connectionHold::ownConnection));
  t.add(actionOf("cancel-comparison", actionRoute::immediate, cancelComparison));
}

}  // namespace tarvolin
