#pragma once
// The engine's handlers of the server item changes ("mkdir-remote",
// "rename-remote", "delete-remote", "move-remote"), of "duplicate-remote" and
// of "chmod-remote".
// The dispatcher runs them under the work gate held alone and the own lock of
// the tab's connection.

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"

namespace tarvolin {

response remoteItemAction(app& a, std::stop_token cancel, request& req);
// "duplicate-remote", as a tracked copy job under `transferId`; the page's
// abandoned call and "cancel-transfer" stop it.
response duplicateRemoteAction(app& a, std::stop_token cancel, request& req);

// "chmod-remote": one item or a folder tree, or its dry run.
response chmodRemoteAction(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
