/*
 * Answers the stored transfer filters, after first validating and storing new ones when the action
 * asks for it.
 */
#include "engine/filter_actions.h"

#include "core/name_filter.h"

namespace tarvolin {

response transferFiltersRequest(app& a, std::stop_token, request& req) {
  response r;
  if (req.action == "set-transfer-filters") {
    if (!req.filters) {
      r.error = problems::transferFilterInvalid("");
      return r;
    }
    // Refused patterns return before the store is touched, so the old settings stay.
    auto [cleaned, refused] = checkTransferFilters(req.filters->patterns);
    if (refused) {
      r.error = std::move(refused);
      return r;
    }
    auto written = storeTransferFilters(a.data, req.filters->enabled, cleaned);
    if (!written) {
      r.error = problems::settingsStore();
      return r;
    }
    // The outer optional says the write worked, the inner one holds a notice if there is one.
    if (*written) r.notice = std::move(**written);
  }
  transferFilterSettings answer = storedTransferFilters(a.data);
  answer.defaults = defaultTransferFilters();
  r.transferFilters = std::move(answer);
  return r;
}

}  // namespace tarvolin
