/*
 * Turns activity reports into a decision to stop. Each report updates a few fields under one
 * mutex; shouldExit copies those fields under the same mutex and applies its rules to the copy,
 * and watch polls shouldExit until it gives a reason or a stop is requested.
 */
#include "engine/lifetime.h"

#include <condition_variable>

namespace tarvolin {

lifetime::lifetime(std::function<clock::time_point()> now, std::function<bool()> busy, lifetimeLimits limits)
    : now_(now ? std::move(now) : [] { return clock::now(); }), busy_(std::move(busy)), limits_(limits) {
  last_ = now_();
}

void lifetime::begin(bool heartbeat) {
  std::lock_guard lock(mu_);
  ++inflight_;
  last_ = now_();
  if (heartbeat) heartbeat_ = true;
}

void lifetime::end() {
  std::lock_guard lock(mu_);
  --inflight_;
  last_ = now_();
}

void lifetime::touch(bool heartbeat) {
  std::lock_guard lock(mu_);
  last_ = now_();
  if (heartbeat) heartbeat_ = true;
}

long lifetime::callsInFlight() {
  std::lock_guard lock(mu_);
  return inflight_;
}

void lifetime::setWindow(windowState state) {
  std::lock_guard lock(mu_);
  window_ = state;
}

void lifetime::edgeExited(clock::duration ran) {
  setWindow(ran >= limits_.windowMinimum ? windowState::closed : windowState::unknown);
}

std::optional<std::string> lifetime::shouldExit() {
  clock::duration idle;
  windowState window;
  long inflight;
  bool heartbeat;
  {
    std::lock_guard lock(mu_);
    // All four values are taken under one lock, so the rules below judge a single moment.
    idle = now_() - last_;
    window = window_;
    inflight = inflight_;
    heartbeat = heartbeat_;
  }
  if (inflight > 0) return std::nullopt;
  if (busy_ && busy_()) return std::nullopt;
  if (window == windowState::closed) return "window closed";
  // The first heartbeat rules out the idle reason, even with an open window: by the defaults 119 s
  // of quiet give nothing and 120 s give "no heartbeat".
  if (heartbeat) {
    if (idle >= limits_.heartbeatSilence) return "no heartbeat";
    return std::nullopt;
  }
  if (window != windowState::open && idle >= limits_.idleSilence) return "idle";
  return std::nullopt;
}

void lifetime::watch(clock::duration period, std::stop_token stop,
                     const std::function<void(const std::string&)>& onStop) {
  std::mutex m;
  std::condition_variable_any cv;
  auto next = clock::now() + period;
  std::unique_lock lock(m);
  for (;;) {
    // The constant false keeps a spurious wake-up from ending the wait early.
    cv.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    // Counted from the last deadline, so the time a check takes adds no drift.
    next += period;
    lock.unlock();
    auto reason = shouldExit();
    lock.lock();
    if (reason) {
      if (onStop) onStop(*reason);
      return;
    }
  }
}

}  // namespace tarvolin
