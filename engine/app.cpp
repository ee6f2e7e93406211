#include "engine/app.h"

namespace tarvolin {

// A running comparison joins this test when comparisons are built.
bool app::busy() { return running.count() > 0 || gate.active(); }

}  // namespace tarvolin
