#pragma once
// The engine's handlers of folder watches: every action beginning with
// "watch-" is answered at once, without the work gate, a read slot or a lock.

#include "engine/dispatcher.h"

namespace tarvolin {

void addWatchActions(actionTable& t);

}  // namespace tarvolin
