/*
 * Answers both local-model actions through one handler, which takes the engine-wide gate, asks the
 * model and puts either the result or the problem into the response.
 */
#include "engine/local_model_actions.h"

#include <mutex>

#include "assistant/local_model.h"
#include "assistant/problems.h"

namespace tarvolin {
namespace {

response localModelAnswer(app& a, std::stop_token cancel, request& req) {
  response r;
  // Held until the handler returns, so the gate covers the whole call to the model.
  std::unique_lock gate(a.aiGate, std::try_to_lock);
  if (!gate.owns_lock()) {
    r.error = problems::aiLocalBusy();
    return r;
  }
  const context ctx(std::move(cancel));
  if (req.action == "ai-models") {
    auto names = localModels(ctx, a.ollama);
    if (names)
      r.models = std::move(*names);
    else
      r.error = std::move(names.error());
    return r;
  }
  // Only the protocol of the profile is read: its host, user and password
  // never reach the model.
  auto advice = localExplain(ctx, a.ollama, req.model, req.diagnosticCode, req.profile.protocol);
  if (advice)
    r.advice = std::move(*advice);
  else
    r.error = std::move(advice.error());
  return r;
}

}  // namespace

// The handler tests only for "ai-models"; any other name registered with it would run the
// explanation.
void addLocalModelActions(actionTable& t) {
  t.add(actionOf("ai-models", actionRoute::immediate, localModelAnswer));
  t.add(actionOf("ai-explain", actionRoute::immediate, localModelAnswer));
}

}  // namespace tarvolin
