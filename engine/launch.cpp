/*
 * Keeps one outstanding code and its expiry under a mutex; an empty code means none is
 * outstanding. Issuing and redeeming change that state and then wake the waiters.
 */
#include "engine/launch.h"

#include "core/problem.h"

namespace tarvolin {

launchCode::launchCode(std::function<clock::time_point()> now) : now_(std::move(now)) {}

launchCode::clock::time_point launchCode::now() const { return now_ ? now_() : clock::now(); }

result<std::string> launchCode::issue(std::chrono::milliseconds validity) {
  auto code = randomHex(16);
  if (!code) return code;
  {
    std::lock_guard lock(mu_);
    code_ = *code;
    expires_ = now() + validity;
  }
  settled_.notify_all();
  return code;
}

bool launchCode::redeem(const std::string& code) {
  bool valid = false;
  {
    std::lock_guard lock(mu_);
    if (code_.empty() || code.size() != code_.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < code.size(); ++i) diff |= static_cast<unsigned char>(code[i] ^ code_[i]);
    if (diff != 0) return false;
    // Cleared before the expiry is judged, so a late match is spent too. Redeeming exactly at
    // `expires_` fails.
    code_.clear();
    valid = now() < expires_;
  }
  settled_.notify_all();
  return valid;
}

void launchCode::waitSettled(std::stop_token stop) {
  std::unique_lock lock(mu_);
  ++waiters_;
  struct leave {
    int& n;
    ~leave() { --n; }
  } counted{waiters_};
  // A newly issued code does not end the wait, since the predicate wants an empty code. Once the
  // old time runs out, the loop measures what is left of the new one.
  for (;;) {
    if (code_.empty() || stop.stop_requested()) return;
    auto left = expires_ - now();
    if (left <= clock::duration::zero()) return;
    settled_.wait_for(lock, stop, left, [this] { return code_.empty(); });
  }
}

int launchCode::waiters() {
  std::lock_guard lock(mu_);
  return waiters_;
}

}  // namespace tarvolin
