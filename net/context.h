#pragma once
// `context` carries cancellation and a deadline through every blocking call.
// A child context adds its own, shorter time limit and is stopped when its
// parent is, also when the parent was a temporary that is gone: a child keeps
// the link to every stop above it for as long as it lives. Contexts are cheap
// to copy; copies share one stop state.

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <stop_token>

#include "net/error.h"

namespace tarvolin {

class context {
 public:
  using clock = std::chrono::steady_clock;

  // Never stopped, no deadline.
  context() : state_(std::make_shared<state>()) {}

  // Stopped when `token` is; expires at `deadline`.
  explicit context(std::stop_token token, clock::time_point deadline = clock::time_point::max())
      : state_(std::make_shared<state>()) {
    state_->deadline = deadline;
    link(std::move(token));
  }

  // A context stopped with this one (or by its own `cancel`) whose deadline is
  // the earlier of this one's and now + limit.
  context child(clock::duration limit) const {
    context c;
    auto now = clock::now();
    auto mine = (limit >= clock::time_point::max() - now) ? clock::time_point::max() : now + limit;
    c.state_->deadline = std::min(state_->deadline, mine);
    c.state_->up = state_;
    c.link(state_->source.get_token());
    return c;
  }
  // A child with the same deadline that can be cancelled on its own.
  context child() const { return child(clock::duration::max()); }

  // Stops this context and its children. Thread-safe.
  void cancel() const { state_->source.request_stop(); }

  std::stop_token token() const { return state_->source.get_token(); }
  bool stopped() const { return state_->source.stop_requested(); }
  clock::time_point deadline() const { return state_->deadline; }
  bool expired() const { return clock::now() >= state_->deadline; }

  // Time left before the deadline (zero when passed); max() without a deadline.
  clock::duration remaining() const {
    if (state_->deadline == clock::time_point::max()) return clock::duration::max();
    auto left = state_->deadline - clock::now();
    return left > clock::duration::zero() ? left : clock::duration::zero();
  }

  // The cancelled or timed-out error when the context is done, else nothing.
  std::optional<error> done() const {
    if (stopped()) return makeError(errorKind::cancelled, "operation cancelled");
    if (expired()) return makeError(errorKind::timeout, "operation timed out");
    return std::nullopt;
  }

 private:
  struct forward {
    std::stop_source target;
    void operator()() noexcept { target.request_stop(); }
  };
  struct state {
    // The parent's state holds the link from the stops above it; without it,
    // `context(token).child(limit)` would hear nothing once the temporary went.
    std::shared_ptr<const state> up;
    std::stop_source source;
    clock::time_point deadline = clock::time_point::max();
    std::optional<std::stop_callback<forward>> parent;
  };

  void link(std::stop_token parent) {
    if (parent.stop_possible()) state_->parent.emplace(std::move(parent), forward{state_->source});
  }

  std::shared_ptr<state> state_;
};

// The time `ctx` has left as poll(2) takes it: -1 without a deadline, else
// milliseconds rounded up, so a wait never ends before the deadline.
inline int pollTimeout(const context& ctx) {
  auto left = ctx.remaining();
  if (left == context::clock::duration::max()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace tarvolin
