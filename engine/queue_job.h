#pragma once
// One job of the page's transfer queue as the engine stores it: the page's
// job record without the fields that live only in the page. No password ever
// enters it (a profile's JSON form carries none).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.h"
#include "core/name_filter.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"
#include "core/transfer_progress.h"
#include "core/verify_result.h"

namespace tarvolin {

// In the order of the written file.
#define TARVOLIN_QUEUED_JOB_FIELDS(X)                             \
  X(std::int64_t, id, always)                                     \
  X(std::string, siteId, always)                                  \
  X(std::string, connectionId, omitEmpty)                         \
  X(::tarvolin::profile, profile, always)                         \
  X(std::string, name, always)                                    \
  X(std::string, source, always)                                  \
  X(std::string, path, always)                                    \
  X(::tarvolin::transferDirection, direction, always)             \
  X(::tarvolin::itemKind, kind, omitEmpty)                        \
  X(std::string, status, always)                                  \
  X(std::string, destination, omitEmpty)                          \
  X(std::optional<::tarvolin::problem>, error, omitEmpty)         \
  X(std::optional<progressSnapshot>, progress, omitEmpty)         \
  X(std::optional<verifyResult>, verify, omitEmpty)               \
  X(std::string, sourceConnectionId, omitEmpty)                   \
  X(std::string, sourceSiteId, omitEmpty)                         \
  X(std::optional<::tarvolin::profile>, sourceProfile, omitEmpty) \
  X(bool, noFilters, omitEmpty)                                   \
  X(std::optional<excludedSummary>, excluded, omitEmpty)          \
  X(std::vector<std::string>, jobExclude, omitEmpty)              \
  X(std::vector<std::string>, jobInclude, omitEmpty)
struct queuedJob {
  TARVOLIN_FIELDS(queuedJob, TARVOLIN_QUEUED_JOB_FIELDS)
};

// The queue as the engine last stored or loaded it, with each job's compact
// JSON beside it, so that a change of a few jobs writes the file again
// without encoding every other job again.
struct keptQueue {
  std::vector<queuedJob> jobs;
  std::vector<std::string> texts;
  std::size_t bytes = 2;  // of the whole list's JSON
};

}  // namespace tarvolin
