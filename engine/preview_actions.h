#pragma once
// The engine's handlers of "preview-local" and "preview-remote": both on the
// read path (a read slot and the connection lock shared), so a preview runs
// beside transfers. Each answers `preview`, or the problem in `error`.

#include "engine/dispatcher.h"

namespace tarvolin {

// Adds both actions to `t`: the server preview split by protocol, so that an
// FTP or FTPS account is refused without any connection.
void addPreviewActions(actionTable& t);

}  // namespace tarvolin
