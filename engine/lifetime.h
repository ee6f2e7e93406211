#pragma once
// Decides when the engine stops by itself: the window closed, the page went
// quiet after heartbeats, or nothing happened for half an hour.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvolin {

enum class windowState { unknown = 0, open = 1, closed = 2 };

class lifetime {
 public:
  using clock = std::chrono::steady_clock;
  lifetime(std::function<clock::time_point()> now, std::function<bool()> busy);

  void begin(bool heartbeat);
  void end();
  void touch(bool heartbeat);
  void setWindow(windowState state);
  void edgeExited(clock::duration ran);
  // The reason to stop ("window closed", "no heartbeat", "idle"), or nothing.
  std::optional<std::string> shouldExit();
  // Checks every `period` until `stop` fires or a check says stop, then calls
  // `onStop` once with the reason.
  void watch(clock::duration period, std::stop_token stop, const std::function<void(const std::string&)>& onStop);

 private:
  std::function<clock::time_point()> now_;
  std::function<bool()> busy_;
  std::mutex mu_;
  clock::time_point last_;
  bool heartbeat_ = false;
  long inflight_ = 0;
  windowState window_ = windowState::unknown;
};

}  // namespace tarvolin
