#pragma once
// The engine's handlers of folder comparisons. "compare-tree" runs alone under
// the work gate (and the named tab's own lock); "cancel-comparison" is
// answered before anything else, so that a stop reaches a running scan.

#include <stop_token>

#include "engine/app.h"
#include "engine/dispatcher.h"
#include "engine/records.h"

namespace tarvolin {

void addCompareActions(actionTable& t);

}  // namespace tarvolin
