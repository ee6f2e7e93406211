/*
 * Answers the actions on the saved-server book. Each request builds a new environment from the
 * settings folder, passes it to the book function its action names, and has the result flattened
 * into one response. Without a protection key file only the vault part of that environment
 * differs: its calls fail.
 */
#include "engine/site_actions.h"

#include "platform/data_protection.h"

namespace tarvolin {
namespace {

// A vault that refuses everything: without a usable place for the key,
// remembered passwords are unavailable rather than kept unprotected.
secretVault closedVault() {
  const auto refused = [] { return makeError(errorKind::other, "no data-protection key file"); };
  secretVault v;
  // `refused` is captured by value because the vault outlives this function's locals.
  v.store = [=](const std::string&, const std::string&) -> status { return fail(refused()); };
  v.load = [=](const std::string&) -> result<std::string> { return fail(refused()); };
  v.remove = [=](const std::string&) -> status { return fail(refused()); };
  return v;
}

response answered(siteResult r) {
  response out;
  if (!r) {
    out.error = std::move(r.error());
    return out;
  }
  out.book = std::move(r->book);
  out.saved = std::move(r->saved);
  out.bookmarks = std::move(r->marks);
  out.notice = std::move(r->notice);
  return out;
}

}  // namespace

sitesEnv sitesEnvFor(app& a) {
  sitesEnv env;
  env.folder = a.data;
  auto keyFile = platform::userProtectionKeyFile();
  env.vault = keyFile ? fileVault(a.data, *keyFile) : closedVault();
  // Borrowed from the app, so the environment must not outlive `a`.
  env.conns = &a.conns;
  return env;
}

response siteRequest(app& a, std::stop_token, request& req) {
  sitesEnv env = sitesEnvFor(a);
  const std::string& action = req.action;
  if (action == "sites") return answered(listSites(env));
  // A request without a site passes on a default-constructed one instead of being refused here.
  if (action == "save-site")
    return answered(storeSite(env, req.site.value_or(site{}), req.password, req.connectionId));
  if (action == "delete-site") return answered(forgetSite(env, req.siteId));
  if (action == "favorite-site") return answered(favoriteSite(env, req.siteId, req.favorite));
  if (action == "rename-group") return answered(renameGroup(env, req.path, req.newName));
  // The last case takes "bookmarks" and also any name not matched above, which is therefore
  // answered as a listing.
  const bookmarkChange change = action == "add-bookmark"      ? bookmarkChange::add
                                : action == "remove-bookmark" ? bookmarkChange::remove
                                                              : bookmarkChange::list;
  return answered(bookmarkRequest(env, change, req.side, req.siteId, req.path, req.name));
}

}  // namespace tarvolin
