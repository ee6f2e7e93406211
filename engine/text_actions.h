#pragma once
// The engine's handlers of the built-in editor's local text files and of the
// line diff: "local-text-read" and "text-diff" on the read path, beside
// transfers; "local-text-write" alone under the work gate.

#include "engine/dispatcher.h"

namespace tarvolin {

// Adds the three actions to `t`: "text-diff" split by protocol, so that an
// FTP or FTPS account is refused without any connection.
void addTextActions(actionTable& t);

}  // namespace tarvolin
