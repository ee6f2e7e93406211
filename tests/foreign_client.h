#pragma once
// Another local account for the tests: a connection from it, for what a server
// tells apart by the owner of its peer, and work done as it (files planted in a
// folder others may write to). Header-only and needing nothing above net/,
// so the unit tests of every folder, net/'s included, can use it.

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/descriptor.h"

namespace tarvolin::testing {

// The account "nobody", when this system has one.
struct foreignAccount {
  uid_t uid = 0;
  gid_t gid = 0;
};
inline std::optional<foreignAccount> nobodyAccount() {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return foreignAccount{nobody->pw_uid, nobody->pw_gid};
}

// Makes the calling process `who` for good. Async-signal-safe, for a child
// forked from a parent with threads. Needs root.
inline bool becomeForeign(const foreignAccount& who) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(who.gid) == 0 && ::setuid(who.uid) == 0;
}

// Runs `work` in a child process that became `who`, and gives the value
// `work` returned as the child's exit status (0 to 125); 126 when the child
// could not become `who`, -1 when there was no child. `work` may only make
// async-signal-safe calls (open, write, close, ...): the parent has threads.
template <class F>
int runAsForeign(const foreignAccount& who, F&& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!becomeForeign(who)) ::_exit(126);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes `bytes` at `offset` of `path` as `who`, with open(2) `flags` (O_WRONLY
// added) and `mode` for a file it creates. True when every byte was written.
inline bool writeAsForeign(const foreignAccount& who, const char* path, std::string_view bytes,
                           off_t offset = 0, int flags = O_CREAT | O_EXCL, mode_t mode = 0644) {
  return runAsForeign(who, [&] {
           // raw-descriptor: the descriptor owner allocates, which a forked child of threads must not
           const int fd = ::open(path, flags | O_WRONLY | O_CLOEXEC, mode);
           if (fd < 0) return 1;
           std::size_t done = 0;
           while (done < bytes.size()) {
             const ssize_t n =
                 ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
             if (n <= 0) return 2;
             done += static_cast<std::size_t>(n);
           }
           return ::close(fd) == 0 ? 0 : 3;  // raw-descriptor: as the open above
         }) == 0;
}

// A child process of the account "nobody" that connects to 127.0.0.1:port and
// reads until the connection ends. Its exit status (`finish`): 0 when the
// connection ended without a byte, 1 when bytes came, 3 and up when it could
// not try. Needs root; `started` is false when there is no such account or no
// child. A child still running at destruction is killed.
class foreignClient {
 public:
  explicit foreignClient(std::uint16_t port) {
    const auto nobody = nobodyAccount();
    if (!nobody) return;
    uid_ = nobody->uid;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    descriptor readEnd(ready[0]), writeEnd(ready[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Async-signal-safe calls only: the parent has threads.
      if (!becomeForeign(*nobody)) ::_exit(3);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(4);
      (void)!::write(writeEnd.get(), "c", 1);
      // Bounded so a test that fails before ending the connection still ends.
      constexpr int readLimitMs = 30000;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, readLimitMs) <= 0) ::_exit(5);
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      ::_exit(n > 0 ? 1 : 0);
    }
    writeEnd.reset();
    if (pid_ > 0) ready_ = std::move(readEnd);
  }
  ~foreignClient() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  foreignClient(const foreignClient&) = delete;
  foreignClient& operator=(const foreignClient&) = delete;

  bool started() const { return pid_ > 0; }
  // The account the child runs as.
  uid_t uid() const { return uid_; }
  // Waits until the child's connection is made (it has joined the backlog).
  bool connected() {
    char c;
    return ready_ && ::read(ready_.get(), &c, 1) == 1;
  }
  // Waits for the child to end; its exit status, -1 when it did not exit.
  int finish() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  uid_t uid_ = 0;
  descriptor ready_;
  bool reaped_ = false;
};

}  // namespace tarvolin::testing
