/*
 * Worker threads take pieces from one queue, read and deflate them, and hand each result back
 * inside the piece itself. submit queues a piece and wakes a worker; run pops it, lets work fill
 * it in, then sets done under the lock, which is what wait blocks on. One mutex guards the queue
 * and the done flags, while the result fields belong to the worker until done is set, so a caller
 * reads them after wait has returned true.
 */
#include "archive/deflate_pool.h"

#include <unistd.h>

#include <cerrno>

#include "archive/metered_reader.h"

namespace tarvolin {
namespace {

// Reads `fd` from `offset` on, as a stream.
byteSource piecesFrom(int fd, std::uint64_t offset) {
  // pread takes its offset as an argument, so workers sharing one descriptor do not move each
  // other's position; the closure advances its own copy.
  return [fd, at = offset](char* buf, std::size_t n) mutable -> result<std::size_t> {
    for (;;) {
      const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
      if (got >= 0) {
        at += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) return fail(systemError(errno, "read file"));
    }
  };
}

// Fills `buf` with up to `n` bytes; fewer only at the end of the file.
result<std::size_t> readFull(archiveReader& from, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = from.read(buf + got, n - got);
    if (!r) return r;
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

}  // namespace

deflatePool::deflatePool(std::size_t workers, int level, const context& ctx, transferProgress* progress)
    : level_(level), ctx_(ctx), progress_(progress) {
  // With no worker nothing would empty the queue, and wait could block for good.
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i)
    threads_.emplace_back([this](std::stop_token stop) { run(stop); });
}

deflatePool::~deflatePool() {
  // All threads are asked to stop before the first join, so they wind down together; clearing the
  // vector then joins them while the lock and queue still exist.
  for (auto& t : threads_) t.request_stop();
  threads_.clear();
}

std::shared_ptr<deflatePiece> deflatePool::submit(std::shared_ptr<const descriptor> file,
                                                  std::uint64_t offset, std::size_t length, bool urgent) {
  // Queue and caller share ownership, so a caller may drop the piece after a failed wait while a
  // worker still writes to it.
  auto piece = std::make_shared<deflatePiece>();
  piece->file = std::move(file);
  piece->offset = offset;
  piece->length = length;
  {
    std::lock_guard held(lock_);
    if (urgent)
      queue_.push_front(piece);
    else
      queue_.push_back(piece);
  }
  queued_.notify_one();
  return piece;
}

bool deflatePool::wait(const deflatePiece& piece) {
  std::unique_lock held(lock_);
  const auto ready = [&piece] { return piece.done; };
  // Both waits return the predicate's value, so a piece already done when the context ends still
  // gives true.
  if (ctx_.deadline() == context::clock::time_point::max()) return finished_.wait(held, ctx_.token(), ready);
  return finished_.wait_until(held, ctx_.token(), ctx_.deadline(), ready);
}

void deflatePool::run(std::stop_token stop) {
  workerState w;
  // Negative window bits ask for raw deflate, without zlib header or trailer. If this fails, the
  // thread still takes pieces and marks them failed, so their waiters wake.
  const bool ready = deflateInit2(&w.z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  for (;;) {
    std::shared_ptr<deflatePiece> piece;
    {
      std::unique_lock held(lock_);
      // After a stop request this returns whether the queue holds anything, so a worker leaves
      // once the queue is empty.
      if (!queued_.wait(held, stop, [this] { return !queue_.empty(); })) break;
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    if (ready)
      work(w, *piece);
    else
      piece->failure = makeError(errorKind::other, "deflate: no memory");
    {
      std::lock_guard held(lock_);
      piece->done = true;
      // The file is released as soon as its last reader is done.
      piece->file.reset();
    }
    // Waiters for different pieces share this condition, so waking just one could wake the wrong
    // one.
    finished_.notify_all();
  }
  if (ready) deflateEnd(&w.z);
}

void deflatePool::work(workerState& w, deflatePiece& p) {
  const int fd = p.file->get();
  // At offset 0 there is no history, at 10000 it is 10000 bytes, and from 32768 on it stays 32768.
  const std::size_t history = static_cast<std::size_t>(std::min<std::uint64_t>(p.offset, deflateWindowBytes));
  // Grown, never shrunk: a worker's buffer fits its largest piece.
  if (w.input.size() < history + p.length) w.input.resize(history + p.length);
  // The history was counted as progress when the piece before read it.
  archiveReader before(piecesFrom(fd, p.offset - history), ctx_, nullptr);
  auto gotHistory = readFull(before, w.input.data(), history);
  if (!gotHistory) {
    p.failure = std::move(gotHistory.error());
    return;
  }
  p.history.assign(w.input.data(), *gotHistory);
  char* data = w.input.data() + *gotHistory;
  archiveReader reader(piecesFrom(fd, p.offset), ctx_, progress_);
  auto got = readFull(reader, data, p.length);
  if (!got) {
    p.failure = std::move(got.error());
    return;
  }
  p.size = *got;
  p.last = p.size < p.length;
  if (!p.last) {
    // A full piece may still be the last: one byte more tells.
    char probe = 0;
    archiveReader after(piecesFrom(fd, p.offset + p.size), ctx_, nullptr);
    auto more = after.read(&probe, 1);
    if (!more) {
      p.failure = std::move(more.error());
      return;
    }
    p.last = *more == 0;
  }
  const std::size_t kept = std::min(p.size, deflateWindowBytes);
  p.tail.assign(data + p.size - kept, kept);
  p.crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(p.size)));

  z_stream& z = w.z;
  // Drops the previous piece's state but keeps the level and the allocations; it has to come
  // before the dictionary is set, or it would discard it.
  deflateReset(&z);
  if (!p.history.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(p.history.data()),
                                                 static_cast<uInt>(p.history.size())) != Z_OK) {
    p.failure = makeError(errorKind::other, "deflate: dictionary refused");
    return;
  }
  // Room for all of it at once, plus the flush's empty block.
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(p.size)) + 16;
  if (w.output.size() < bound) w.output.resize(bound);
  z.next_in = reinterpret_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(p.size);
  std::size_t out = 0;
  const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(w.output.data() + out);
    z.avail_out = static_cast<uInt>(w.output.size() - out);
    const int r = deflate(&z, flush);
    out = w.output.size() - z.avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      p.failure = makeError(errorKind::other, "deflate failed");
      return;
    }
    // Output space left over shows that the flush is complete. With none left more may be pending,
    // so the buffer doubles and deflate runs again with the same flush; out is an offset and
    // survives the reallocation.
    if (!p.last && z.avail_in == 0 && z.avail_out > 0) break;
    w.output.resize(w.output.size() * 2);
  }
  p.deflated.assign(w.output.data(), out);
}

}  // namespace tarvolin
