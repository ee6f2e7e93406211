#pragma once
// Waiting in tests for a state that another thread brings about, instead of
// sleeping and hoping it has happened.

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarvolin::testing {

// Polls `ready` until it gives true, for at most `guard`, which only keeps a
// broken test from hanging. Gives the last answer of `ready`. The pause
// between polls grows from 1 ms to 16 ms: a poll is often a call to the
// engine or a read of a server's log, and polled every millisecond it would
// take a processor from the very work it waits for on a machine with two.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + guard;
  std::chrono::milliseconds pause{1};
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return ready();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
  return true;
}

}  // namespace tarvolin::testing
