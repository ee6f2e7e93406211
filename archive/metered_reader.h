#pragma once
// The reader every byte of archive work passes through: it refuses to read
// once the job's context is done, and counts what it read as the job's
// progress, so a stop, a stall or a time limit ends any copy at its next read
// and the page sees bytes move. The job's thread.

#include <cstddef>

#include "archive/zip.h"
#include "core/transfer_progress.h"
#include "net/context.h"

namespace tarvolin {

class archiveReader {
 public:
  // `progress` may be null (nobody follows the work).
  archiveReader(byteSource inner, const context& ctx, transferProgress* progress)
      : inner_(std::move(inner)), ctx_(ctx), progress_(progress) {}

  result<std::size_t> read(char* buf, std::size_t n);

 private:
  byteSource inner_;
  const context& ctx_;
  transferProgress* progress_;
};

// Copies `from` into `to` until the end or until more than `limit` bytes
// came (then `over` is set and the copy stops); gives the bytes read.
struct copied {
  std::uint64_t bytes = 0;
  bool over = false;
  std::optional<error> readError;
  std::optional<error> writeError;
};
copied copyLimited(archiveReader& from, int to, std::uint64_t limit);

}  // namespace tarvolin
