#pragma once
// The engine-wide bandwidth limit: one limiter per process with one token
// bucket per direction, asked block by block by every protocol's data loop.
// A change of the setting wakes every waiting transfer and applies from its
// next block.
//
// How a data loop uses it: the tracked frame gives the loop a
// `bandwidthScope` (the limiter and the operation's progress record; null
// when the work is not tracked). Before each block the loop calls
// `throttle(ctx, scope, direction, bytes)`; an error (the operation was
// stopped or ran out of time) ends the loop as a local failure. The wait
// checks `ctx` whether or not a limit is set, so it is also the loop's
// cancellation point. An FTP data channel wraps its sink in a
// `throttledWriter` (chunks of 16 KiB) instead of calling `throttle` itself.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/fields.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "net/context.h"

namespace tarvolin {

// Speeds in KB per second (1 KB = 1024 bytes), 0 for none; the daily period as
// "HH:MM" in local time, both empty for the whole day. `active` is only ever
// written: true when a limit applies right now.
#define TARVOLIN_BANDWIDTH_FIELDS(X)       \
  X(std::int64_t, uploadKBps, always)      \
  X(std::int64_t, downloadKBps, always)    \
  X(std::string, scheduleStart, omitEmpty) \
  X(std::string, scheduleEnd, omitEmpty)   \
  X(bool, active, always)
struct bandwidthSettings {
  TARVOLIN_FIELDS(bandwidthSettings, TARVOLIN_BANDWIDTH_FIELDS)
};

// The form kept under the settings key "bandwidth" (no `active`).
#define TARVOLIN_STORED_BANDWIDTH_FIELDS(X) \
  X(std::int64_t, uploadKBps, always)       \
  X(std::int64_t, downloadKBps, always)     \
  X(std::string, scheduleStart, omitEmpty)  \
  X(std::string, scheduleEnd, omitEmpty)
struct storedBandwidth {
  TARVOLIN_FIELDS(storedBandwidth, TARVOLIN_STORED_BANDWIDTH_FIELDS)
};

inline constexpr std::string_view bandwidthKey = "bandwidth";

enum class flowDirection { upload = 0, download = 1 };

struct bandwidthLimits {
  std::int64_t minKBps = 8;
  std::int64_t maxKBps = 1000000;
  double burstSeconds = 0.2;                // a bucket holds this much of its rate
  std::chrono::milliseconds maxSleep{100};  // so a change or a stop is seen quickly
  std::chrono::milliseconds minSleep{1};
  std::chrono::milliseconds stallQuarter{30000};  // a quarter of the stall limit
  std::size_t writerChunk = 16384;                // bytes per throttledWriter step
};

class bandwidthLimiter {
 public:
  using wallClock = std::function<std::chrono::system_clock::time_point()>;
  explicit bandwidthLimiter(wallClock now = {}, bandwidthLimits lim = {});
  bandwidthLimiter(const bandwidthLimiter&) = delete;
  bandwidthLimiter& operator=(const bandwidthLimiter&) = delete;

  // Takes the stored setting of `settingsFolder`; a missing, damaged or
  // invalid one means no limit and is not reported. Once, at first use.
  void load(const std::string& settingsFolder);
  // Replaces the setting, empties both buckets and wakes every waiter.
  void set(const bandwidthSettings& s);
  // The setting with `active` filled in.
  bandwidthSettings current();
  // Bytes per second allowed now in `d`; 0 for none.
  double rate(flowDirection d);
  // Waits until `n` more bytes may pass in `d`. Returns at once without a
  // limit; gives the error of `ctx` when it is stopped or expires meanwhile.
  // Each sleep round touches `progress` (may be null). Any thread; the lock is
  // never held while sleeping.
  status wait(const context& ctx, flowDirection d, std::uint64_t n, transferProgress* progress);

  const bandwidthLimits& lim() const { return lim_; }
  // Held by "set-bandwidth" from validation to its answer, so the stored and
  // the applied setting agree. Taken before the limiter's own lock.
  std::mutex saving;

 private:
  double rateLocked(flowDirection d, std::chrono::system_clock::time_point now) const;
  struct bucket {
    double tokens = 0;
    std::optional<std::chrono::steady_clock::time_point> last;
  };
  wallClock now_;
  bandwidthLimits lim_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::uint64_t generation_ = 0;
  bandwidthSettings settings_;
  bucket buckets_[2];
};

// What a tracked operation carries for its data loops.
struct bandwidthScope {
  bandwidthLimiter* limiter = nullptr;
  transferProgress* progress = nullptr;
};

// The per-block wait: none at once without a scope or limiter, else `wait`.
status throttle(const context& ctx, const bandwidthScope* scope, flowDirection d, std::uint64_t n);

// Writes through `inner`: while a limit is in force in its direction, in
// chunks of at most `writerChunk` bytes, each after its `throttle`; otherwise
// the whole block in one write. Stops at the first error with the bytes
// written so far.
class throttledWriter : public byteSink {
 public:
  throttledWriter(byteSink& inner, context ctx, const bandwidthScope* scope, flowDirection d)
      : inner_(inner), ctx_(std::move(ctx)), scope_(scope), d_(d) {}
  written write(std::string_view data) override;

 private:
  byteSink& inner_;
  context ctx_;
  const bandwidthScope* scope_;
  flowDirection d_;
};

// BANDWIDTH_INVALID or BANDWIDTH_SCHEDULE_INVALID, or none. Pure.
std::optional<problem> validBandwidth(const bandwidthSettings& s, const bandwidthLimits& lim = {});
// Minutes since midnight of "HH:MM" (00:00 to 23:59). Pure.
std::optional<int> parseClock(std::string_view text);
// True when `now` (local time) lies in the period; always without a usable period.
bool inBandwidthWindow(std::string_view start, std::string_view end,
                       std::chrono::system_clock::time_point now);
// The stored setting of a settings folder, or why there is none.
result<bandwidthSettings> readBandwidth(const std::string& settingsFolder);

}  // namespace tarvolin
