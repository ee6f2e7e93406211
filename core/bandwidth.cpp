#include "core/bandwidth.h"

#include <algorithm>
#include <ctime>

#include "core/settings_store.h"

namespace tarvolin {

bandwidthLimiter::bandwidthLimiter(wallClock now, bandwidthLimits lim)
    : now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }), lim_(lim) {}

void bandwidthLimiter::load(const std::string& settingsFolder) {
  auto stored = readBandwidth(settingsFolder);
  if (!stored) return;
  if (validBandwidth(*stored, lim_)) return;
  set(*stored);
}

void bandwidthLimiter::set(const bandwidthSettings& s) {
  std::lock_guard lock(mu_);
  settings_.uploadKBps = s.uploadKBps;
  settings_.downloadKBps = s.downloadKBps;
  settings_.scheduleStart = s.scheduleStart;
  settings_.scheduleEnd = s.scheduleEnd;
  settings_.active = false;
  for (auto& b : buckets_) b = bucket{};
  ++generation_;
  changed_.notify_all();
}

double bandwidthLimiter::rateLocked(flowDirection d, std::chrono::system_clock::time_point now) const {
  std::int64_t kb = d == flowDirection::upload ? settings_.uploadKBps : settings_.downloadKBps;
  if (kb <= 0 || !inBandwidthWindow(settings_.scheduleStart, settings_.scheduleEnd, now)) return 0;
  return static_cast<double>(kb) * 1024.0;
}

double bandwidthLimiter::rate(flowDirection d) {
  std::lock_guard lock(mu_);
  return rateLocked(d, now_());
}

bandwidthSettings bandwidthLimiter::current() {
  std::lock_guard lock(mu_);
  bandwidthSettings s = settings_;
  auto now = now_();
  s.active = rateLocked(flowDirection::upload, now) > 0 || rateLocked(flowDirection::download, now) > 0;
  return s;
}

status bandwidthLimiter::wait(const context& ctx, flowDirection d, std::uint64_t n,
                              transferProgress* progress) {
  using namespace std::chrono;
  if (n == 0) return {};
  std::stop_token token = ctx.token();
  for (;;) {
    if (auto e = ctx.done()) return fail(*e);
    std::unique_lock lock(mu_);
    double r = rateLocked(d, now_());
    if (r <= 0) return {};
    bucket& b = buckets_[static_cast<int>(d)];
    auto now = steady_clock::now();
    if (!b.last) b.last = now;
    double burst = lim_.burstSeconds * r;
    b.tokens = std::min(b.tokens + duration<double>(now - *b.last).count() * r, burst);
    b.last = now;
    double need = std::min(static_cast<double>(n), burst);
    if (b.tokens >= need) {
      // The whole block is paid, so one larger than the burst leaves a debt.
      b.tokens -= static_cast<double>(n);
      return {};
    }
    auto sleep = duration_cast<steady_clock::duration>(duration<double>((need - b.tokens) / r));
    sleep = std::min<steady_clock::duration>(sleep, lim_.maxSleep);
    sleep = std::min<steady_clock::duration>(sleep, lim_.stallQuarter);
    sleep = std::max<steady_clock::duration>(sleep, lim_.minSleep);
    sleep = std::min<steady_clock::duration>(sleep, ctx.remaining());
    std::uint64_t gen = generation_;
    changed_.wait_for(lock, token, sleep, [&] { return generation_ != gen; });
    lock.unlock();
    if (auto e = ctx.done()) return fail(*e);
    if (progress != nullptr) progress->touch();
  }
}

status throttle(const context& ctx, const bandwidthScope* scope, flowDirection d, std::uint64_t n) {
  if (scope == nullptr || scope->limiter == nullptr) return {};
  return scope->limiter->wait(ctx, d, n, scope->progress);
}

written throttledWriter::write(std::string_view data) {
  written total;
  // Without a limit in force nothing is gained by cutting the block, and every
  // cut is one more system call for the file or socket underneath. A limit set
  // meanwhile applies from the next block.
  bool limited = scope_ != nullptr && scope_->limiter != nullptr && scope_->limiter->rate(d_) > 0;
  if (!limited) {
    written w = inner_.write(data);
    return w;
  }
  std::size_t chunk = std::max<std::size_t>(scope_->limiter->lim().writerChunk, 1);
  while (!data.empty()) {
    std::string_view piece = data.substr(0, chunk);
    if (auto ok = throttle(ctx_, scope_, d_, piece.size()); !ok) {
      total.err = ok.error();
      return total;
    }
    written w = inner_.write(piece);
    total.n += w.n;
    if (w.err) {
      total.err = std::move(w.err);
      return total;
    }
    data.remove_prefix(piece.size());
  }
  return total;
}

std::optional<problem> validBandwidth(const bandwidthSettings& s, const bandwidthLimits& lim) {
  for (std::int64_t v : {s.uploadKBps, s.downloadKBps}) {
    if (v != 0 && (v < lim.minKBps || v > lim.maxKBps)) return problems::bandwidthInvalid();
  }
  if (s.scheduleStart.empty() && s.scheduleEnd.empty()) return std::nullopt;
  auto start = parseClock(s.scheduleStart);
  auto end = parseClock(s.scheduleEnd);
  if (start && end && *start != *end) return std::nullopt;
  return problems::bandwidthScheduleInvalid();
}

std::optional<int> parseClock(std::string_view t) {
  if (t.size() != 5 || t[2] != ':') return std::nullopt;
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  int h = (t[0] - '0') * 10 + (t[1] - '0');
  int m = (t[3] - '0') * 10 + (t[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

bool inBandwidthWindow(std::string_view start, std::string_view end,
                       std::chrono::system_clock::time_point now) {
  if (start.empty() && end.empty()) return true;
  auto s = parseClock(start);
  auto e = parseClock(end);
  if (!s || !e) return true;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  int m = local.tm_hour * 60 + local.tm_min;
  if (*s < *e) return *s <= m && m < *e;
  return m >= *s || m < *e;
}

result<bandwidthSettings> readBandwidth(const std::string& settingsFolder) {
  bandwidthSettings s;
  if (auto ok = readSettingsKey(settingsFolder, bandwidthKey, s); !ok) return fail(ok.error());
  s.active = false;
  return s;
}

}  // namespace tarvolin
