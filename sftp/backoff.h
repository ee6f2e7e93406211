#pragma once
// After a failed attempt to reach or sign in to a server, further attempts on the
// same endpoint wait, doubling the wait with each failure, so the server's host
// does not block the user's address for repeated attempts.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/problem.h"

namespace tarvolin::sftp {

struct backoffLimits {
  std::chrono::milliseconds first{15000};
  std::chrono::milliseconds longest{120000};
};

class connectionBackoff {
 public:
  using clock = std::chrono::steady_clock;

  explicit connectionBackoff(backoffLimits limits = {}, std::function<clock::time_point()> now = {})
      : limits_(limits), now_(now ? std::move(now) : [] { return clock::now(); }) {}

  // Records one failed attempt on `endpoint`. Any thread.
  void failed(const std::string& endpoint);
  // The RECONNECT_PAUSED problem while the endpoint's pause lasts, else none. Any thread.
  std::optional<problem> paused(const std::string& endpoint);
  // Forgets the endpoint, so its next failure waits the first pause again. Any thread.
  void succeeded(const std::string& endpoint);

 private:
  struct backoffState {
    clock::time_point until;
    clock::duration wait{};
  };
  std::mutex mu_;
  std::map<std::string, backoffState> state_;
  backoffLimits limits_;
  std::function<clock::time_point()> now_;
};

// True for the problem codes that start or extend a pause.
bool countsAgainstEndpoint(std::string_view code);

}  // namespace tarvolin::sftp
