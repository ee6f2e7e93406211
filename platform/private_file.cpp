#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvolin::platform {

namespace {
status writeAll(int fd, std::string_view content, const std::string& what) {
  FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    int e = errno;
    ::close(fd);
    return fail(systemError(e, what));
  }
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  int e = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) return fail(systemError(e, what));
  return {};
}
}  // namespace

status writeNewPrivateFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(systemError(errno, "open " + path));
  // The umask can only take bits away; set exactly these.
  ::fchmod(fd, 0600);
  auto r = writeAll(fd, content, "write " + path);
  if (!r) ::unlink(path.c_str());
  return r;
}

result<int> openPrivateAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(systemError(errno, "open " + path));
  return fd;
}

status appendPrivate(const std::string& path, std::string_view text) {
  auto fd = openPrivateAppend(path);
  if (!fd) return fail(fd.error());
  return writeAll(*fd, text, "write " + path);
}

void closeFile(int fd) { ::close(fd); }

}  // namespace tarvolin::platform
