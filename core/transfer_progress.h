#pragma once
// The live record of one tracked operation (a transfer, copy, archive job or
// update plan), shared by the threads that move its bytes, its stall watcher and
// the requests that poll or cancel it; the snapshot the page polls; and the
// byte sinks that count what passes through them.
//
// How a protocol's data loop uses it (SFTP in transfer/, FTP in ftp/): the
// tracked frame makes the record and hands the loop a `transferProgress*`
// (null when nobody tracks the work). The loop calls `setTotal` once the size
// is known, `resumeFrom` when it continues a kept part (before the first new
// byte), and `add` for every block that really moved (an SFTP block when its
// reply arrived, an FTP chunk when it was written). An FTP download writes its
// data stream into a chain of sinks: throttledWriter (core/bandwidth.h) over
// meteredWriter over the part file's sink; an upload the same chain over the
// data connection's sink. Waits that move no bytes call `touch` so that the
// stall watcher sees them as activity.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/fields.h"
#include "net/context.h"
#include "net/error.h"

namespace tarvolin {

// What the page polls with "transfer-progress" (the `progress` of a response).
#define TARVOLIN_PROGRESS_SNAPSHOT_FIELDS(X)        \
  X(std::uint64_t, bytes, always)                   \
  X(std::optional<std::uint64_t>, total, omitEmpty) \
  X(std::uint64_t, bytesPerSecond, omitEmpty)       \
  X(std::uint64_t, resumed, omitEmpty)              \
  X(bool, verifying, omitEmpty)                     \
  X(std::string, phase, omitEmpty)                  \
  X(std::int64_t, step, omitEmpty)                  \
  X(std::int64_t, steps, omitEmpty)                 \
  X(std::uint64_t, files, omitEmpty)                \
  X(std::optional<std::uint64_t>, filesTotal, omitEmpty)
struct progressSnapshot {
  TARVOLIN_FIELDS(progressSnapshot, TARVOLIN_PROGRESS_SNAPSHOT_FIELDS)
};

class transferProgress {
 public:
  using clock = std::chrono::steady_clock;

  transferProgress() = default;
  transferProgress(std::string id, std::function<void()> cancel, bool plan = false)
      : id(std::move(id)), cancel(std::move(cancel)), plan(plan) {}
  transferProgress(const transferProgress&) = delete;
  transferProgress& operator=(const transferProgress&) = delete;

  // Fixed at creation; read without the lock.
  std::string id;                // the page's transferId (an update plan's planId)
  std::function<void()> cancel;  // cancels the operation's own scope
  bool plan = false;             // the operation is an update plan

  // Every method takes the record's own leaf lock for its update only and may
  // be called from any thread. None allocates but setTotal and relayPhase.

  // Counts `n` moved bytes (ignored unless above 0); the first starts the clock.
  void add(std::uint64_t n);
  // The expected size of a single file; ignored once a tree total was set.
  void setTotal(std::uint64_t size);
  // The total of a whole tree, plan or copy (none while unknown); wins over
  // single-file totals from then on, unless a relay fixed its own total.
  void setTreeTotal(std::optional<std::uint64_t> total);
  // The planned files of a tree copy, and one of them ended well: a folder of
  // empty files moves no bytes, so its progress is told in files too.
  void setTreeFiles(std::uint64_t count);
  void fileDone();
  // A download continues at `offset`: bytes and resumed are set to it and the
  // rate restarts. Ignored for tree totals.
  void resumeFrom(std::uint64_t offset);
  // An event that moved no bytes (a wait, a phase change) for the stall watcher.
  void touch();
  // Bytes plus events: changes whenever anything happened.
  std::uint64_t marker();
  // A copy between two servers enters `phase` ("download" or "upload"), step
  // `step` of 2, whose byte total is `total`.
  void relayPhase(std::string_view phase, std::int64_t step, std::uint64_t total);
  void setVerifying(bool on);

  // "cancel-transfer": sets `cancelled` and cancels the operation.
  void stop();
  bool cancelled();
  bool stalled();

  // The stall watcher; runs on a thread of its own until `ctx` ends or nothing
  // moved for `limit` (it then marks the record stalled, unless it was already
  // cancelled, and cancels the operation). Ticks every limit / 8 (5 ms to 5 s);
  // a stop of `ctx` ends it at once.
  void watch(const context& ctx, std::chrono::milliseconds limit);
  // The same with a limit that may change while it watches (an operation's
  // opening and its work have limits of their own), read at every tick before
  // the activity, so that a change made after a `touch` is never measured
  // from before it. Ticks by the shorter of `first` and `then`.
  void watch(const context& ctx, const std::atomic<bool>& switched, std::chrono::milliseconds first,
             std::chrono::milliseconds then);
  // What a watcher does once nothing moved for its limit: marks the record
  // stalled (unless it was already cancelled) and cancels the operation.
  void markStalled();

  // The counters for the page; the rate once 0.25 s passed since the first byte.
  progressSnapshot snapshot();

 private:
  std::mutex mu_;
  bool cancelled_ = false;
  bool stalled_ = false;
  std::uint64_t activity_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<std::uint64_t> total_;
  std::optional<clock::time_point> started_;
  bool aggregate_ = false;
  std::uint64_t resumed_ = 0;
  bool verifying_ = false;
  std::string phase_;
  std::int64_t step_ = 0;
  std::int64_t steps_ = 0;
  bool fixedTotal_ = false;
  std::uint64_t files_ = 0;
  std::optional<std::uint64_t> filesTotal_;
};

// The stall watches of many operations on one thread, each as
// `transferProgress::watch` with a changing limit does it, so that a queue of
// small transfers starts and joins no thread per transfer. The thread starts
// with the first watch and ends with the object.
class stallWatchers {
 public:
  stallWatchers() = default;
  ~stallWatchers();
  stallWatchers(const stallWatchers&) = delete;
  stallWatchers& operator=(const stallWatchers&) = delete;

  // Watches `p` until `ctx` ends, `forget` is called or it stalled; gives the
  // number `forget` takes. `p` and `switched` must outlive the watch.
  std::uint64_t watch(transferProgress& p, const context& ctx, const std::atomic<bool>& switched,
                      std::chrono::milliseconds first, std::chrono::milliseconds then);
  // Ends a watch; once it returns, nothing of that watch is read any more.
  void forget(std::uint64_t id);
  // Watches under way, for tests.
  std::size_t watching() const;

 private:
  using clock = std::chrono::steady_clock;
  struct entry {
    transferProgress* progress = nullptr;
    context ctx;
    const std::atomic<bool>* switched = nullptr;
    std::chrono::milliseconds first{0}, then{0}, tick{0};
    std::uint64_t last = 0;
    clock::time_point changed, due;
  };
  void run(std::stop_token stop);

  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::map<std::uint64_t, entry> entries_;
  std::uint64_t next_ = 0;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

// Where a data loop puts bytes: a file, a data connection, another sink.
struct written {
  std::size_t n = 0;         // bytes taken, also when it failed part-way
  std::optional<error> err;  // none when all of them were taken
};
class byteSink {
 public:
  virtual ~byteSink() = default;
  virtual written write(std::string_view data) = 0;
};

// Writes through `inner` and counts what it took on `progress` (which may be
// null), also when the write failed part-way. The thread of the data loop.
class meteredWriter : public byteSink {
 public:
  meteredWriter(byteSink& inner, transferProgress* progress) : inner_(inner), progress_(progress) {}
  written write(std::string_view data) override;

 private:
  byteSink& inner_;
  transferProgress* progress_;
};

// "2 minutes", "24 hours", "90 seconds", "1 hour"; below a second "250ms".
std::string describeDuration(std::chrono::nanoseconds d);

}  // namespace tarvolin
