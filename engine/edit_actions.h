#pragma once
// The engine's handlers of edit sessions: "edit-start" and "edit-upload" under
// the work gate, holding the own lock of the tab's connection; "edit-open",
// "edit-status", "edit-read", "edit-write" and "edit-close" on the read path.

#include "engine/dispatcher.h"

namespace tarvolin {

// Adds the seven actions to `t`.
void addEditActions(actionTable& t);

}  // namespace tarvolin
