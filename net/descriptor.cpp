#include "net/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvolin {

void descriptor::reset(int fd) noexcept {
  // Linux closes the descriptor even when close(2) reports EINTR; retrying
  // could close one another thread has just opened.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

status descriptor::close(const std::string& what) {
  int fd = release();
  if (fd < 0) return {};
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
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

result<std::string> readUpTo(int fd, std::size_t limit, const std::string& what) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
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

}  // namespace tarvolin
