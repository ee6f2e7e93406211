#pragma once
// The live record of one tracked operation (a transfer, copy, archive job or
// update plan), shared by its workers, its stall watcher and the requests that
// poll or cancel it. Only the fields fixed at creation live here so far; the
// byte counters and the snapshot join when progress tracking is built.

#include <functional>
#include <string>

namespace tarvolin {

struct transferProgress {
  std::string id;                // the page's transferId (an update plan's planId)
  std::function<void()> cancel;  // cancels the operation's own scope
  bool plan = false;             // the operation is an update plan
};

}  // namespace tarvolin
