#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarvolin::platform {

bool stderrPresent() { return ::fcntl(2, F_GETFD) != -1; }

bool redirectStderr(int fd) {
  std::fflush(stderr);
  if (fd == 2) return true;
  if (::dup2(fd, 2) < 0) return false;
  // Unbuffered like a console's standard error, so each line lands at once.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return true;
}

}  // namespace tarvolin::platform
