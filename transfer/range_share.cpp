#include "transfer/range_share.h"

#include <algorithm>

namespace tarvolin {

rangeShare::rangeShare(std::uint64_t from, std::uint64_t size, std::uint64_t pieceBytes, std::size_t sessions,
                       context crew)
    : next_(from),
      size_(size),
      piece_(std::max<std::uint64_t>(pieceBytes, 1)),
      sessions_(std::max<std::size_t>(sessions, 1)),
      crew_(std::move(crew)) {}

std::optional<rangeShare::piece> rangeShare::take() {
  std::lock_guard l(mu_);
  if (failure_ || closed_ || next_ >= size_) return std::nullopt;
  const std::uint64_t at = next_, left = size_ - at;
  // Pieces shrink towards the end (down to a 32nd), so the sessions end
  // together instead of one moving a whole last piece alone.
  const std::uint64_t even =
      std::max<std::uint64_t>(left / (2 * sessions_), std::max<std::uint64_t>(piece_ / 32, 1));
  next_ = at + std::min({piece_, even, left});
  ++holding_;
  return piece{at, next_};
}

void rangeShare::ended() {
  std::lock_guard l(mu_);
  --holding_;
  changed_.notify_all();
}

void rangeShare::fail(error e) {
  {
    std::lock_guard l(mu_);
    if (failure_) return;
    failure_ = std::move(e);
    changed_.notify_all();
  }
  crew_.cancel();
}

bool rangeShare::stopped() const {
  std::lock_guard l(mu_);
  return failure_.has_value() || closed_;
}

std::optional<error> rangeShare::failure() const {
  std::lock_guard l(mu_);
  return failure_;
}

bool rangeShare::enter() {
  std::lock_guard l(mu_);
  ++entered_;
  if (failure_ || closed_) return false;
  ++inside_;
  return true;
}

void rangeShare::leave() {
  std::lock_guard l(mu_);
  --inside_;
  changed_.notify_all();
}

bool rangeShare::settle(const context& c, std::size_t started) {
  std::unique_lock l(mu_);
  // Sessions still closing the file are waited for too: stopping them now
  // would turn a close that succeeds into a failure nobody can judge.
  changed_.wait(l, c.token(), [&] { return (holding_ == 0 && inside_ == 0) || failure_.has_value(); });
  closed_ = true;
  return failure_.has_value() || holding_ > 0 || entered_ < started;
}

}  // namespace tarvolin
