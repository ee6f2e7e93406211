#include "engine/queue_writer.h"

namespace tarvolin {

coalescedWriter::coalescedWriter(std::chrono::milliseconds gap) : gap_(gap) {
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

coalescedWriter::~coalescedWriter() {
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  (void)flush();
}

status coalescedWriter::put(const writeFn& write, const std::string& text) {
  {
    // A write under way counts as the last one, so texts meanwhile wait for it
    // instead of writing behind it.
    std::lock_guard l(mu_);
    last_ = clock::now();
  }
  status done = write(text);
  std::lock_guard l(mu_);
  last_ = clock::now();
  if (done) {
    ++writes_;
    bytes_ += text.size();
  }
  return done;
}

status coalescedWriter::writeNow(const writeFn& write, std::string text) {
  std::lock_guard w(writing_);
  {
    std::lock_guard l(mu_);
    waiting_.reset();
    waitingWrite_ = nullptr;
    lateFailure_.reset();
  }
  return put(write, text);
}

status coalescedWriter::writeSoon(writeFn write, std::string text) {
  std::uint64_t seq = 0;
  {
    // A text that waits is only handed over: the caller does not wait for a
    // write the thread has under way, which is what a run's saves would
    // otherwise queue behind.
    std::lock_guard l(mu_);
    seq = ++texts_;
    // After a waiting text failed, the next one goes to the disk at once, so
    // that its caller hears how the store is doing.
    const bool failedLate = lateFailure_.has_value();
    lateFailure_.reset();
    if (!failedLate && last_ != clock::time_point{} && clock::now() - last_ < gap_) {
      waiting_ = std::move(text);
      waitingWrite_ = std::move(write);
      waitingSeq_ = seq;
      wake_.notify_all();
      return {};
    }
  }
  std::lock_guard w(writing_);
  {
    std::lock_guard l(mu_);
    // A newer text handed over meanwhile replaces this one.
    if (waiting_ && waitingSeq_ > seq) return {};
    waiting_.reset();
    waitingWrite_ = nullptr;
  }
  return put(write, text);
}

status coalescedWriter::handOver(writeFn write, std::string text) {
  std::uint64_t seq = 0;
  {
    std::lock_guard l(mu_);
    seq = ++texts_;
    if (!lateFailure_) {
      waiting_ = std::move(text);
      waitingWrite_ = std::move(write);
      waitingSeq_ = seq;
      wake_.notify_all();
      return {};
    }
    lateFailure_.reset();
  }
  std::lock_guard w(writing_);
  {
    std::lock_guard l(mu_);
    if (waiting_ && waitingSeq_ > seq) return {};
    waiting_.reset();
    waitingWrite_ = nullptr;
  }
  return put(write, text);
}

status coalescedWriter::writeWaiting() {
  std::string text;
  writeFn write;
  {
    std::lock_guard l(mu_);
    if (!waiting_) return {};
    text = std::move(*waiting_);
    write = std::move(waitingWrite_);
    waiting_.reset();
    waitingWrite_ = nullptr;
  }
  status done = put(write, text);
  if (!done) {
    std::lock_guard l(mu_);
    lateFailure_ = done.error();
  }
  return done;
}

status coalescedWriter::flush() {
  std::lock_guard w(writing_);
  return writeWaiting();
}

void coalescedWriter::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock l(mu_);
      wake_.wait(l, stop, [this] { return waiting_.has_value(); });
      if (stop.stop_requested()) return;
      // Nothing written yet: no gap to wait out.
      if (const auto due = last_ + gap_; last_ != clock::time_point{} && clock::now() < due) {
        wake_.wait_until(l, stop, due, [] { return false; });
        continue;
      }
    }
    std::lock_guard w(writing_);
    (void)writeWaiting();
  }
}

std::uint64_t coalescedWriter::writes() const {
  std::lock_guard l(mu_);
  return writes_;
}

std::uint64_t coalescedWriter::bytes() const {
  std::lock_guard l(mu_);
  return bytes_;
}

}  // namespace tarvolin
