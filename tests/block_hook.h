#pragma once
// A bandwidth limit that holds nothing back but runs a test's action when a
// data loop asks about its `at`-th block: the moment a test changes a file
// under a running transfer or stops it. Header-only, over core alone, so the
// unit tests of every folder above core can use it.

#include <chrono>
#include <functional>

#include "core/bandwidth.h"
#include "core/transfer_progress.h"

namespace tarvolin::testing {

struct blockHook {
  std::function<void()> during;
  int at = 1;
  int asked = 0;
  bool ran = false;
  // Its clock is asked once per block; that is where the action runs.
  bandwidthLimiter limiter{[this] {
    if (!ran && during && ++asked >= at) {
      ran = true;
      during();
    }
    return std::chrono::system_clock::now();
  }};
  transferProgress progress;
  bandwidthScope scope{&limiter, &progress};

  explicit blockHook(std::function<void()> action, int atBlock = 1) : at(atBlock) {
    bandwidthSettings s;
    s.uploadKBps = s.downloadKBps = limiter.lim().maxKBps;
    limiter.set(s);
    during = std::move(action);  // armed only now, so setting the limit never runs it
  }
  blockHook(const blockHook&) = delete;
  blockHook& operator=(const blockHook&) = delete;
};

}  // namespace tarvolin::testing
