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

struct lifetimeLimits {
  std::chrono::steady_clock::duration heartbeatSilence = std::chrono::seconds(120);
  std::chrono::steady_clock::duration idleSilence = std::chrono::seconds(1800);
  std::chrono::steady_clock::duration windowMinimum = std::chrono::seconds(10);
};

class lifetime {
 public:
  using clock = std::chrono::steady_clock;
  // `now` is the clock (the steady clock in the engine, a test clock in tests);
  // `busy` tells whether work runs and is called without the lock held. The
  // last activity starts at `now()`.
  lifetime(std::function<clock::time_point()> now, std::function<bool()> busy, lifetimeLimits limits = {});

  // One more API call in flight, and activity (a heartbeat when `heartbeat`). Any thread.
  void begin(bool heartbeat);
  // One call fewer in flight, and activity. Any thread.
  void end();
  // Activity now; `heartbeat` marks that the page sends heartbeats, for good. Any thread.
  void touch(bool heartbeat);
  void setWindow(windowState state);
  // The browser process of the window ended after `ran`: a run of at least the
  // window minimum closed the window, a shorter one (a hand-over to a browser
  // already running) leaves its state unknown. Any thread.
  void edgeExited(clock::duration ran);
  // The reason to stop ("window closed", "no heartbeat", "idle"), or nothing
  // while a call is in flight, work runs, or none applies. Any thread.
  std::optional<std::string> shouldExit();
  // API calls in flight now. Any thread.
  long callsInFlight();
  // Checks every `period` (the first check one period from now) until `stop`
  // fires, which ends the loop without `onStop`, or a check gives a reason,
  // which calls `onStop` once with it. Blocks the calling thread; the period is
  // measured on the steady clock whatever `now` is.
  void watch(clock::duration period, std::stop_token stop,
             const std::function<void(const std::string&)>& onStop);

 private:
  std::function<clock::time_point()> now_;
  std::function<bool()> busy_;
  lifetimeLimits limits_;
  std::mutex mu_;
  clock::time_point last_;
  bool heartbeat_ = false;
  long inflight_ = 0;
  windowState window_ = windowState::unknown;
};

}  // namespace tarvolin
