#include "sftp/lanes.h"

#include <thread>
#include <vector>

namespace tarvolin::sftp {

wireMux::wireMux(wire& session) : session_(session), next_(session.next) {}

std::uint32_t wireMux::take(wire& lane) {
  std::lock_guard hold(mu_);
  std::uint32_t id = ++next_;
  routes_[id] = &lane;
  return id;
}

status wireMux::write(wire& lane) {
  std::lock_guard hold(writing_);
  auto ok = lane.w_.writeAll(lane.ctx_, lane.out_.data(), lane.out_.size());
  lane.out_.clear();
  return ok;
}

bool wireMux::ready(const wire& lane) const {
  std::lock_guard hold(mu_);
  return !lane.inbox_.empty();
}

std::uint32_t wireMux::last() const {
  std::lock_guard hold(mu_);
  return next_;
}

result<reply> wireMux::replyFor(wire& lane, const context& c) {
  std::unique_lock hold(mu_);
  for (;;) {
    if (!lane.inbox_.empty()) {
      sftp::reply r = std::move(lane.inbox_.front());
      lane.inbox_.pop_front();
      return r;
    }
    if (failure_) return fail(*failure_);
    if (reading_) {
      // The reader wakes every waiting lane after each packet it routed.
      turn_.wait(hold);
      continue;
    }
    reading_ = true;
    hold.unlock();
    auto packet = session_.in_.next(c);
    std::optional<error> broken;
    std::optional<error> mine;
    sftp::reply got;
    if (!packet) {
      // A stop is this lane's own ending: the others still drain what they
      // sent. Anything else means the stream can no longer be trusted.
      if (packet.error().kind != errorKind::protocol && session_.ctx_.done()) {
        mine = *session_.ctx_.done();
      } else {
        broken = packet.error();
      }
    } else {
      got.type = packet->first;
      got.body = std::move(packet->second);
      if (got.body.remaining() < 4) {
        broken = wireError("invalid SFTP response id");
      } else {
        got.id = got.body.u32();
      }
    }
    hold.lock();
    reading_ = false;
    if (!broken && !mine) {
      auto route = routes_.find(got.id);
      if (route == routes_.end()) {
        broken = wireError("invalid SFTP response id");
      } else {
        wire* to = route->second;
        routes_.erase(route);
        to->inbox_.push_back(std::move(got));
      }
    }
    if (broken && !failure_) failure_ = std::move(*broken);
    turn_.notify_all();
    if (mine) return fail(*mine);
  }
}

void wire::lanes(std::size_t n, const std::function<void(wire&)>& use) {
  if (n < 2) {
    use(*this);
    return;
  }
  wireMux mux(*this);
  std::vector<std::unique_ptr<wire>> made;
  made.reserve(n);
  for (std::size_t i = 0; i < n; ++i) made.push_back(std::unique_ptr<wire>(new wire(*this, mux)));
  {
    std::vector<std::jthread> running;
    running.reserve(n);
    for (auto& lane : made) running.emplace_back([&use, l = lane.get()] { use(*l); });
  }
  next = mux.last();
}

}  // namespace tarvolin::sftp
