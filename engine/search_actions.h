#pragma once
// The engine's handlers of recursive searches and folder sizes. "search" and
// "folder-size" run on the read path (one slot; a server one also holds the
// connection lock shared); "search-progress" and "cancel-search" are
// answered before anything else, and "cancel-folder-size" on the read path's
// way in, so that polls and stops get through while the work runs.

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"

namespace tarvolin {

response searchAction(app& a, std::stop_token cancel, request& req);
// "search-progress" and "cancel-search".
response searchControlAction(app& a, std::stop_token cancel, request& req);
response folderSizeAction(app& a, std::stop_token cancel, request& req);
response cancelFolderSizeAction(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
