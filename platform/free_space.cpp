#include "platform/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace tarvolin::platform {

result<std::uint64_t> diskFree(const std::string& folder) {
  struct statvfs fs {};
  int rc = 0;
  do {
    rc = ::statvfs(folder.c_str(), &fs);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(systemError(errno, "free space of " + folder));
  const std::uint64_t blocks = fs.f_bavail;
  const std::uint64_t size = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  // A file system this large does not exist; saturate rather than wrap.
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * size;
}

}  // namespace tarvolin::platform
