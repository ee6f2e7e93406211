#pragma once
// The engine's handler of "history", "history-export" and "history-clear",
// and the recorder every tracked transfer reports its end to.

#include <chrono>
#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"
#include "transfer/tracked.h"

namespace tarvolin {

// "history" (a page of `query`, `result`, `limit`, `before`), "history-export"
// (`csv` of every match) and "history-clear". Through the read path without a
// slot; they run while transfers run. HISTORY_FILTER for an unknown `result`
// (for all three), HISTORY_STORE without a settings folder or when the file
// cannot be read or removed.
response historyRequest(app& a, std::stop_token cancel, request& req);

// Appends the entry of a tracked transfer that ended now to the history of
// `a`; a failure goes to standard error (or the engine log) only. Any thread.
void recordTransfer(app& a, transferProgress& progress, std::chrono::steady_clock::time_point began,
                    const transferRequest& req, const transferResult& res);

}  // namespace tarvolin
