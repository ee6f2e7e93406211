/*
 * Counts the bytes and events of a running operation under a lock, turns them into snapshots with
 * a rate, and cancels the operation once nothing has moved for too long. A watcher compares the
 * sum of both counters from tick to tick and calls markStalled when it has stood still for the
 * limit. The watch either blocks its calling thread or sits in a map that one shared thread walks.
 * That thread holds the map's lock while it takes a record's lock, so a cancel callback it sets
 * off must not call back into either object.
 */
#include "core/transfer_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tarvolin {

void transferProgress::add(std::uint64_t n) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  if (!started_) started_ = clock::now();
  bytes_ += n;
}

void transferProgress::setTotal(std::uint64_t size) {
  std::lock_guard lock(mu_);
  if (!aggregate_) total_ = size;
}

void transferProgress::setTreeTotal(std::optional<std::uint64_t> total) {
  std::lock_guard lock(mu_);
  aggregate_ = true;
  if (!fixedTotal_) total_ = total;
}

void transferProgress::setTreeFiles(std::uint64_t count) {
  std::lock_guard lock(mu_);
  filesTotal_ = count;
  ++activity_;
}

void transferProgress::fileDone() {
  std::lock_guard lock(mu_);
  ++files_;
  ++activity_;
}

void transferProgress::resumeFrom(std::uint64_t offset) {
  std::lock_guard lock(mu_);
  if (aggregate_) return;
  bytes_ = offset;
  resumed_ = offset;
  // The next add starts the clock again, so snapshot divides only the new bytes, bytes_ -
  // resumed_, by the time since the first of them.
  started_.reset();
  ++activity_;
}

void transferProgress::touch() {
  std::lock_guard lock(mu_);
  ++activity_;
}

std::uint64_t transferProgress::marker() {
  std::lock_guard lock(mu_);
  return bytes_ + activity_;
}

void transferProgress::relayPhase(std::string_view phase, std::int64_t step, std::uint64_t total) {
  std::lock_guard lock(mu_);
  phase_.assign(phase);
  step_ = step;
  steps_ = 2;
  // Both flags are needed: aggregate_ makes setTotal and resumeFrom do nothing, and fixedTotal_
  // does the same for totals given to setTreeTotal, so only another relayPhase can replace this
  // total.
  aggregate_ = true;
  fixedTotal_ = true;
  total_ = total;
  ++activity_;
}

void transferProgress::setVerifying(bool on) {
  std::lock_guard lock(mu_);
  verifying_ = on;
  ++activity_;
}

void transferProgress::stop() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  // The callback runs with mu_ held, so it must not call a locking method of this record. A
  // default-made record has no callback and only gets the flag.
  if (cancel) cancel();
}

bool transferProgress::cancelled() {
  std::lock_guard lock(mu_);
  return cancelled_;
}

bool transferProgress::stalled() {
  std::lock_guard lock(mu_);
  return stalled_;
}

void transferProgress::watch(const context& ctx, std::chrono::milliseconds limit) {
  const std::atomic<bool> never{false};
  watch(ctx, never, limit, limit);
}

void transferProgress::watch(const context& ctx, const std::atomic<bool>& switched,
                             std::chrono::milliseconds first, std::chrono::milliseconds then) {
  using namespace std::chrono;
  // An eighth of the shorter limit, kept within 5 ms and 5 s: 200 ms gives 25 ms, while 60 s would
  // give 7.5 s and is held to 5 s. A stall can therefore be noticed about one tick after its
  // limit.
  auto tick = std::clamp<milliseconds>(std::min(first, then) / 8, milliseconds(5), milliseconds(5000));
  std::uint64_t last = marker();
  auto changed = clock::now();
  std::mutex m;
  std::condition_variable_any cv;
  std::stop_token token = ctx.token();
  for (;;) {
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, token, tick, [] { return false; });
    }
    if (ctx.done()) return;
    const milliseconds limit = switched.load() ? then : first;
    auto now = clock::now();
    if (std::uint64_t seen = marker(); seen != last) {
      last = seen;
      changed = now;
      continue;
    }
    if (now - changed >= limit) {
      markStalled();
      return;
    }
  }
}

void transferProgress::markStalled() {
  std::lock_guard lock(mu_);
  if (!cancelled_) stalled_ = true;
  if (cancel) cancel();
}

namespace {

std::chrono::milliseconds watchTick(std::chrono::milliseconds first, std::chrono::milliseconds then) {
  using namespace std::chrono;
  return std::clamp<milliseconds>(std::min(first, then) / 8, milliseconds(5), milliseconds(5000));
}

}  // namespace

stallWatchers::~stallWatchers() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

std::uint64_t stallWatchers::watch(transferProgress& p, const context& ctx, const std::atomic<bool>& switched,
                                   std::chrono::milliseconds first, std::chrono::milliseconds then) {
  entry e;
  e.progress = &p;
  e.ctx = ctx;
  e.switched = &switched;
  e.first = first;
  e.then = then;
  e.tick = watchTick(first, then);
  e.last = p.marker();
  e.changed = clock::now();
  e.due = e.changed + e.tick;
  std::lock_guard lock(mu_);
  // The rise of next_ is also what the sleeping thread's predicate looks for, so it has to change
  // under mu_.
  const std::uint64_t id = ++next_;
  entries_.emplace(id, std::move(e));
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  } else {
    wake_.notify_all();
  }
  return id;
}

void stallWatchers::forget(std::uint64_t id) {
  // run lets go of mu_ only while it waits, so this blocks until a pass has ended. The thread is
  // not woken, and a number already gone erases nothing.
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

std::size_t stallWatchers::watching() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void stallWatchers::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    auto now = clock::now();
    auto soonest = clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
      entry& e = it->second;
      // Checked on every pass, also for entries not yet due. The end of a context wakes nobody
      // here, so its entry stays until the next pass.
      if (e.ctx.done()) {
        it = entries_.erase(it);
        continue;
      }
      if (e.due <= now) {
        // The limit is read before the activity, as the single watch does.
        const std::chrono::milliseconds limit = e.switched->load() ? e.then : e.first;
        if (std::uint64_t seen = e.progress->marker(); seen != e.last) {
          e.last = seen;
          e.changed = now;
        } else if (now - e.changed >= limit) {
          e.progress->markStalled();
          it = entries_.erase(it);
          continue;
        }
        // Counted from now and not from the old due time, so a late pass is not followed by
        // several in a row.
        e.due = now + e.tick;
      }
      soonest = std::min(soonest, e.due);
      ++it;
    }
    // A new watch wakes the thread, since it may be due before the others.
    const std::uint64_t seen = next_;
    if (soonest == clock::time_point::max()) {
      wake_.wait(lock, stop, [&] { return next_ != seen; });
    } else {
      wake_.wait_until(lock, stop, soonest, [&] { return next_ != seen; });
    }
  }
}

progressSnapshot transferProgress::snapshot() {
  std::lock_guard lock(mu_);
  progressSnapshot s;
  s.bytes = bytes_;
  s.total = total_;
  s.resumed = resumed_;
  s.verifying = verifying_;
  s.phase = phase_;
  s.step = step_;
  s.steps = steps_;
  s.files = files_;
  s.filesTotal = filesTotal_;
  if (started_) {
    std::chrono::duration<double> elapsed = clock::now() - *started_;
    // Under 0.25 s the rate stays 0, and the second test keeps the unsigned difference from
    // wrapping. With 100 bytes resumed, 150 in all and 0.5 s gone, the rate is 50 / 0.5 = 100.
    if (elapsed.count() >= 0.25 && bytes_ >= resumed_)
      s.bytesPerSecond = static_cast<std::uint64_t>(static_cast<double>(bytes_ - resumed_) / elapsed.count());
  }
  return s;
}

written meteredWriter::write(std::string_view data) {
  written w = inner_.write(data);
  if (progress_ != nullptr) progress_->add(w.n);
  return w;
}

std::string describeDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto plural = [](long long n, const char* unit) {
    return n == 1 ? fmt::format("1 {}", unit) : fmt::format("{} {}s", n, unit);
  };
  if (d >= hours(1) && d % hours(1) == nanoseconds::zero())
    return plural(duration_cast<hours>(d).count(), "hour");
  if (d >= minutes(1) && d % minutes(1) == nanoseconds::zero())
    return plural(duration_cast<minutes>(d).count(), "minute");
  if (d < seconds(1)) {
    if (d < microseconds(1)) return fmt::format("{}ns", d.count());
    if (d < milliseconds(1)) return fmt::format("{}µs", duration<double, std::micro>(d).count());
    return fmt::format("{}ms", duration<double, std::milli>(d).count());
  }
  // Rounds half up to whole seconds, so 1.5 s becomes "2 seconds"; 90 s also ends here, as it is
  // no whole number of minutes.
  return plural(duration_cast<seconds>(d + milliseconds(500)).count(), "second");
}

}  // namespace tarvolin
