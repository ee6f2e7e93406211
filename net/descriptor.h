#pragma once
// The one owner of an open file descriptor, and the few calls that open,
// write and read files through it. Everything that opens a descriptor goes
// through here so that each one is close-on-exec and closed on every way out.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"

namespace tarvolin {

// Owns one descriptor (or none, -1) and closes it when it goes. Move-only.
// Not thread-safe: one owner per descriptor, and a descriptor another thread
// still waits on is woken by its stream's `shutdown`, never closed under it.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) noexcept : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
  descriptor& operator=(descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the caller owns it now.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and reports what close(2) says: a file written through this
  // descriptor can fail here (a full disk on a network file system). The
  // descriptor is gone either way. `what` names it in the error.
  status close(const std::string& what);

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC always added; EINTR is retried. The error names
// `path`: "open /x/y: No such file or directory". Any thread; blocks only as
// long as the file system does (no context: local files answer at once).
result<descriptor> openFile(const std::string& path, int flags, mode_t mode = 0);
// The same relative to the folder `folder` (a descriptor, or AT_FDCWD).
result<descriptor> openFileAt(int folder, const std::string& name, int flags, mode_t mode = 0);

// Writes every byte of `bytes` to a blocking descriptor (EINTR and short writes
// continued). Failure: the system error, naming `what`; part may be written.
status writeAllTo(int fd, std::string_view bytes, const std::string& what);
// Reads a blocking descriptor to its end, at most `limit` bytes; the rest is
// left unread (a capped read, not an error). Failure: the system error.
result<std::string> readUpTo(int fd, std::size_t limit, const std::string& what);
// The same, appending to `out` and reading straight into its storage, so a
// caller that reserved the room a file needs reads it with no copy. Without
// that room `out` grows as it fills, never to `limit` at once. Failure: the
// system error; what was read before it stays in `out`.
status readAppend(int fd, std::string& out, std::size_t limit, const std::string& what);

// The names of the items in the open folder `folder` ("." and ".." left out),
// in the folder's own order, read from its top through a descriptor of its
// own, so `folder` stays open and unmoved for the caller. Failure: the system
// error, naming `what`.
result<std::vector<std::string>> readFolderNames(int folder, const std::string& what);

}  // namespace tarvolin
