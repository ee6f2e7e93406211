#pragma once
// The engine's handlers of update plans. "execute-plan" runs alone under the
// work gate (and the named tab's own lock) after every check of its request;
// "cancel-plan" takes no lock, so that a stop reaches a running plan.

#include "engine/dispatcher.h"

namespace tarvolin {

void addPlanActions(actionTable& t);

}  // namespace tarvolin
