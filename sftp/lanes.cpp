#include "sftp/lanes.h"

#include <thread>
#include <vector>

namespace tarvolin::sftp {

wireMux::wireMux(wire& session) : session_(session), next_(session.next) {}

std::uint32_t wireMux::take(wire& lane) {
  std::lock_guard hold(mu_);
  std::uint32_t id = ++next_;
  ++session_.requested_;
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

void wireMux::wake(const wire* lane) {
  if (auto it = turns_.find(lane); it != turns_.end()) it->second.notify_one();
}

void wireMux::handOver(const wire* leaving) {
  for (wire* w : waiting_) {
    if (w != leaving && w->inbox_.empty()) {
      wake(w);
      return;
    }
  }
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
      // Woken when a reply was routed here, when the reader leaves, or when
      // the stream broke.
      waiting_.push_back(&lane);
      turns_[&lane].wait(hold);
      std::erase(waiting_, &lane);
      continue;
    }
    reading_ = true;
    hold.unlock();
    if (session_.versionDue_) {
      // A session started with its VERSION reply still due: it comes first,
      // and the lanes made meanwhile learn their extension flags from it.
      auto version = session_.takeVersion(session_.in_.next(c));
      hold.lock();
      reading_ = false;
      if (!version) {
        if (!failure_) failure_ = version.error();
        for (auto& [waiter, turn] : turns_) turn.notify_all();
        continue;
      }
      for (wire* l : lanes_) {
        l->hardlink = session_.hardlink;
        l->atomicRename = session_.atomicRename;
        l->copyData = session_.copyData;
        l->lsetstat = session_.lsetstat;
      }
      continue;
    }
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
    if (packet) ++session_.answered_;
    wire* to = nullptr;
    if (!broken && !mine) {
      auto route = routes_.find(got.id);
      if (route == routes_.end()) {
        broken = wireError("invalid SFTP response id");
      } else {
        to = route->second;
        routes_.erase(route);
        to->inbox_.push_back(std::move(got));
      }
    }
    if (broken) {
      if (!failure_) failure_ = std::move(*broken);
      for (auto& [waiter, turn] : turns_) turn.notify_all();
      continue;
    }
    if (mine) {
      handOver(&lane);
      return fail(*mine);
    }
    if (to != &lane) {
      // Read on for this lane; the reply's own lane takes it from its inbox.
      wake(to);
      continue;
    }
    handOver(&lane);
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
  std::vector<wire*> served;
  for (std::size_t i = 0; i < n; ++i) {
    made.push_back(std::unique_ptr<wire>(new wire(*this, mux)));
    served.push_back(made.back().get());
  }
  mux.serve(std::move(served));
  {
    std::vector<std::jthread> running;
    running.reserve(n);
    for (auto& lane : made) running.emplace_back([&use, l = lane.get()] { use(*l); });
  }
  next = mux.last();
}

}  // namespace tarvolin::sftp
