#pragma once
// What a lane's run of uploads (uploadRun) and of downloads (downloadRun)
// share: the files in flight in the order taken, and the loop that takes
// files while there is room, hands the finished ones over in that order and
// sends one round of requests for the others, until nothing is left. The room
// is a window of files and of data bytes a round carries; a server that
// refuses opens for want of room shrinks the window instead of failing a file.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/bandwidth.h"
#include "core/transfer_progress.h"
#include "sftp/codec.h"
#include "sftp/wire.h"
#include "transfer/sftp_files.h"

namespace tarvolin {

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
      ++rounds_;
      self.round();
    }
  }

 protected:
  // Another file may be taken: the run goes on and has room.
  bool roomForMore() const { return !stopping_ && !exhausted_ && !failedLocally_ && files_.size() < window_; }

  // A server refused to open a file with a plain failure: taken as a lack of
  // room on its side (a limit of open handles or descriptors, shared with
  // the session's other lanes), so the window halves and the file is tried
  // again in a later round. `tries` counts that file's refusals: a server
  // that keeps refusing it ends it after a few, as a failure of its own.
  bool shrinkOnRefusal(const error& refusal, std::size_t& tries) {
    if (sftp::statusOf(refusal) != sftp::statusFailure || ++tries > maxRefusals) return false;
    // Every file refused in one round answers the same crowding: one halving.
    if (shrunkIn_ != rounds_) {
      shrunkIn_ = rounds_;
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
  std::size_t rounds_ = 0;                   // rounds sent so far
  std::size_t shrunkIn_ = 0;                 // the round whose refusals last shrank the window
  static constexpr std::size_t maxRefusals = 12;
};

}  // namespace tarvolin
