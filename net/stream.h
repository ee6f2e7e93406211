#pragma once
// Byte streams with cancellation and deadlines. Every blocking call takes a
// `context`; a stream waits in poll() on its descriptor and on an eventfd that
// the context's stop callback (or `shutdown`) signals, so a blocked call returns
// promptly with the context's cancelled or timeout error.
//
// Threads: one reader and one writer may use a stream at the same time (from two
// threads); `shutdown` may be called from any thread at any time. `close` and the
// destructor must not race with a call in progress: wake it with `shutdown` first.

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/context.h"
#include "net/error.h"

namespace tarvolin {

class stream {
 public:
  virtual ~stream() = default;

  // Reads at least one and at most `buf.size()` bytes. End of input is the error
  // errorKind::endOfInput, never a count of 0 (an empty `buf` gives 0 at once).
  // A stop or deadline of `ctx` gives errorKind::cancelled or timeout; a stream
  // that was shut down gives errorKind::cancelled.
  result<size_t> readSome(const context& ctx, std::span<std::byte> buf) { return doRead(ctx, buf); }
  result<size_t> readSome(const context& ctx, std::span<char> buf) {
    return doRead(ctx, std::as_writable_bytes(buf));
  }

  // Writes every byte or fails. A reader that went away gives errorKind::closedPipe
  // (its `code` holds EPIPE or ECONNRESET). Stop/deadline as for readSome; bytes
  // may have been written in part when it fails.
  status writeAll(const context& ctx, std::span<const std::byte> buf) { return doWrite(ctx, buf); }
  status writeAll(const context& ctx, std::string_view text) {
    return doWrite(ctx, std::as_bytes(std::span(text)));
  }

  // Ends the write side so the peer reads end of input; reading stays possible
  // where the stream allows it (sockets, pipe pairs). Idempotent.
  virtual status closeWrite() = 0;

  // Wakes and fails every call blocked on this stream, now and later, from any
  // thread. Sockets are also shut down so the peer sees the end. Never closes a
  // descriptor, so it cannot race with a call in progress.
  virtual void shutdown() noexcept = 0;

  // Releases the stream's resources. Not thread-safe against calls in progress.
  virtual void close() noexcept = 0;

  // Takes bytes that have already arrived, without waiting: 0 when none are
  // ready, at end of input, or when the stream cannot tell (the default).
  // Lets a layer above pick up what the peer sent while it only wrote.
  virtual size_t readReady(std::span<std::byte> buf) noexcept {
    (void)buf;
    return 0;
  }

 protected:
  virtual result<size_t> doRead(const context& ctx, std::span<std::byte> buf) = 0;
  virtual status doWrite(const context& ctx, std::span<const std::byte> buf) = 0;
};

// Reads exactly `buf.size()` bytes; end of input before that is errorKind::endOfInput.
status readExactly(stream& s, const context& ctx, std::span<std::byte> buf);
inline status readExactly(stream& s, const context& ctx, std::span<char> buf) {
  return readExactly(s, ctx, std::as_writable_bytes(buf));
}

// Reads until end of input, at most `limit` bytes; more than `limit` is an error
// (isTooLong). End of input is success here.
result<std::string> readAll(stream& s, const context& ctx, size_t limit);

// A stream over non-blocking descriptors: one descriptor for both directions
// (sockets) or a read end and a write end (pipes; either may be -1). Takes
// ownership of the descriptors and makes them non-blocking and close-on-exec.
class fdStream : public stream {
 public:
  // Fails only when the wake-up eventfd cannot be made (the descriptors are then closed).
  static result<std::unique_ptr<fdStream>> make(int readFd, int writeFd);
  ~fdStream() override;
  fdStream(const fdStream&) = delete;
  fdStream& operator=(const fdStream&) = delete;

  // For sockets shutdown(SHUT_WR); for a pipe the write end is closed.
  status closeWrite() override;
  void shutdown() noexcept override;
  void close() noexcept override;
  size_t readReady(std::span<std::byte> buf) noexcept override;
  // True when nothing has arrived to read and the writer has not gone, as far
  // as a look without waiting shows; false after a shutdown or on any doubt.
  bool quiet() const noexcept;

  int readFd() const { return readFd_; }
  int writeFd() const { return writeFd_; }
  bool isSocket() const { return socket_; }
  bool wasShutDown() const { return shut_.load(); }

  // Waits until `fd` is ready for `events` (POLLIN/POLLOUT) or the context or
  // shutdown ends the wait. `forWrite` picks the waker of the writing side so a
  // reader and a writer may wait at the same time.
  status waitFor(const context& ctx, int fd, short events, bool forWrite);

 protected:
  fdStream(int readFd, int writeFd, int readWake, int writeWake);
  // Makes the descriptors non-blocking and close-on-exec and creates the two
  // wakers; on failure every descriptor given is closed.
  static status setUp(int readFd, int writeFd, int (&wake)[2]);
  result<size_t> doRead(const context& ctx, std::span<std::byte> buf) override;
  status doWrite(const context& ctx, std::span<const std::byte> buf) override;

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  int wake_[2] = {-1, -1};  // eventfds: [0] for the reading side, [1] for the writing side
  bool socket_ = false;
  std::atomic<bool> shut_{false};
};

// A pipe as two streams: `reader` reads what `writer` writes. Both ends are
// close-on-exec and non-blocking.
struct pipePair {
  std::unique_ptr<fdStream> reader;
  std::unique_ptr<fdStream> writer;
};
result<pipePair> makePipe();

// One stream made of two: reads come from `reader`, writes go to `writer`
// (a child's standard output and input, for instance). Owns both.
class pairStream : public stream {
 public:
  pairStream(std::unique_ptr<stream> reader, std::unique_ptr<stream> writer)
      : reader_(std::move(reader)), writer_(std::move(writer)) {}
  status closeWrite() override { return writer_ ? writer_->closeWrite() : status{}; }
  void shutdown() noexcept override;
  void close() noexcept override;
  size_t readReady(std::span<std::byte> buf) noexcept override {
    return reader_ ? reader_->readReady(buf) : 0;
  }
  stream* reader() const { return reader_.get(); }
  stream* writer() const { return writer_.get(); }

 protected:
  result<size_t> doRead(const context& ctx, std::span<std::byte> buf) override;
  status doWrite(const context& ctx, std::span<const std::byte> buf) override;

 private:
  std::unique_ptr<stream> reader_;
  std::unique_ptr<stream> writer_;
};

// A stream that forwards to one it does not own, for layering (TLS) over a
// connection whose owner keeps it: reads, writes, closeWrite and shutdown go
// through; `close` only detaches, the owner closes the stream itself. The
// borrowed stream must outlive this one.
class borrowedStream : public stream {
 public:
  explicit borrowedStream(stream& s) : s_(&s) {}
  status closeWrite() override { return closed_ ? status{} : s_->closeWrite(); }
  void shutdown() noexcept override { s_->shutdown(); }
  void close() noexcept override { closed_ = true; }
  size_t readReady(std::span<std::byte> buf) noexcept override { return closed_ ? 0 : s_->readReady(buf); }

 protected:
  result<size_t> doRead(const context& ctx, std::span<std::byte> buf) override;
  status doWrite(const context& ctx, std::span<const std::byte> buf) override;

 private:
  stream* s_;
  bool closed_ = false;
};

// True when `e` (or a cause) is the too-long error of readLine or readAll.
bool isTooLong(const error& e);

// A read buffer over a stream for line protocols (FTP replies, the askpass
// channel). Does not own the stream; the stream must outlive the reader.
class bufferedReader {
 public:
  explicit bufferedReader(stream& s, size_t bufferSize = 8192);

  // One line ending in "\n"; gives it without the "\n" and without a "\r" just
  // before it. `maxLength` bounds the bytes before the "\n" (a "\r" included):
  // a longer line fails with an error that isTooLong recognises, and the stream
  // is then out of step. End of input before the "\n" is errorKind::endOfInput,
  // even when part of a line arrived.
  result<std::string> readLine(const context& ctx, size_t maxLength);

  // Buffered bytes first, then at most one read of the stream.
  result<size_t> readSome(const context& ctx, std::span<std::byte> buf);
  status readExactly(const context& ctx, std::span<std::byte> buf);

  // Bytes read from the stream but not yet taken.
  size_t buffered() const { return end_ - start_; }
  stream& underlying() const { return *stream_; }

 private:
  result<size_t> fill(const context& ctx);
  stream* stream_;
  std::string buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace tarvolin
