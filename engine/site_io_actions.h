#pragma once
// The engine's handlers of server backups and imports: "export-sites",
// "import-sites" and "import-sites-apply". All run under the exclusive work
// gate, so the book does not change under them.

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"

namespace tarvolin {

// One of the three actions, chosen by `req.action`.
response siteIORequest(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
