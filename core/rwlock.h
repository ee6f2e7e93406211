#pragma once
// A reader-writer lock that prefers writers: once a writer waits, new readers
// wait behind it, so a "connect" is never starved by a stream of listings.
// Meets the SharedMutex requirements (std::shared_lock / std::unique_lock).

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tarvolin {

class sharedMutex {
 public:
  void lock() {
    std::unique_lock l(mu_);
    ++waitingWriters_;
    cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
    --waitingWriters_;
    writer_ = true;
  }
  // `lock` that gives up once `stop` fires (false); the writer that gave up no
  // longer holds new readers back.
  bool lock(std::stop_token stop) {
    std::unique_lock l(mu_);
    ++waitingWriters_;
    const bool free = cv_.wait(l, stop, [&] { return !writer_ && readers_ == 0; });
    --waitingWriters_;
    if (!free) {
      l.unlock();
      cv_.notify_all();
      return false;
    }
    writer_ = true;
    return true;
  }
  bool try_lock() {
    std::lock_guard l(mu_);
    if (writer_ || readers_ > 0) return false;
    writer_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      writer_ = false;
    }
    cv_.notify_all();
  }
  void lock_shared() {
    std::unique_lock l(mu_);
    ++waitingReaders_;
    cv_.wait(l, [&] { return !writer_ && waitingWriters_ == 0; });
    --waitingReaders_;
    ++readers_;
  }
  bool try_lock_shared() {
    std::lock_guard l(mu_);
    if (writer_ || waitingWriters_ > 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() {
    bool last;
    {
      std::lock_guard l(mu_);
      last = --readers_ == 0;
    }
    if (last) cv_.notify_all();
  }
  // Threads blocked in lock() and lock_shared() now; tests wait on these
  // instead of sleeping to know a thread is really held up by the lock.
  int waiters() {
    std::lock_guard l(mu_);
    return waitingWriters_ + waitingReaders_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int readers_ = 0;
  int waitingReaders_ = 0;
  int waitingWriters_ = 0;
  bool writer_ = false;
};

}  // namespace tarvolin
