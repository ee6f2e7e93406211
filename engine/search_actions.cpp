/*
 * Runs recursive searches and folder measurements under an id taken from the request, so that a
 * later request can stop one or, for a search, ask how far it has come. Both long handlers copy
 * the request into a plain record, have it checked, and hand a lambda to one shared wrapper that
 * owns the registration and the time limit; the lambda picks the local, SFTP or FTP walker.
 * Searches and sizes sit in separate registries, so a cancel reaches only its own kind.
 */
#include "engine/search_actions.h"

#include "engine/connections.h"
#include "engine/read_path.h"
#include "files/folder_size.h"
#include "files/search.h"

namespace tarvolin {
namespace {

// The request carries the password beside the profile; it is joined to a copy, so `req.profile`
// stays without it.
profile accountOf(const request& req) {
  profile p = req.profile;
  p.password = req.password;
  return p;
}

bool overSFTP(const request& req) { return req.profile.protocolName() == "sftp"; }

// Runs `work` registered under `id` in `registry` within `limit`; BUSY when
// the id already runs. The entry is always removed and the scope cancelled.
template <typename Work>
auto registered(searchRegistry& registry, const std::string& id, std::stop_token cancel,
                std::chrono::milliseconds limit, Work&& work)
    -> decltype(work(context(), std::declval<searchOperation&>())) {
  const context scope = context(std::move(cancel)).child(limit);
  // The callback keeps its own copy of the context; cancelling it by id from another request is
  // what ends the work.
  auto op = registry.start(id, [scope] { scope.cancel(); });
  if (!op) {
    scope.cancel();
    return std::unexpected(problems::busy());
  }
  auto out = work(scope, *op);
  // Failures come back as values in `out`, so they pass here too. A return added before this line
  // would leave the id taken.
  registry.finish(id, op);
  scope.cancel();
  return out;
}

}  // namespace

response searchAction(app& a, std::stop_token cancel, request& req) {
  searchRequest s;
  s.searchId = req.searchId;
  s.side = req.side;
  s.path = req.path;
  s.pattern = req.pattern;
  s.mode = req.mode;
  s.caseSensitive = req.caseSensitive;
  s.account = accountOf(req);
  s.connectionId = req.connectionId;
  const searchLimits lim;
  response r;
  auto matcher = checkSearch(s, lim);
  if (!matcher) {
    r.error = std::move(matcher.error());
    return r;
  }
  auto found = registered(a.searches, s.searchId, std::move(cancel), lim.timeout,
                          [&](const context& scope, searchOperation& op) {
                            // After the check, a side other than "remote" means this computer, and
                            // a remote protocol other than "sftp" goes to the FTP walker.
                            if (s.side != "remote") return searchLocal(scope, s.path, *matcher, op, lim);
                            if (overSFTP(req)) return searchSFTP(sshFor(a), scope, s, *matcher, op, lim);
                            connectEnv conns = connectEnvFor(a);
                            return ftpSearch(scope, conns, *matcher, op, s, lim);
                          });
  if (found) {
    r.search = std::move(*found);
  } else {
    r.error = std::move(found.error());
  }
  return r;
}

response searchControlAction(app& a, std::stop_token, request& req) {
  response r;
  // An invalid id gets an empty answer without `search`; a valid but unknown one gets scanned 0
  // and running false.
  if (!validSearchId(req.searchId)) return r;
  if (req.action == "cancel-search") {
    a.searches.cancel(req.searchId);
    return r;
  }
  searchResult progress;
  if (auto op = a.searches.find(req.searchId)) {
    // Relaxed is enough, since the count is only shown and no other data is read on the strength
    // of it.
    progress.scanned = op->scanned.load(std::memory_order_relaxed);
    progress.running = true;
  }
  r.search = std::move(progress);
  return r;
}

response folderSizeAction(app& a, std::stop_token cancel, request& req) {
  folderSizeRequest s;
  s.sizeId = req.sizeId;
  s.side = req.side;
  s.path = req.path;
  s.name = req.name;
  s.account = accountOf(req);
  s.connectionId = req.connectionId;
  const folderSizeLimits lim;
  response r;
  auto root = checkFolderSize(s);
  if (!root) {
    r.error = std::move(root.error());
    return r;
  }
  auto measured = registered(a.sizes, s.sizeId, std::move(cancel), lim.timeout,
                             [&](const context& scope, searchOperation& op) {
                               if (s.side != "remote") return localFolderSize(scope, *root, op, lim);
                               if (overSFTP(req)) return sftpFolderSize(sshFor(a), scope, s, *root, op, lim);
                               connectEnv conns = connectEnvFor(a);
                               return ftpFolderSize(scope, conns, *root, op, s, lim);
                             });
  if (measured) {
    r.folderSize = std::move(*measured);
  } else {
    r.error = std::move(measured.error());
  }
  return r;
}

response cancelFolderSizeAction(app& a, std::stop_token, request& req) {
  // The answer is the same whether the id was invalid, unknown or running.
  if (validSearchId(req.sizeId)) a.sizes.cancel(req.sizeId);
  return {};
}

}  // namespace tarvolin
