#pragma once
// Waiting in tests for a state that another thread brings about, instead of
// sleeping and hoping it has happened.

#include <chrono>
#include <thread>

namespace tarvolin::testing {

// Polls `ready` until it gives true, for at most `guard`, which only keeps a
// broken test from hanging. Gives the last answer of `ready`.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds guard = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tarvolin::testing
