#pragma once
// What a lane's run of uploads (uploadRun) and of downloads (downloadRun)
// share: the files in flight in the order taken, and the loop that takes
// files while there is room, hands the finished ones over in that order and
// sends one round of requests for the others, until nothing is left.

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/bandwidth.h"
#include "core/transfer_progress.h"
#include "sftp/wire.h"
#include "transfer/sftp_files.h"

namespace tarvolin {

// `Runner` derives from laneRun and gives admit(), deliver() and round().
template <class Runner, class File, class Job>
class laneRun {
 public:
  laneRun(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
          const bandwidthScope* bandwidth, const std::function<std::optional<Job>()>& next)
      : w_(w), lim_(lim), progress_(progress), bandwidth_(bandwidth), next_(next) {}

  void run() {
    auto& self = static_cast<Runner&>(*this);
    for (;;) {
      self.admit();
      self.deliver();
      if (files_.empty()) {
        if (exhausted_ || stopping_) return;
        continue;
      }
      self.round();
    }
  }

 protected:
  // Another file may be taken: the run goes on and has room.
  bool roomForMore() const {
    return !stopping_ && !exhausted_ && !failedLocally_ &&
           files_.size() < std::max<std::size_t>(lim_.files, 1);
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
};

}  // namespace tarvolin
