#pragma once
// Running an update plan that passed its checks: over one SFTP session, item
// by item in plan order, as a tracked operation whose progress the page polls
// under the plan's id. Nothing is changed unless every item still looks as the
// comparison saw it; a replaced file's original is set aside beside it and
// put back when the new file cannot be published or verified, and removed
// only once the new file was verified; an item whose connection ended half
// way is reported as uncertain; after a person's stop, the item under way has
// a short grace to put things back before the session is closed. The files of
// consecutive creations and replacements, in either direction, go out a few
// at a time, their data while the item before them is settled, but each is
// set aside, published and checked only once the item before it was
// verified, and the files after an item that is not done are wound back
// unpublished. An upload's verified original is removed in the round that
// sets the next file's original aside: that item's result waits for it, and
// when the connection ends in that round both items say what they may hold.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/bandwidth.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "sftp/session.h"
#include "sync/plan.h"
#include "transfer/gate.h"
#include "transfer/tracked.h"

namespace tarvolin {

// A checked plan and what its run needs of the request.
struct planRunRequest {
  updatePlan plan;
  std::string planId;
  profile account;  // with its password for this run
  bool verify = false;
};

// What "execute-plan" answers: the item results once the plan ran (also when
// its precheck found changed items), the run's problem, and the last progress.
struct planAnswer {
  std::optional<planResult> result;
  std::optional<problem> error;
  progressSnapshot progress;
};

struct planRunEnv {
  sftp::sshSetup ssh;
  activeTransfers* running = nullptr;
  bandwidthLimiter* limiter = nullptr;
  transferLimits lim;
  // After a person's stop, how long the item under way may still use the
  // session to put its original back and remove its temporary file.
  std::chrono::milliseconds cancelGrace = std::chrono::seconds(10);
  // Told once about every run that was registered, however it ended.
  std::function<void(transferProgress& progress, std::chrono::steady_clock::time_point began,
                     const planRunRequest& req, const planAnswer& answer)>
      ended;
};

// Registers the run's progress under `req.planId`, watches it for stalls and
// the time limit, runs the plan and tells `env.ended`. `parent` is the page's
// call. The request's thread.
planAnswer runPlan(const planRunEnv& env, const context& parent, const planRunRequest& req);

// "cancel-plan": stops the plan running under `id`; anything else running
// under that id, or nothing, is left alone. Any thread.
void cancelPlan(activeTransfers& running, const std::string& id);

}  // namespace tarvolin
