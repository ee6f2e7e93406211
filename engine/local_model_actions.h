#pragma once
// The engine's handlers of the local model's explanations: "ai-models" and
// "ai-explain" run before any other check of the dispatcher (no job filters,
// no work gate, no read slot), since they touch no file and no server. One
// local-model action runs at a time in the whole engine: a second one is
// refused at once, never queued. A page that abandons its request stops it.

#include "engine/dispatcher.h"

namespace tarvolin {

void addLocalModelActions(actionTable& t);

}  // namespace tarvolin
