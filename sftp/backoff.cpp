/*
 * Keeps the last wait and its end time for each endpoint under one mutex; failures lengthen the
 * wait, and a success erases the entry.
 */
#include "sftp/backoff.h"

#include <cmath>

#include "sftp/problems.h"

namespace tarvolin::sftp {

void connectionBackoff::failed(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  auto& s = state_[endpoint];
  // A zero wait marks a new entry. With the default limits the waits run 15, 30, 60, 120, 120 s.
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
  // Halves round up, so 2.5 s shows 3; the floor of 1 keeps 0.4 s from showing 0.
  long long seconds = std::llround(std::chrono::duration<double>(left).count());
  if (seconds < 1) seconds = 1;
  return problems::reconnectPaused(seconds);
}

void connectionBackoff::succeeded(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  state_.erase(endpoint);
}

bool countsAgainstEndpoint(std::string_view code) {
  return code == codes::unreachable || code == codes::connectionClosed || code == codes::loginRejected;
}

}  // namespace tarvolin::sftp
