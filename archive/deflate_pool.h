#pragma once
// Deflating the files of a new archive side by side. A file is cut into
// pieces; each piece is read and deflated on its own by one of a few worker
// threads, primed with the 32 KiB before it as its dictionary and ended by a
// sync flush (the file's last piece by the stream's end), so the pieces laid
// one after another form one valid deflate stream and their CRC-32 values
// combine into the file's. Memory stays bounded by the pieces the caller lets
// wait at a time, whatever the size of a file. Every byte is read through an
// `archiveReader`, so a stop reaches every worker at its next read.

#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/transfer_progress.h"
#include "net/context.h"
#include "net/descriptor.h"

namespace tarvolin {

// The history a deflate stream may refer back to.
inline constexpr std::size_t deflateWindowBytes = 32 * 1024;

struct deflatePiece {
  std::shared_ptr<const descriptor> file;
  std::uint64_t offset = 0;  // of the piece's data in the file
  std::size_t length = 0;    // the most it reads

  // Filled in by the worker; the data itself stays in the worker's buffer.
  std::string history;    // the bytes before `offset` it was deflated against
  std::string tail;       // the last bytes of its data, up to the window
  std::size_t size = 0;   // bytes of data read
  std::string deflated;   // raw deflate data
  std::uint32_t crc = 0;  // of the data
  bool last = false;      // the file ended within or right after it
  std::optional<error> failure;
  bool done = false;  // guarded by the pool's lock
};

class deflatePool {
 public:
  // `workers` threads deflating at `level`; `progress` (may be null) counts
  // every data byte read.
  deflatePool(std::size_t workers, int level, const context& ctx, transferProgress* progress);
  // Stops the workers after their current piece and joins them.
  ~deflatePool();
  deflatePool(const deflatePool&) = delete;
  deflatePool& operator=(const deflatePool&) = delete;

  std::size_t workers() const { return threads_.size(); }

  // Queues the piece of `file` at `offset` of at most `length` bytes; an
  // urgent one goes before every piece still queued.
  std::shared_ptr<deflatePiece> submit(std::shared_ptr<const descriptor> file, std::uint64_t offset,
                                       std::size_t length, bool urgent = false);
  // Waits until `piece` is done; false when the context ended first.
  bool wait(const deflatePiece& piece);

 private:
  // One worker's own stream and buffers, reused from piece to piece.
  struct workerState {
    z_stream z{};
    std::vector<char> input;  // the history, then the data
    std::vector<char> output;
  };
  void run(std::stop_token stop);
  void work(workerState& w, deflatePiece& piece);

  int level_;
  const context& ctx_;
  transferProgress* progress_;
  std::mutex lock_;
  std::condition_variable_any queued_;
  std::condition_variable_any finished_;
  std::deque<std::shared_ptr<deflatePiece>> queue_;
  std::vector<std::jthread> threads_;
};

}  // namespace tarvolin
