/*
 * Reports whether work is under way and keeps the single comparison slot, which comparisonMu_
 * guards across threads.
 */
#include "engine/app.h"

namespace tarvolin {

bool app::busy() {
  if (running.count() > 0 || gate.active()) return true;
  std::lock_guard hold(comparisonMu_);
  return comparison_.has_value();
}

void app::startComparison(std::string id, context stop) {
  std::lock_guard hold(comparisonMu_);
  comparison_ = comparisonOperation{std::move(id), std::move(stop)};
}

void app::endComparison() {
  std::lock_guard hold(comparisonMu_);
  comparison_.reset();
}

void app::cancelComparison(const std::string& id) {
  std::lock_guard hold(comparisonMu_);
  // Only signals the stop: the slot stays filled, and busy() true, until endComparison.
  if (!id.empty() && comparison_ && comparison_->id == id) comparison_->stop.cancel();
}

}  // namespace tarvolin
