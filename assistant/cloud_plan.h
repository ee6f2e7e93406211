#pragma once
// Ondri's plans: a transfer task in words, sent to the cloud assistant
// without a single path, comes back as a plan that is checked as strictly as
// anything the page sends and turned into a proposal inside the two folders
// open in the panels. Nothing here transfers anything.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/service_body.h"
#include "core/fields.h"
#include "core/problem.h"

namespace tarvolin {

// The request field `ondriPlan`.
#define TARVOLIN_ONDRI_PLAN_INPUT_FIELDS(X) \
  X(std::string, request, omitEmpty)        \
  X(std::string, lang, omitEmpty)           \
  X(std::string, localPath, omitEmpty)      \
  X(std::string, remotePath, omitEmpty)
struct ondriPlanInput {
  TARVOLIN_FIELDS(ondriPlanInput, TARVOLIN_ONDRI_PLAN_INPUT_FIELDS)
};

// The service's plan as it is decoded: the pattern lists stay JSON values
// until their check, so a missing list and a null one are told from an empty one.
#define TARVOLIN_ONDRI_PLAN_REPLY_FIELDS(X)   \
  X(std::string, action, always)              \
  X(std::string, from, always)                \
  X(std::string, to, always)                  \
  X(boost::json::value, include, always)      \
  X(boost::json::value, exclude, always)      \
  X(std::optional<bool>, deleteExtra, always) \
  X(std::string, explanation, always)
struct ondriPlanReply {
  TARVOLIN_FIELDS(ondriPlanReply, TARVOLIN_ONDRI_PLAN_REPLY_FIELDS)
};

// A plan that passed every check (it never deletes).
struct ondriCheckedPlan {
  std::string action;
  std::string from;
  std::string to;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::string explanation;
};

// The proposal the page shows (response field `ondriPlan`).
#define TARVOLIN_ONDRI_PLAN_PROPOSAL_FIELDS(X) \
  X(std::string, kind, always)                 \
  X(std::string, action, always)               \
  X(std::string, direction, always)            \
  X(std::string, from, always)                 \
  X(std::string, to, always)                   \
  X(std::string, localFolder, always)          \
  X(std::string, remoteFolder, always)         \
  X(std::vector<std::string>, include, always) \
  X(std::vector<std::string>, exclude, always) \
  X(bool, deleteExtra, always)                 \
  X(std::string, explanation, always)
struct ondriPlanProposal {
  TARVOLIN_FIELDS(ondriPlanProposal, TARVOLIN_ONDRI_PLAN_PROPOSAL_FIELDS)
};

struct ondriPlanLimits {
  std::size_t taskChars = 500;
  std::size_t pathBytes = 256;
  std::size_t pathElements = 16;
  std::size_t patterns = 20;
  std::size_t explanationChars = 300;
};

// The body of the plan call for a task, or the problem of a task that cannot
// be sent, masked like a chat message. The folders never leave this
// computer: the service hears only the words "local" and "remote".
std::expected<serviceBody, problem> ondriPlanBody(const std::optional<ondriPlanInput>& input,
                                                  const ondriPlanLimits& limits = {});

// Whether the two open folders are usable: an absolute local folder and a
// server folder, each in its own cleaned form.
bool ondriPlanFolders(std::string_view localPath, std::string_view remotePath);

// A relative folder of a plan: "." or 1 to 16 plain names joined by "/".
bool ondriPlanPath(std::string_view p, const ondriPlanLimits& limits = {});

// The plan in `raw` when it passes every check.
std::optional<ondriCheckedPlan> checkOndriPlan(std::string_view raw, const ondriPlanLimits& limits = {});

// The proposal of a checked plan inside the open folders; its local folder
// must be a folder of this computer reached through no link.
std::expected<ondriPlanProposal, problem> translateOndriPlan(std::string_view localPath,
                                                             std::string_view remotePath,
                                                             const ondriCheckedPlan& plan);

}  // namespace tarvolin
