#pragma once
// The engine's handlers of the cloud assistant: every "ai-cloud-" action
// before any other check (status, health, consent, and the chat with its
// progress and stop), and "ondri-plan" after the job-pattern checks, without
// gate or slot. Nothing reaches the service before consent and a configured
// target; a build without one answers "not set up in this version".

#include <optional>
#include <string>
#include <string_view>

#include "assistant/cloud_client.h"
#include "engine/dispatcher.h"

namespace tarvolin {

void addCloudActions(actionTable& t);

// The stand-in service a test run names with TARVOLIN_TEST_CLOUD, as
// "127.0.0.1:PORT,PIN" with an optional second ",PIN": a loopback address
// only, and at least one usable pin. None for any other text. Pure.
std::optional<aiCloudTarget> cloudTestTarget(std::string_view text);

// The service target this build was configured with (CMake's
// TARVOLIN_AI_CLOUD_BASE, TARVOLIN_AI_CLOUD_PIN, TARVOLIN_AI_CLOUD_PIN2);
// not configured unless a build sets them.
aiCloudTarget cloudBuildTarget();

}  // namespace tarvolin
