/*
 * Runs and cancels update plans. A run passes two checks, then its plan is moved into a run
 * request and handed to runPlan with an environment built from the app; that environment's
 * callback writes the ended run to the history. A cancel reaches the run through the `running`
 * registry both share, by plan id.
 */
#include "engine/plan_actions.h"

#include <utility>

#include "engine/history_actions.h"
#include "engine/read_path.h"
#include "sync/plan.h"
#include "sync/plan_run.h"
#include "sync/schedule.h"

namespace tarvolin {
namespace {

// The environment points into `a` and its callback captures `a` by reference, so it must not
// outlive the app.
planRunEnv planEnvFor(app& a) {
  planRunEnv env;
  env.ssh = sshFor(a);
  env.running = &a.running;
  env.limiter = &a.bandwidth();
  env.lim = a.transferLimit;
  env.ended = [&a](transferProgress& progress, std::chrono::steady_clock::time_point began,
                   const planRunRequest& req, const planAnswer& answer) {
    // The history keeps a plan as one folder job between its two roots; an
    // item that failed or stayed uncertain makes the run a failed one.
    transferRequest record;
    record.action = "execute-plan";
    record.transferId = req.planId;
    record.kind = itemKind::folder;
    record.account = req.account;
    // An upload is recorded from the local root to the remote root, a download the other way
    // round.
    const bool uploading = req.plan.direction == transferDirection::upload;
    record.direction = uploading ? transferDirection::upload : transferDirection::download;
    record.source = uploading ? req.plan.localRoot : req.plan.remoteRoot;
    record.path = uploading ? req.plan.remoteRoot : req.plan.localRoot;
    transferResult outcome;
    outcome.destination = record.path;
    outcome.error = answer.error;
    // An error of the whole plan wins. Otherwise the first failed or uncertain item, in result
    // order, supplies the error and later ones are not looked at.
    if (!outcome.error && answer.result) {
      for (const auto& item : answer.result->items) {
        if (item.state == "failed" || item.state == "uncertain") {
          outcome.error = item.error;
          break;
        }
      }
    }
    outcome.progress = answer.progress;
    recordTransfer(a, progress, began, record, outcome);
  };
  return env;
}

response executePlanAction(app& a, std::stop_token cancel, request& req) {
  response r;
  // Holds pointers into `req`, so the request must stay unchanged while it is checked.
  planRequest checked;
  checked.plan = &req.plan;
  checked.planId = req.planId;
  checked.confirmedReplace = &req.confirmedReplace;
  checked.confirmedDelete = &req.confirmedDelete;
  checked.account = &req.profile;
  if (auto refused = checkPlanRequest(checked)) {
    r.error = std::move(refused);
    return r;
  }
  // A scheduled run applies only what its profile allows; nobody is there to
  // confirm anything else.
  if (auto refused =
          checkScheduledPlan(a.data, req.scheduledProfile, *req.plan, req.profile, req.confirmedDelete)) {
    r.error = std::move(refused);
    return r;
  }
  planRunRequest run;
  // Moved only now, because both checks above read the plan in place.
  run.plan = std::move(*req.plan);
  run.planId = req.planId;
  run.account = req.profile;
  // The password arrives beside the profile, not in it, so it is joined to the run's own copy.
  run.account.password = req.password;
  run.verify = req.verify;
  planAnswer done = runPlan(planEnvFor(a), context(std::move(cancel)), run);
  // Result, error and progress are all passed on, so a run that ended with an error can still
  // report its items.
  r.planResult = std::move(done.result);
  r.error = std::move(done.error);
  r.progress = done.progress;
  return r;
}

response cancelPlanAction(app& a, std::stop_token, request& req) {
  // The answer is empty either way; the outcome of the plan comes from the "execute-plan" request.
  cancelPlan(a.running, req.planId);
  return {};
}

}  // namespace

void addPlanActions(actionTable& t) {
  t.add(actionOf("execute-plan", actionRoute::exclusive, executePlanAction, connectionHold::ownConnection));
  t.add(actionOf("cancel-plan", actionRoute::unlocked, cancelPlanAction));
}

}  // namespace tarvolin
