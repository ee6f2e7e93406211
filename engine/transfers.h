#pragma once
// The engine's handlers of "transfer", "transfer-progress", "cancel-transfer",
// "bandwidth" and "set-bandwidth".

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"
#include "transfer/tracked.h"

namespace tarvolin {

// The transfer frame's view of the engine. The FTP side joins through `ftp`.
transferEnv transferEnvFor(app& a);
// The transfer fields of an API request.
transferRequest transferRequestOf(const request& req);

// "transfer": on the request's thread until the transfer ended; the page's
// abandoned call cancels it. The queue's jobs it carries are stored first, as
// "update-queue" stores them, and a refusal there answers QUEUE_STORE with
// nothing moved.
response transferAction(app& a, std::stop_token cancel, request& req);
// "transfer-progress" and "cancel-transfer": immediate, no lock.
response transferProgressAction(app& a, std::stop_token cancel, request& req);
response cancelTransferAction(app& a, std::stop_token cancel, request& req);
// "bandwidth" and "set-bandwidth", through the read path without a slot.
response bandwidthAction(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
