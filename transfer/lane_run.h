#pragma once
// What a lane's run of uploads (uploadRun) and of downloads (downloadRun)
// share: the files in flight in the order taken, and the loop that takes
// files while there is room, hands the finished ones over in that order and
// sends one round of requests for the others, until nothing is left. The room
// is a window of files and of data bytes a round carries; a server that
// refuses opens for want of room shrinks the window instead of failing a file.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/bandwidth.h"
#include "core/transfer_progress.h"
#include "sftp/codec.h"
#include "sftp/wire.h"
#include "transfer/sftp_files.h"

namespace tarvolin {

// The opens of one file that a server refused for want of room.
struct openRefusals {
  std::size_t tries = 0;     // since a handle last came free on the session
  std::uint64_t closes = 0;  // the session's CLOSE requests at the last refusal
};

// `Runner` derives from laneRun and gives admit(), deliver() and round().
template <class Runner, class File, class Job>
class laneRun {
 public:
  laneRun(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
          const bandwidthScope* bandwidth, const std::function<std::optional<Job>()>& next)
      : w_(w),
        lim_(lim),
        progress_(progress),
        bandwidth_(bandwidth),
        next_(next),
        window_(std::max<std::size_t>(lim.files, 1)) {}

  void run() {
    auto& self = static_cast<Runner&>(*this);
    for (;;) {
      self.admit();
      self.deliver();
      if (files_.empty()) {
        if (exhausted_ || stopping_) return;
        continue;
      }
      if (roomWait_) {
        w_.awaitClose(roomWait_->first, roomWait_->second, roomStop_);
        roomWait_.reset();
      }
      ++rounds_;
      self.round();
    }
  }

 protected:
  // Another file may be taken: the run goes on and has room.
  bool roomForMore() const {
    return !stopping_ && !exhausted_ && !failedLocally_ && files_.size() < window_ * takenPerWindow_;
  }

  // A server refused to open a file with a plain failure: taken as a lack of
  // room on its side (a limit of open handles or descriptors, shared with
  // the session's other lanes), so the window halves and the file is tried
  // again in a later round. A server that keeps refusing the file ends it
  // after a few tries, as a failure of its own. Tries count only while no
  // handle came free on the session: lanes that keep closing handles show a
  // server short of room rather than one refusing this file.
  bool shrinkOnRefusal(const error& refusal, openRefusals& seen, const std::optional<context>& stop) {
    if (sftp::statusOf(refusal) != sftp::statusFailure) return false;
    const std::uint64_t closes = w_.closesSent();
    if (closes != seen.closes) {
      seen.closes = closes;
      seen.tries = 0;
    }
    if (++seen.tries > maxRefusals) return false;
    // Every file refused in one round answers the same crowding: one halving.
    if (shrunkIn_ != rounds_) {
      shrunkIn_ = rounds_;
      if (window_ == 1) {
        // The lane held no handle, so only another lane's close makes room:
        // it waits for one rather than asking again at once, which on a busy
        // machine could spend every try before the other lanes run at all.
        roomWait_ = {closes, std::chrono::milliseconds(std::min<std::size_t>(1U << seen.tries, 250))};
        roomStop_ = stop;
      }
      window_ = std::max<std::size_t>(std::min(files_.size(), window_) / 2, 1);
    }
    return true;
  }

  // Data bytes a round carries past its first file's: a file whose data
  // would go beyond waits for the next round.
  bool dataFits(std::uint64_t& used, std::uint64_t bytes) const {
    if (used > 0 && used + bytes > lim_.bytes) return false;
    used += bytes;
    return true;
  }

  sftp::wire& w_;
  const overlapLimits& lim_;
  transferProgress* progress_;
  const bandwidthScope* bandwidth_;
  const std::function<std::optional<Job>()>& next_;
  std::deque<std::unique_ptr<File>> files_;  // in the order taken
  bool exhausted_ = false;                   // `next_` gave no more
  bool stopping_ = false;                    // a file failed: nothing more is taken
  bool failedLocally_ = false;               // a file failed before it was sent: it is the last taken
  std::size_t window_;                       // files that may be in flight; only ever shrinks
  // Files taken per file of the window: above 1, a runner takes files ahead
  // that hold nothing on either side until the window has room for them.
  std::size_t takenPerWindow_ = 1;
  std::size_t rounds_ = 0;    // rounds sent so far
  std::size_t shrunkIn_ = 0;  // the round whose refusals last shrank the window
  // After a refusal at a window of one: the closes seen then, and how long
  // to wait for another before asking again.
  std::optional<std::pair<std::uint64_t, std::chrono::milliseconds>> roomWait_;
  std::optional<context> roomStop_;
  static constexpr std::size_t maxRefusals = 12;
};

}  // namespace tarvolin
