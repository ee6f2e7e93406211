#pragma once
#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"

namespace tarvolin {

// Answers one decoded API call. Never fails as a call: every failure is a
// problem in `response.error`. `cancel` stops when the page abandons the call.
// Runs on the request's own thread; any number run at once.
response handle(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
