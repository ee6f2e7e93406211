#include "sftp/backoff.h"

#include <cmath>

namespace tarvolin::sftp {

void connectionBackoff::failed(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  auto& s = state_[endpoint];
  clock::duration wait = s.wait <= clock::duration::zero() ? clock::duration(limits_.first) : s.wait * 2;
  if (wait > limits_.longest) wait = limits_.longest;
  s.wait = wait;
  s.until = now_() + wait;
}

std::optional<problem> connectionBackoff::paused(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  auto it = state_.find(endpoint);
  if (it == state_.end()) return std::nullopt;
  auto left = it->second.until - now_();
  if (left <= clock::duration::zero()) return std::nullopt;
  long long seconds = std::llround(std::chrono::duration<double>(left).count());
  if (seconds < 1) seconds = 1;
  return makeProblem("Reach server", "RECONNECT_PAUSED", "Waiting before connecting again",
                     "The last attempt to connect or sign in failed. Tarvolin waits " +
                         std::to_string(seconds) +
                         " s before the next attempt, so your host does not block your address for repeated "
                         "attempts.");
}

void connectionBackoff::succeeded(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  state_.erase(endpoint);
}

bool countsAgainstEndpoint(const std::string& code) {
  return code == "UNREACHABLE" || code == "CONNECTION_CLOSED" || code == "LOGIN_REJECTED";
}

}  // namespace tarvolin::sftp
