#pragma once
// What the verification after a transfer found: the `verify` of a "transfer"
// answer, also kept with the page's queued jobs.

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/fields.h"

namespace tarvolin {

// `detail` holds the named values of `reason`, all texts (an object).
#define TARVOLIN_VERIFY_RESULT_FIELDS(X)          \
  X(std::int64_t, checked, always)                \
  X(std::int64_t, matched, always)                \
  X(std::vector<std::string>, mismatched, always) \
  X(std::int64_t, skipped, always)                \
  X(std::string, reason, omitEmpty)               \
  X(std::string, reasonCode, omitEmpty)           \
  X(boost::json::value, detail, omitEmpty)
struct verifyResult {
  TARVOLIN_FIELDS(verifyResult, TARVOLIN_VERIFY_RESULT_FIELDS)
};

// True when `detail` is absent or an object of texts. Pure.
inline bool validVerifyDetail(const boost::json::value& detail) {
  if (detail.is_null()) return true;
  if (!detail.is_object()) return false;
  for (const auto& kv : detail.get_object()) {
    if (!kv.value().is_string()) return false;
  }
  return true;
}

}  // namespace tarvolin
