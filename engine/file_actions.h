#pragma once
// The engine's handlers of the item changes and copies on this computer:
// "mkdir-local" (direct, beside transfers), "rename-local", "delete-local",
// "move-local" and "copy-local" (under the exclusive work gate). Each answers
// an empty response on success and the problem in `error` on failure; a copy
// also answers `copy` and, on success, `destination`.

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"
#include "files/local_copy.h"

namespace tarvolin {

response mkdirLocalAction(app& a, std::stop_token cancel, request& req);
response changeLocalAction(app& a, std::stop_token cancel, request& req);
response moveLocalAction(app& a, std::stop_token cancel, request& req);
// On the request's thread until the copy ended; the page's abandoned call and
// "cancel-transfer" with its `transferId` stop it.
response copyLocalAction(app& a, std::stop_token cancel, request& req);

// What copy jobs need of the engine: its progress registry and transfer limits.
copyEnv copyEnvFor(app& a);
// The answer of a copy job.
response copyResponse(copyAnswer done);

}  // namespace tarvolin
