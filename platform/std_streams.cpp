#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarvolin::platform {

bool stderrPresent() { return ::fcntl(2, F_GETFD) != -1; }

void fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number is `fd` itself, since every lower one is open.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

bool redirectStderr(int fd) {
  std::fflush(stderr);
  if (fd == 2) return true;
  if (::dup2(fd, 2) < 0) return false;
  // Unbuffered like a console's standard error, so each line lands at once.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return true;
}

}  // namespace tarvolin::platform
