#pragma once
// Update plans: the steps that bring one side of a compared folder pair up to
// date with the other, as the page sends them with "execute-plan" and as their
// results come back. The engine trusts nothing in a plan: `checkPlanRequest`
// looks at the whole request before any file is touched or any connection is
// opened, and only a plan that passes every check runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"

namespace tarvolin {

// What the scan saw of one side of an item; the zero snapshot (empty kind,
// nothing known) stands for "nothing".
#define TARVOLIN_PLAN_SNAPSHOT_FIELDS(X) \
  X(itemKind, kind, always)              \
  X(std::uint64_t, size, always)         \
  X(bool, sizeKnown, always)             \
  X(std::int64_t, modified, always)      \
  X(std::string, sha256, omitEmpty)
struct planSnapshot {
  TARVOLIN_FIELDS(planSnapshot, TARVOLIN_PLAN_SNAPSHOT_FIELDS)
};

#define TARVOLIN_PLAN_ITEM_FIELDS(X) \
  X(std::string, name, always)       \
  X(std::string, action, always)     \
  X(planSnapshot, source, always)    \
  X(std::optional<planSnapshot>, target, always)
struct planItem {
  TARVOLIN_FIELDS(planItem, TARVOLIN_PLAN_ITEM_FIELDS)
};

#define TARVOLIN_UPDATE_PLAN_FIELDS(X)    \
  X(transferDirection, direction, always) \
  X(std::string, localRoot, always)       \
  X(std::string, remoteRoot, always)      \
  X(std::vector<planItem>, items, always)
struct updatePlan {
  TARVOLIN_FIELDS(updatePlan, TARVOLIN_UPDATE_PLAN_FIELDS)
};

#define TARVOLIN_PLAN_ITEM_RESULT_FIELDS(X) \
  X(std::string, name, always)              \
  X(std::string, state, always)             \
  X(std::optional<problem>, error, omitEmpty)
struct planItemResult {
  TARVOLIN_FIELDS(planItemResult, TARVOLIN_PLAN_ITEM_RESULT_FIELDS)
};

#define TARVOLIN_PLAN_RESULT_FIELDS(X) X(std::vector<planItemResult>, items, always)
struct planResult {
  TARVOLIN_FIELDS(planResult, TARVOLIN_PLAN_RESULT_FIELDS)
};

struct planLimits {
  std::size_t maxItems = 10000;
  std::size_t maxNameBytes = 4096;
  std::size_t maxIdBytes = 128;
};

// What "execute-plan" brings that the checks look at.
struct planRequest {
  const std::optional<updatePlan>* plan = nullptr;
  std::string_view planId;
  const std::vector<std::string>* confirmedReplace = nullptr;
  const std::vector<std::string>* confirmedDelete = nullptr;
  const profile* account = nullptr;
};

// The first reason the request cannot run, or none. Changes nothing. Pure.
std::optional<problem> checkPlanRequest(const planRequest& req, const planLimits& lim = {});

// A relative path of one or more safe names joined by single "/": names as
// this computer and an SFTP server both take them.
bool validPlanName(std::string_view name, const planLimits& lim = {});
// An absolute, cleaned root by this computer's rules (`local`) or the server's.
bool validPlanRoot(std::string_view root, bool local);
// The name as problem texts show it: quoted and escaped, or "an item" when it
// is not valid UTF-8 or too long to show.
std::string quoteName(std::string_view name);
// The first ten names joined by ", ", then " and N more".
std::string namesList(const std::vector<std::string>& names);

}  // namespace tarvolin
