#pragma once
// The engine's handlers of "transfer-filters" and "set-transfer-filters".

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"

namespace tarvolin {

// Both actions: "set-transfer-filters" first checks and stores `filters`
// (only `enabled` and `patterns`); both answer `transferFilters` with the
// stored settings and the default patterns. No lock of the engine's: the
// settings store serialises its writers.
response transferFiltersRequest(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
