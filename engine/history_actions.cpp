/*
 * Answers history queries, exports and clearing from the store in `a.history`, and records
 * finished transfers into it. Both paths use the app's data folder as the store's location.
 */
#include "engine/history_actions.h"

#include <cstdio>

#include "engine/startup.h"
#include "transfer/history.h"

namespace tarvolin {

response historyRequest(app& a, std::stop_token, request& req) {
  response r;
  if (a.data.empty()) {
    r.error = problems::historyStore();
    return r;
  }
  // Empty means no filter by result. This runs ahead of the branches, so an unknown value also
  // stops a clear before anything is removed.
  if (!req.result.empty() && req.result != "completed" && req.result != "failed" &&
      req.result != "cancelled") {
    r.error = problems::historyFilter();
    return r;
  }
  if (req.action == "history-clear") {
    if (!a.history.clear(a.data)) {
      r.error = problems::historyStore();
      return r;
    }
    r.history = historyPage{};
    return r;
  }
  auto all = a.history.entries(a.data);
  if (!all) {
    r.error = problems::historyStore();
    return r;
  }
  if (req.action == "history-export") {
    // The export takes every matching entry; `limit` and `before` apply only to the paged query
    // below.
    r.csv = historyCSV(historyFilter(*all, req.query, req.result));
    return r;
  }
  r.history = historyQuery(*all, req.query, req.result, req.limit, req.before, a.history.lim());
  return r;
}

void recordTransfer(app& a, transferProgress& progress, std::chrono::steady_clock::time_point began,
                    const transferRequest& req, const transferResult& res) {
  // Calls the overload that takes the store and folder explicitly. Its log lines go to the app's
  // logger if one is set, otherwise to stderr with a timestamp.
  tarvolin::recordTransfer(a.history, a.data, progress, began, req, res, [&a](const std::string& line) {
    if (a.log) {
      a.log(line);
      return;
    }
    std::fprintf(stderr, "%s %s\n", rfc3339Now().c_str(), line.c_str());
  });
}

}  // namespace tarvolin
