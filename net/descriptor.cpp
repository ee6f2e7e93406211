/*
 * Wraps the POSIX calls for opening, reading, writing and closing behind results that carry the
 * system error and the name of what was being handled. Files are opened into an owning descriptor,
 * while the read and write functions borrow a plain number and leave closing to its owner. The
 * transfer loops carry on after short counts and interrupted calls, so a caller sees either the
 * finished work or one error.
 */
#include "net/descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvolin {

// Resetting to the number already held leaves it open, so the object never keeps a number it has
// just closed.
void descriptor::reset(int fd) noexcept {
  // Linux closes the descriptor even when close(2) reports EINTR; retrying
  // could close one another thread has just opened.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

status descriptor::close(const std::string& what) {
  // Ownership is given up first, so a failed close leaves the object empty and its destructor
  // cannot close the same number again.
  int fd = release();
  if (fd < 0) return {};
  // EINTR counts as success because the descriptor is already gone by then.
  if (::close(fd) != 0 && errno != EINTR) return fail(systemError(errno, "close " + what));
  return {};
}

result<descriptor> openFileAt(int folder, const std::string& name, int flags, mode_t mode) {
  for (;;) {
    int fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return descriptor(fd);
    if (errno != EINTR) return fail(systemError(errno, "open " + name));
  }
}

result<descriptor> openFile(const std::string& path, int flags, mode_t mode) {
  return openFileAt(AT_FDCWD, path, flags, mode);
}

status writeAllTo(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno, "write " + what));
    }
    // A short write moves the view on: if 4 of 10 bytes went out, the next round offers the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

result<std::string> readUpTo(int fd, std::size_t limit, const std::string& what) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // Capping the request at what is left of the limit keeps later bytes in the descriptor for the
    // next reader.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError(errno, "read " + what));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

status readAppend(int fd, std::string& out, std::size_t limit, const std::string& what) {
  constexpr std::size_t growth = 65536;
  std::size_t left = limit;
  while (left > 0) {
    const std::size_t spare = out.capacity() - out.size();
    // Spare capacity is used when it holds 4096 bytes or all that is left; otherwise the string
    // grows by its own size, at least 64 KiB. With 5 bytes held, capacity 15 and 100000 left, the
    // spare 10 is too little, so 65536 is asked for.
    const std::size_t room = spare >= std::min(left, std::size_t{4096})
                                 ? std::min(left, spare)
                                 : std::min(left, std::max(out.size(), growth));
    ssize_t n = 0;
    int err = 0;
    // The place to read to is the size before: libstdc++ 12 hands the
    // operation the capacity it grew to, which may be more than was asked.
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + room, [&](char* p, std::size_t) {
      do n = ::read(fd, p + at, room);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        // Returning the old size drops the unwritten room and keeps the earlier bytes.
        err = errno;
        return at;
      }
      return at + static_cast<std::size_t>(n);
    });
    if (err != 0) return fail(systemError(err, "read " + what));
    if (n == 0) break;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

result<std::vector<std::string>> readFolderNames(int folder, const std::string& what) {
  // closedir closes the descriptor under the stream, so the stream gets a duplicate and the
  // caller's stays open.
  descriptor own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!own) return fail(systemError(errno, "read " + what));
  DIR* dir = ::fdopendir(own.get());
  if (dir == nullptr) return fail(systemError(errno, "read " + what));
  (void)own.release();  // the folder stream owns it now
  // A duplicate shares the offset of `folder`: start from the top whatever read it before.
  ::rewinddir(dir);
  std::vector<std::string> names;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (d == nullptr) {
      err = errno;
      break;
    }
    std::string_view name(d->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (err != 0) return fail(systemError(err, "read " + what));
  return names;
}

}  // namespace tarvolin
