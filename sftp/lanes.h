#pragma once
// The shared stream under the lanes of one SFTP session (wire::lanes): request
// ids from one counter, one writer at a time, and whichever lane waits for a
// reply reads the stream for all of them, putting each reply into the inbox of
// the lane that sent its request.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sftp/wire.h"

namespace tarvolin::sftp {

class wireMux {
 public:
  // Over `session`'s stream, its ids going on from its `next`.
  explicit wireMux(wire& session);

  // The next id, routed to `lane`. Any lane's thread.
  std::uint32_t take(wire& lane);
  // Writes `lane`'s queued requests as one piece; a failure unroutes nothing
  // (the stream is broken for every lane then) and is not the mux's failure.
  status write(wire& lane);
  // The next reply for `lane`: from its inbox, or read from the stream (the
  // reader routes what it reads for others). A reply whose id was never
  // handed out, a short one and every read failure but the session's stop
  // become the failure every later call gives. Waits within `c`.
  result<sftp::reply> replyFor(wire& lane, const context& c);
  // True when `lane` has a reply waiting in its inbox.
  bool ready(const wire& lane) const;
  // The last id handed out.
  std::uint32_t last() const;
  // Before any lane runs: the lanes the mux serves.
  void serve(std::vector<wire*> lanes) { lanes_ = std::move(lanes); }

 private:
  // Under mu_: wakes `lane` when it waits for a reply.
  void wake(const wire* lane);
  // Under mu_: the reader leaves; one waiting lane with nothing in its inbox
  // takes over the reading, so a lane never waits for a reader that went away.
  void handOver(const wire* leaving);

  wire& session_;
  // The lanes, whose extension flags are set from the VERSION reply when one
  // of them reads it (see wire::initializeAhead).
  std::vector<wire*> lanes_;
  std::mutex writing_;
  mutable std::mutex mu_;  // next_, routes_, every inbox, reading_, failure_, waiting_
  // Each lane waits on its own condition, so a routed reply wakes only the
  // lane it is for instead of every lane of the session.
  std::unordered_map<const wire*, std::condition_variable> turns_;
  std::vector<wire*> waiting_;  // lanes waiting while another reads
  bool reading_ = false;        // a lane reads the stream now
  std::optional<error> failure_;
  std::uint32_t next_ = 0;
  std::unordered_map<std::uint32_t, wire*> routes_;
};

}  // namespace tarvolin::sftp
