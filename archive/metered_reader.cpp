/*
 * Moves bytes from a cancellable, counted source into a file descriptor. Each block read is
 * written out whole before the next is asked for, and the end of data, an error on either side or
 * an overrun ends the copy.
 */
#include "archive/metered_reader.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarvolin {

result<std::size_t> archiveReader::read(char* buf, std::size_t n) {
  if (auto done = ctx_.done()) return fail(std::move(*done));
  auto got = inner_(buf, n);
  if (got && progress_ != nullptr) progress_->add(*got);
  return got;
}

copied copyLimited(archiveReader& from, int to, std::uint64_t limit) {
  copied c;
  // One buffer per thread: extracting many small files must not pay for a
  // fresh one each time.
  thread_local std::vector<char> buf(256 * 1024);
  for (;;) {
    // One byte more than the limit still allows, so an overrun shows: with limit 10 and 10 bytes
    // read, room is 1, and an eleventh byte sets `over`. That byte is written too.
    const std::uint64_t room = limit - std::min(limit, c.bytes) + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room));
    auto got = from.read(buf.data(), want);
    if (!got) {
      c.readError = std::move(got.error());
      return c;
    }
    if (*got == 0) return c;
    c.bytes += *got;
    std::size_t done = 0;
    while (done < *got) {
      const ssize_t w = ::write(to, buf.data() + done, *got - done);
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes becomes EIO; retrying it could loop forever.
      if (w <= 0) {
        c.writeError = systemError(w < 0 ? errno : EIO, "write file");
        return c;
      }
      done += static_cast<std::size_t>(w);
    }
    if (c.bytes > limit) {
      c.over = true;
      return c;
    }
  }
}

}  // namespace tarvolin
