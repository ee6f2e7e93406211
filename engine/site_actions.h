#pragma once
// The engine's handlers of the saved-server book: "sites", "save-site",
// "delete-site", "favorite-site", "rename-group", "bookmarks",
// "add-bookmark" and "remove-bookmark". All run under the work gate, which
// serialises every read-change-write of "sites.json".

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"
#include "servers/sites.h"

namespace tarvolin {

// The book and vault of `a`'s settings folder, with its open connections.
sitesEnv sitesEnvFor(app& a);

// One of the book's actions, chosen by `req.action`.
response siteRequest(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
