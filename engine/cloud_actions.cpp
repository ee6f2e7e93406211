/*
 * Answers the cloud assistant's requests: status, health, consent, chats that are started and then
 * polled, and plans answered within their own request. Calls to the service first pass two gates,
 * the consent stored in the settings folder and a configured target. Starting a chat returns a
 * random id; progress and cancel use it to find the chat in the shared a.cloudChats, where
 * withdrawn consent also cancels what runs. The file also builds service targets, from the build's
 * macros or from a test text limited to loopback addresses.
 */
#include "engine/cloud_actions.h"

#include <mutex>
#include <set>

#include "assistant/cloud_chat.h"
#include "assistant/cloud_plan.h"
#include "assistant/problems.h"
#include "core/settings_store.h"
#include "engine/assets.h"
#include "engine/limits.h"
#include "engine/version.h"

#ifndef TARVOLIN_AI_CLOUD_BASE
#define TARVOLIN_AI_CLOUD_BASE ""
#endif
#ifndef TARVOLIN_AI_CLOUD_PIN
#define TARVOLIN_AI_CLOUD_PIN ""
#endif
#ifndef TARVOLIN_AI_CLOUD_PIN2
#define TARVOLIN_AI_CLOUD_PIN2 ""
#endif

namespace tarvolin {
namespace {

constexpr std::string_view cloudConsentKey = "aiCloudConsent";
// Limits for the health and plan calls. A chat has no entry here, as it runs under the context
// that chat.call() supplies.
constexpr std::chrono::seconds cloudHealthTime{10};
constexpr std::chrono::seconds ondriPlanTime{100};

response cloudRefusal(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

aiCloudInfo cloudStatusOf(const app& a) {
  aiCloudInfo info;
  info.configured = a.cloudTarget.configured();
  info.consent = aiCloudConsented(a.data);
  return info;
}

// The page's own list of problem codes, read from the script the engine
// serves, once per process.
const std::set<std::string>& cloudPageCodes() {
  // C++ initialises a function static once even when several threads arrive together, so
  // concurrent first chats share one set. If the script is not among the assets, the empty set is
  // kept until the process ends.
  static const std::set<std::string> codes = [] {
    for (const asset& file : appAssets()) {
      if (file.name == "src/core/support.js") return aiCloudPageCodes(file.bytes);
    }
    return std::set<std::string>{};
  }();
  return codes;
}

response cloudStatusAction(app& a, std::stop_token, request&) {
  response r;
  r.aiCloud = cloudStatusOf(a);
  return r;
}

response cloudHealthAction(app& a, std::stop_token, request&) {
  // With both gates closed this answers aiNotSetUp, while the chat and the plan test consent first
  // and answer aiConsent.
  if (!a.cloudTarget.configured()) return cloudRefusal(problems::aiNotSetUp());
  if (!aiCloudConsented(a.data)) return cloudRefusal(problems::aiConsent());
  // Its own limit: a page that goes away does not stop the check.
  const context ctx = context().child(cloudHealthTime);
  auto health = aiCloudHealthCall(ctx, a.cloudTarget, a.cloudLimits);
  if (!health) return cloudRefusal(std::move(health.error()));
  response r;
  // This assigns a whole new aiCloudInfo, so the health fields have to be filled in after it.
  r.aiCloud = cloudStatusOf(a);
  r.aiCloud->ok = true;
  r.aiCloud->model = health->model;
  r.aiCloud->knowledge = health->knowledge;
  return r;
}

response cloudConsentAction(app& a, std::stop_token, request& req) {
  // A missing answer is refused rather than read as false, because false withdraws consent and
  // stops running chats.
  if (!req.consent) return cloudRefusal(problems::aiBadQuestion());
  std::optional<aiCloudConsentRecord> stored;
  if (*req.consent) {
    stored = aiCloudConsentRecord{1, true};
  } else {
    // Withdrawing stops what runs before anything else happens.
    a.cloudChats->cancelAll();
  }
  // On withdrawal `stored` is still empty here, so no record is handed over instead of one that
  // says false. If the write fails, the chats cancelled above stay cancelled although the page
  // gets an error.
  auto written = writeSettingsKey(a.data, cloudConsentKey, stored);
  if (!written) return cloudRefusal(problems::settingsStore());
  response r;
  // The outer value says the write succeeded; the inner optional may still hold a notice for the
  // page.
  if (*written) r.notice = std::move(**written);
  r.aiCloud = cloudStatusOf(a);
  return r;
}

response cloudChatAction(app& a, std::stop_token, request& req) {
  if (!aiCloudConsented(a.data)) return cloudRefusal(problems::aiConsent());
  if (!a.cloudTarget.configured()) return cloudRefusal(problems::aiNotSetUp());
  // The question is built and checked before an id is drawn or a chat started, so a refused
  // question leaves nothing in a.cloudChats.
  auto body = aiCloudBuild(req.aiChat, cloudPageCodes(), versionFile, a.cloudChats->limits());
  if (!body) return cloudRefusal(std::move(body.error()));
  auto id = randomToken();
  if (!id) return cloudRefusal(problems::aiUnreachable());
  const aiCloudTarget target = a.cloudTarget;
  const aiCloudClientLimits limits = a.cloudLimits;
  // The job holds its own copies of target and limits and owns the body, so it does not depend on
  // the request or on this handler's locals once the handler has returned.
  auto refused = a.cloudChats->start(*id, [target, limits, body = std::move(*body)](aiCloudChat& chat) {
    return aiCloudStream(chat.call(), target, body, chat, limits);
  });
  if (refused) return cloudRefusal(std::move(*refused));
  response r;
  // The first answer carries just the id in an otherwise default progress; the page asks for the
  // reply's progress with that id.
  r.aiChat = aiCloudProgress{};
  r.aiChat->chatId = *id;
  return r;
}

response cloudProgressAction(app& a, std::stop_token, request& req) {
  auto chat = a.cloudChats->find(req.chatId);
  if (!chat) return cloudRefusal(problems::aiChatUnknown());
  response r;
  r.aiChat = chat->snapshot(req.chatId);
  return r;
}

response cloudCancelAction(app& a, std::stop_token, request& req) {
  auto chat = a.cloudChats->find(req.chatId);
  if (!chat) return cloudRefusal(problems::aiChatUnknown());
  chat->stop();
  return {};
}

response otherCloudAction(app&, std::stop_token, request&) { return cloudRefusal(problems::unknownAction()); }

response ondriPlanAction(app& a, std::stop_token cancel, request& req) {
  // Has to come first: the lines below dereference req.ondriPlan with no check of their own and
  // count on a missing plan being refused here.
  auto body = ondriPlanBody(req.ondriPlan);
  if (!body) return cloudRefusal(std::move(body.error()));
  if (!ondriPlanFolders(req.ondriPlan->localPath, req.ondriPlan->remotePath))
    return cloudRefusal(problems::ondriPlanOpenFolders());
  if (!aiCloudConsented(a.data)) return cloudRefusal(problems::aiConsent());
  if (!a.cloudTarget.configured()) return cloudRefusal(problems::aiNotSetUp());
  // Inside the page's own request: a page that goes away stops the call.
  const context ctx = context(std::move(cancel)).child(ondriPlanTime);
  auto raw = aiCloudPlanCall(ctx, a.cloudTarget, *body, a.cloudLimits);
  if (!raw) return cloudRefusal(std::move(raw.error()));
  // The raw reply is checked as a plan before it is translated for the two open folders. A failure
  // in either step answers with an error and no partial proposal.
  std::optional<ondriCheckedPlan> plan = checkOndriPlan(*raw);
  if (!plan) return cloudRefusal(problems::aiPlanInvalid());
  auto proposal = translateOndriPlan(req.ondriPlan->localPath, req.ondriPlan->remotePath, *plan);
  if (!proposal) return cloudRefusal(std::move(proposal.error()));
  response r;
  r.ondriPlan = std::move(*proposal);
  return r;
}

}  // namespace

std::optional<aiCloudTarget> cloudTestTarget(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, comma);
  std::string_view pins = text.substr(comma + 1);
  const std::size_t second = pins.find(',');
  const std::string_view pin = pins.substr(0, second);
  const std::string_view pin2 =
      second == std::string_view::npos ? std::string_view{} : pins.substr(second + 1);
  // The same loopback rule as the local model's stand-in.
  if (!testServiceTarget(address)) return std::nullopt;
  aiCloudTarget t = aiCloudTargetOf("https://" + std::string(address), pin, pin2);
  // A loopback address with an unusable pin is turned away here, since the address check does not
  // see the pins.
  if (!t.configured()) return std::nullopt;
  return t;
}

aiCloudTarget cloudBuildTarget() {
  return aiCloudTargetOf(TARVOLIN_AI_CLOUD_BASE, TARVOLIN_AI_CLOUD_PIN, TARVOLIN_AI_CLOUD_PIN2);
}

void addCloudActions(actionTable& t) {
  // Names of the family without a rule of their own, such as "ai-cloud-whatever", match this
  // prefix rule and get unknownAction on the immediate route.
  actionRule family = actionOf("ai-cloud-", actionRoute::immediate, otherCloudAction);
  family.prefix = true;
  t.add(std::move(family));
  t.add(actionOf("ai-cloud-status", actionRoute::immediate, cloudStatusAction));
  t.add(actionOf("ai-cloud-health", actionRoute::immediate, cloudHealthAction));
  t.add(actionOf("ai-cloud-consent", actionRoute::immediate, cloudConsentAction));
  t.add(actionOf("ai-cloud-chat", actionRoute::immediate, cloudChatAction));
  t.add(actionOf("ai-cloud-chat-progress", actionRoute::immediate, cloudProgressAction));
  t.add(actionOf("ai-cloud-chat-cancel", actionRoute::immediate, cloudCancelAction));
  t.add(actionOf("ondri-plan", actionRoute::unlocked, ondriPlanAction));
}

}  // namespace tarvolin
