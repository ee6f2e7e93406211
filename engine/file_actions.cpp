/*
 * Carries item changes and copies on local files from request to file functions. The change
 * handlers pass their fields on and wrap an optional problem with `answer`, while copying first
 * builds an environment from the app and maps a richer result through copyResponse.
 */
#include "engine/file_actions.h"

#include "files/entry_checks.h"
#include "files/local_changes.h"
#include "files/local_copy.h"

namespace tarvolin {
namespace {

// Filled by position, so the order here must match the members of entryFields.
entryFields entryOf(const request& req) {
  return {req.action, req.path, req.name, req.kind, req.newName, req.destination};
}

response answer(std::optional<problem> p) {
  response r;
  r.error = std::move(p);
  return r;
}

}  // namespace

response mkdirLocalAction(app&, std::stop_token, request& req) {
  return answer(mkdirLocal(req.path, req.name));
}

// Serves more than one action: `action` travels inside the entry and tells them apart.
response changeLocalAction(app&, std::stop_token, request& req) {
  return answer(changeLocalEntryAt(entryOf(req)));
}

response moveLocalAction(app&, std::stop_token, request& req) { return answer(moveLocalEntry(entryOf(req))); }

copyEnv copyEnvFor(app& a) {
  copyEnv env;
  // A pointer to the app's own registry, so the app must outlive the copy.
  env.running = &a.running;
  env.lim.stall = a.transferLimit.stall;
  env.lim.maxDuration = a.transferLimit.maxDuration;
  return env;
}

response copyResponse(copyAnswer done) {
  response r;
  r.copy = std::move(done.copy);
  r.destination = std::move(done.destination);
  r.error = std::move(done.error);
  return r;
}

response copyLocalAction(app& a, std::stop_token cancel, request& req) {
  copyRequestFields fields;
  fields.action = req.action;
  fields.path = req.path;
  fields.names = req.names;
  fields.destination = req.destination;
  fields.onConflict = req.onConflict;
  fields.copyNaming = req.copyNaming;
  fields.transferId = req.transferId;
  return copyResponse(copyRequest(copyEnvFor(a), context(std::move(cancel)), fields));
}

}  // namespace tarvolin
