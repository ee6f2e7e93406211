/*
 * Turns descriptors into streams whose reads and writes can be stopped by a context or by shutdown
 * from another thread. fdStream tries the system call first and, when it would block, enters
 * waitFor, which polls the descriptor together with an eventfd. Reading and writing have separate
 * eventfds, and a signal only causes the shutdown flag and context to be checked again. pairStream
 * and borrowedStream pass calls on to other streams, and bufferedReader keeps bytes read ahead, so
 * its source should not be read directly in between.
 */
#include "net/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stop_token>

#include "net/descriptor.h"

namespace tarvolin {

namespace {

// Resets the caller's variable, so closing it again does nothing and cannot hit a descriptor
// number that has been reused.
void closeFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void signalWake(int fd) noexcept {
  if (fd < 0) return;
  uint64_t one = 1;
  // A full counter still wakes the poller, so a failed write needs no retry.
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// Reading an eventfd sets its counter back to zero, however many signals were added; without that
// poll would keep returning at once.
void drainWake(int fd) noexcept {
  uint64_t value;
  [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

status prepareFd(int fd) {
  // A negative descriptor stands for a missing side, as in the two halves of makePipe.
  if (fd < 0) return {};
  int fl = ::fcntl(fd, F_GETFL);
  // The existing flags are read first because F_SETFL replaces the whole set.
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return fail(systemError(errno, "fcntl"));
  int fdf = ::fcntl(fd, F_GETFD);
  if (fdf < 0 || ::fcntl(fd, F_SETFD, fdf | FD_CLOEXEC) < 0) return fail(systemError(errno, "fcntl"));
  return {};
}

bool isSocketFd(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

error closedPipeError(int errnum, const std::string& what) {
  error e = systemError(errnum, what);
  e.kind = errorKind::closedPipe;
  return e;
}

// The message_size code separates this from other protocol errors; isTooLong tests for kind and
// code together, also inside wrapped errors.
error tooLongError(const std::string& what) {
  error e = makeError(errorKind::protocol, what);
  e.code = std::make_error_code(std::errc::message_size);
  return e;
}

}  // namespace

bool isTooLong(const error& e) {
  return e.wraps([](const error& x) {
    return x.kind == errorKind::protocol && x.code == std::make_error_code(std::errc::message_size);
  });
}

// Relies on readSome giving at least one byte or an error. If input ends halfway, the result is
// endOfInput and the bytes already stored are not reported.
status readExactly(stream& s, const context& ctx, std::span<std::byte> buf) {
  while (!buf.empty()) {
    auto n = s.readSome(ctx, buf);
    if (!n) return fail(n.error());
    buf = buf.subspan(*n);
  }
  return {};
}

result<std::string> readAll(stream& s, const context& ctx, size_t limit) {
  std::string out;
  char chunk[16384];
  for (;;) {
    auto n = s.readSome(ctx, std::span(chunk));
    if (!n) {
      if (n.error().kind == errorKind::endOfInput) return out;
      return fail(n.error());
    }
    // Exactly limit bytes are accepted: with 1000, a total of 1000 passes and 1001 fails. The
    // bytes read so far are dropped with the error.
    if (out.size() + *n > limit)
      return fail(tooLongError("input longer than " + std::to_string(limit) + " bytes"));
    out.append(chunk, *n);
  }
}

// ---- fdStream

status fdStream::setUp(int readFd, int writeFd, int (&wake)[2]) {
  // setUp owns both descriptors from the moment it is called, so every failure closes them; a
  // shared one is closed only once.
  auto cleanup = [&] {
    closeFd(readFd);
    if (writeFd != readFd) closeFd(writeFd);
  };
  if (auto st = prepareFd(readFd); !st) {
    cleanup();
    return st;
  }
  if (writeFd != readFd) {
    if (auto st = prepareFd(writeFd); !st) {
      cleanup();
      return st;
    }
  }
  wake[0] = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Skipped when the first eventfd failed, so that errno still describes that failure.
  wake[1] = wake[0] < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake[1] < 0) {
    // The close calls below may change errno.
    int saved = errno;
    closeFd(wake[0]);
    cleanup();
    return fail(systemError(saved, "eventfd"));
  }
  return {};
}

result<std::unique_ptr<fdStream>> fdStream::make(int readFd, int writeFd) {
  int wake[2];
  if (auto st = setUp(readFd, writeFd, wake); !st) return fail(st.error());
  return std::unique_ptr<fdStream>(new fdStream(readFd, writeFd, wake[0], wake[1]));
}

fdStream::fdStream(int readFd, int writeFd, int readWake, int writeWake)
    : readFd_(readFd), writeFd_(writeFd), wake_{readWake, writeWake} {
  // Only a single descriptor used both ways counts as a socket here; this decides between send and
  // write and how the write side is closed.
  socket_ = readFd == writeFd && isSocketFd(readFd);
}

fdStream::~fdStream() { close(); }

void fdStream::close() noexcept {
  // Compared before anything is reset, so a shared descriptor is closed once. After closeWrite the
  // write side may already be -1, which closeFd ignores.
  if (writeFd_ != readFd_) closeFd(writeFd_);
  closeFd(readFd_);
  writeFd_ = -1;
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

void fdStream::shutdown() noexcept {
  // The flag is set before the wakers are signalled, so a thread that wakes up is sure to find it.
  shut_.store(true);
  if (socket_ && readFd_ >= 0) ::shutdown(readFd_, SHUT_RDWR);
  // A reader and a writer may be waiting at the same time. Each has its own eventfd, so neither
  // can drain the signal meant for the other.
  signalWake(wake_[0]);
  signalWake(wake_[1]);
}

status fdStream::closeWrite() {
  if (writeFd_ < 0) return {};
  if (socket_) {
    // ENOTCONN means the connection is already gone, so there is nothing left to close.
    if (::shutdown(writeFd_, SHUT_WR) < 0 && errno != ENOTCONN) return fail(systemError(errno, "shutdown"));
    return {};
  }
  if (writeFd_ == readFd_) {
    // One descriptor that is not a socket (a terminal, a character device):
    // nothing can half-close it, so the write side just stops being used.
    writeFd_ = -1;
    return {};
  }
  closeFd(writeFd_);
  return {};
}

status fdStream::waitFor(const context& ctx, int fd, short events, bool forWrite) {
  int wake = wake_[forWrite ? 1 : 0];
  struct waker {
    int fd;
    void operator()() noexcept { signalWake(fd); }
  };
  // Runs at once when the context is already stopped.
  std::stop_callback<waker> onStop(ctx.token(), waker{wake});
  for (;;) {
    // Repeated after every wake-up. A poll that timed out has no events set and comes back here
    // too, where the context reports its deadline.
    if (shut_.load()) return fail(makeError(errorKind::cancelled, "stream shut down"));
    if (auto e = ctx.done()) return fail(*e);
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, pollTimeout(ctx));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno, "poll"));
    }
    if (fds[1].revents != 0) {
      // A stale signal (an earlier context's or another shutdown) is drained; the
      // checks at the top decide whether this one is meant for us.
      if (!shut_.load() && !ctx.done()) drainWake(wake);
      continue;
    }
    // Errors and hang-ups count as ready as well; the caller's next system call then reports the
    // actual cause.
    if (fds[0].revents != 0) return {};
  }
}

// True only when poll finds nothing at all. Waiting data, end of input and errors all make it
// false.
bool fdStream::quiet() const noexcept {
  if (readFd_ < 0 || shut_.load()) return false;
  pollfd p{readFd_, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, 0);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Never waits. The result 0 covers nothing available, end of input and errors alike, so it cannot
// be used to detect the end.
size_t fdStream::readReady(std::span<std::byte> buf) noexcept {
  if (readFd_ < 0 || buf.empty() || shut_.load()) return 0;
  for (;;) {
    ssize_t n = ::read(readFd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

result<size_t> fdStream::doRead(const context& ctx, std::span<std::byte> buf) {
  // A read of zero bytes returns 0, which would be mistaken for the end of input below.
  if (buf.empty()) return size_t{0};
  if (readFd_ < 0) return fail(makeError(errorKind::other, "read: stream not readable"));
  for (;;) {
    if (shut_.load()) return fail(makeError(errorKind::cancelled, "stream shut down"));
    if (auto e = ctx.done()) return fail(*e);
    ssize_t n = ::read(readFd_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      // Our own shutdown of the socket also makes read return 0; the flag tells it apart from a
      // peer that has finished.
      if (shut_.load()) return fail(makeError(errorKind::cancelled, "stream shut down"));
      return fail(makeError(errorKind::endOfInput, "end of input"));
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = waitFor(ctx, readFd_, POLLIN, false); !st) return fail(st.error());
      continue;
    }
    if (errno == ECONNRESET) return fail(closedPipeError(errno, "read"));
    return fail(systemError(errno, "read"));
  }
}

// Sends everything or fails. After an error part of the data may already be out, and the count is
// not reported.
status fdStream::doWrite(const context& ctx, std::span<const std::byte> buf) {
  if (writeFd_ < 0 && !buf.empty()) return fail(closedPipeError(EPIPE, "write"));
  while (!buf.empty()) {
    if (shut_.load()) return fail(makeError(errorKind::cancelled, "stream shut down"));
    if (auto e = ctx.done()) return fail(*e);
    // MSG_NOSIGNAL makes a vanished peer show up as EPIPE instead of raising SIGPIPE; write has no
    // such flag.
    ssize_t n = socket_ ? ::send(writeFd_, buf.data(), buf.size(), MSG_NOSIGNAL)
                        : ::write(writeFd_, buf.data(), buf.size());
    if (n >= 0) {
      buf = buf.subspan(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto st = waitFor(ctx, writeFd_, POLLOUT, true); !st) return fail(st.error());
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) {
      // EPIPE may be the effect of our own shutdown, which is reported as cancelled and not as a
      // closed peer.
      if (shut_.load()) return fail(makeError(errorKind::cancelled, "stream shut down"));
      return fail(closedPipeError(errno, "write"));
    }
    return fail(systemError(errno, "write"));
  }
  return {};
}

result<pipePair> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) return fail(systemError(errno, "pipe"));
  // Holds the write end while the read end is set up, so a failure there does not leak it. make
  // closes whatever it was given when it fails.
  descriptor writeEnd(fds[1]);
  auto r = fdStream::make(fds[0], -1);
  if (!r) return fail(r.error());
  auto w = fdStream::make(-1, writeEnd.release());
  if (!w) return fail(w.error());
  return pipePair{std::move(*r), std::move(*w)};
}

// ---- pairStream

void pairStream::shutdown() noexcept {
  if (reader_) reader_->shutdown();
  if (writer_) writer_->shutdown();
}

void pairStream::close() noexcept {
  if (reader_) reader_->close();
  if (writer_) writer_->close();
}

result<size_t> pairStream::doRead(const context& ctx, std::span<std::byte> buf) {
  if (!reader_) return fail(makeError(errorKind::other, "read: stream not readable"));
  return reader_->readSome(ctx, buf);
}

status pairStream::doWrite(const context& ctx, std::span<const std::byte> buf) {
  // The same error as a closed fdStream gives, so callers need not know which kind of stream they
  // hold.
  if (!writer_) return fail(closedPipeError(EPIPE, "write"));
  return writer_->writeAll(ctx, buf);
}

// ---- borrowedStream

result<size_t> borrowedStream::doRead(const context& ctx, std::span<std::byte> buf) {
  // The flag belongs to this wrapper and is checked before the borrowed stream is touched.
  if (closed_) return fail(makeError(errorKind::other, "read: stream closed"));
  return s_->readSome(ctx, buf);
}

status borrowedStream::doWrite(const context& ctx, std::span<const std::byte> buf) {
  if (closed_) return fail(closedPipeError(EPIPE, "write"));
  return s_->writeAll(ctx, buf);
}

// ---- bufferedReader

bufferedReader::bufferedReader(stream& s, size_t bufferSize)
    : stream_(&s), buf_(bufferSize ? bufferSize : 1, '\0') {}

result<size_t> bufferedReader::fill(const context& ctx) {
  // An empty buffer starts again at the front. readLine and readSome call fill only when it is
  // empty, so they get the full capacity, which the constructor keeps at one byte or more.
  if (start_ == end_) start_ = end_ = 0;
  if (end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = stream_->readSome(ctx, std::span(buf_.data() + end_, buf_.size() - end_));
  if (!n) return fail(n.error());
  end_ += *n;
  return *n;
}

// Collects the line across as many fills as needed, so it may be longer than the buffer. If input
// ends before a line feed, the error is returned and the partial line is lost.
result<std::string> bufferedReader::readLine(const context& ctx, size_t maxLength) {
  std::string line;
  for (;;) {
    const char* begin = buf_.data() + start_;
    const void* nl = std::memchr(begin, '\n', end_ - start_);
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : end_ - start_;
    // Checked before appending, so line never grows past the limit. A carriage return counts:
    // "abc\r\n" needs a maxLength of 4.
    if (line.size() + take > maxLength) {
      return fail(tooLongError("line longer than " + std::to_string(maxLength) + " bytes"));
    }
    line.append(begin, take);
    start_ += take;
    if (nl) {
      // Steps over the line feed, which is not part of the result.
      ++start_;
      // Tested on the assembled line, so it also works when "\r" and "\n" arrived in different
      // fills.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto n = fill(ctx);
    if (!n) return fail(n.error());
  }
}

result<size_t> bufferedReader::readSome(const context& ctx, std::span<std::byte> buf) {
  if (buf.empty()) return size_t{0};
  if (start_ == end_) {
    // A request at least as large as the buffer skips the extra copy. This is allowed only while
    // the buffer is empty, or bytes would come out of order.
    if (buf.size() >= buf_.size()) return stream_->readSome(ctx, buf);
    auto n = fill(ctx);
    if (!n) return fail(n.error());
  }
  // Buffered bytes are handed out without another read, even if they are fewer than asked for: 3
  // left and 10 wanted gives 3.
  size_t take = std::min(buf.size(), end_ - start_);
  std::memcpy(buf.data(), buf_.data() + start_, take);
  start_ += take;
  return take;
}

status bufferedReader::readExactly(const context& ctx, std::span<std::byte> buf) {
  while (!buf.empty()) {
    auto n = readSome(ctx, buf);
    if (!n) return fail(n.error());
    buf = buf.subspan(*n);
  }
  return {};
}

}  // namespace tarvolin
