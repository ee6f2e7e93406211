#pragma once
// Places where this computer refuses a write, for tests of what a local fault
// becomes: a tmpfs of its own size (a full disk) and a file-size limit on the
// test process (a file too large for its file system). Both need root for the
// mount; each undoes itself when it goes out of scope.
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvolin::testing {

// A tmpfs mounted for one test: a file system other than the one /tmp is on,
// holding at most `size` (a mount option such as "64m" or "256k").
struct tmpfsMount {
  std::string path;
  explicit tmpfsMount(std::string at, const std::string& size = "64m") : path(std::move(at)) {
    std::filesystem::create_directories(path);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tarvolin-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0)
      throw std::runtime_error("mount tmpfs at " + path + ": " + std::strerror(errno));
  }
  ~tmpfsMount() { ::umount2(path.c_str(), MNT_DETACH); }
  tmpfsMount(const tmpfsMount&) = delete;
  tmpfsMount& operator=(const tmpfsMount&) = delete;
};

// While it lives, a write of this process past `bytes` into any file fails
// with EFBIG instead of raising SIGXFSZ. Children started meanwhile inherit
// the limit, so a test starts its peers first.
struct fileSizeLimit {
  explicit fileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction);
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~fileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);
  }
  fileSizeLimit(const fileSizeLimit&) = delete;
  fileSizeLimit& operator=(const fileSizeLimit&) = delete;
  rlimit saved{};
  struct sigaction oldAction {};
};

}  // namespace tarvolin::testing
