#pragma once
// The one-time launch code that hands the API token to the app window.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "net/error.h"

namespace tarvolin {

class launchCode {
 public:
  using clock = std::chrono::system_clock;
  // `now` replaces the system clock (tests); empty means the system clock.
  explicit launchCode(std::function<clock::time_point()> now = {});

  // Draws a new code of 32 lower-case hexadecimal digits valid for `validity`,
  // replacing any earlier one. Gives the random source's error and changes
  // nothing on failure. Any thread.
  result<std::string> issue(std::chrono::milliseconds validity);
  // True only for the outstanding code, unexpired, on its first matching use.
  // A matching code is used up even when late; a wrong one changes nothing.
  // The comparison takes the same time whichever byte differs. Any thread.
  bool redeem(const std::string& code);
  clock::time_point now() const;
  // Blocks until the current code is used up or has expired, or `stop` fires.
  // Gives at once when no code is outstanding. Any thread.
  void waitSettled(std::stop_token stop);
  // Threads inside waitSettled now.
  int waiters();

 private:
  std::function<clock::time_point()> now_;
  std::mutex mu_;
  std::condition_variable_any settled_;
  std::string code_;
  clock::time_point expires_{};
  int waiters_ = 0;
};

}  // namespace tarvolin
