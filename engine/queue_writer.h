#pragma once
// Writes of one file that may be asked for faster than they are worth: the
// page saves its whole queue at every start and end of a job. While a run
// goes on, a text that comes within a short gap of the last write waits, and
// a newer one replaces it unwritten; the one waiting is written once the gap
// has passed, before any read, and when the writer ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/error.h"

namespace tarvolin {

class coalescedWriter {
 public:
  using writeFn = std::function<status(const std::string& text)>;
  explicit coalescedWriter(std::chrono::milliseconds gap = std::chrono::milliseconds(500));
  ~coalescedWriter();
  coalescedWriter(const coalescedWriter&) = delete;
  coalescedWriter& operator=(const coalescedWriter&) = delete;

  // Writes `text` at once; a text waiting is dropped, since this one replaces it.
  status writeNow(const writeFn& write, std::string text);
  // Writes `text` at once when the last write is a gap ago, or when a text
  // that waited could not be written; else lets it wait, in place of one
  // waiting already, and gives success.
  status writeSoon(writeFn write, std::string text);
  // Lets `text` wait in place of one waiting already, for the writer's thread
  // to write once the gap since the last write has passed: the caller never
  // waits for the disk. After a waiting text failed, `text` is written at
  // once instead, so that its caller hears how the store is doing.
  status handOver(writeFn write, std::string text);
  // Writes the text waiting, if any, and gives how that went.
  status flush();

  // Texts written so far, and their bytes.
  std::uint64_t writes() const;
  std::uint64_t bytes() const;

 private:
  using clock = std::chrono::steady_clock;
  // Under `writing_`.
  status put(const writeFn& write, const std::string& text);
  status writeWaiting();
  void run(std::stop_token stop);

  std::chrono::milliseconds gap_;
  std::mutex writing_;  // held while the file is written; before `mu_`
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::optional<std::string> waiting_;
  writeFn waitingWrite_;
  std::uint64_t waitingSeq_ = 0;
  std::uint64_t texts_ = 0;  // texts handed to writeSoon, in order
  std::optional<error> lateFailure_;
  clock::time_point last_{};
  std::uint64_t writes_ = 0;
  std::uint64_t bytes_ = 0;
  std::jthread thread_;
};

}  // namespace tarvolin
