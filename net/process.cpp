#include "net/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stop_token>

extern char** environ;

namespace tarvolin {

void prepareProcess() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, nullptr);
  // A closed 0, 1 or 2 would be handed to the next socket or file, and a stray
  // print would then land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

result<std::string> findProgram(const std::string& name, const std::string& path) {
  if (name.empty()) return fail(systemError(ENOENT, "program name empty"));
  if (name.find('/') != std::string::npos) return name;
  size_t start = 0;
  bool denied = false;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fail(systemError(denied ? EACCES : ENOENT, "program " + name + " not found"));
}

namespace {

std::string searchPath(const processOptions& opts) {
  if (opts.env) {
    for (const auto& entry : *opts.env) {
      if (entry.starts_with("PATH=")) return entry.substr(5);
    }
    return "/usr/local/bin:/usr/bin:/bin";
  }
  const char* p = ::getenv("PATH");
  return p ? p : "/usr/local/bin:/usr/bin:/bin";
}

exitStatus decode(int wstatus) {
  exitStatus s;
  if (WIFEXITED(wstatus)) {
    s.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    s.signal = WTERMSIG(wstatus);
  }
  return s;
}

int pollTimeout(const context& ctx) {
  auto left = ctx.remaining();
  if (left == context::clock::duration::max()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

struct fileActions {
  posix_spawn_file_actions_t fa;
  fileActions() { posix_spawn_file_actions_init(&fa); }
  ~fileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct spawnAttr {
  posix_spawnattr_t attr;
  spawnAttr() { posix_spawnattr_init(&attr); }
  ~spawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

result<std::unique_ptr<process>> process::spawn(const processOptions& opts) {
  auto program = findProgram(opts.program, searchPath(opts));
  if (!program) return fail(program.error());

  std::vector<std::string> argStore;
  argStore.reserve(opts.args.size() + 1);
  argStore.push_back(opts.program);
  argStore.insert(argStore.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** envArg = environ;
  if (opts.env) {
    envStore = *opts.env;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  fileActions actions;
  spawnAttr attrs;
  // Parent ends (kept) and child ends (closed after the spawn), per stream.
  int parentEnd[3] = {-1, -1, -1};
  int childEnd[3] = {-1, -1, -1};
  auto closeAll = [&] {
    for (int i = 0; i < 3; ++i) {
      if (parentEnd[i] >= 0) ::close(parentEnd[i]);
      if (childEnd[i] >= 0) ::close(childEnd[i]);
      parentEnd[i] = childEnd[i] = -1;
    }
  };
  const stdioMode modes[3] = {opts.in, opts.out, opts.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == stdioMode::pipe) {
      int fds[2];
      // Blocking for the child's end: O_NONBLOCK belongs to the open file,
      // so only the parent's end is made non-blocking (by its fdStream).
      if (::pipe2(fds, O_CLOEXEC) < 0) {
        int saved = errno;
        closeAll();
        return fail(systemError(saved, "pipe"));
      }
      parentEnd[i] = i == 0 ? fds[1] : fds[0];
      childEnd[i] = i == 0 ? fds[0] : fds[1];
      posix_spawn_file_actions_adddup2(&actions.fa, childEnd[i], i);
    } else if (modes[i] == stdioMode::null) {
      posix_spawn_file_actions_addopen(&actions.fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Close-on-exec covers the engine's own descriptors; this also covers any a
  // library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  if (!opts.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, opts.directory.c_str());

  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                  SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setflags(&attrs.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attrs.attr, 0);
  posix_spawnattr_setsigmask(&attrs.attr, &none);
  posix_spawnattr_setsigdefault(&attrs.attr, &defaults);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions.fa, &attrs.attr, argv.data(), envArg);
  for (int i = 0; i < 3; ++i) {
    if (childEnd[i] >= 0) ::close(childEnd[i]);
    childEnd[i] = -1;
  }
  if (rc != 0) {
    closeAll();
    return fail(systemError(rc, "start " + opts.program));
  }

  std::unique_ptr<process> p(new process());
  p->pid_ = pid;
  p->limits_ = opts.limits;
  p->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  std::unique_ptr<fdStream>* targets[3] = {&p->in, &p->out, &p->err};
  for (int i = 0; i < 3; ++i) {
    if (parentEnd[i] < 0) continue;
    int fd = parentEnd[i];
    parentEnd[i] = -1;
    auto s = i == 0 ? fdStream::make(-1, fd) : fdStream::make(fd, -1);
    if (!s) {
      closeAll();
      return fail(s.error());  // the destructor of `p` kills and reaps the child
    }
    *targets[i] = std::move(*s);
  }
  return p;
}

process::~process() {
  in.reset();
  out.reset();
  err.reset();
  if (!reaped()) {
    signalGroup(SIGKILL);
    (void)reap();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool process::reaped() const {
  std::lock_guard lock(mu_);
  return reaped_;
}

void process::signalGroup(int sig) {
  std::lock_guard lock(mu_);
  // While the child is unreaped its pid cannot name another process group.
  if (reaped_ || pid_ <= 0) return;
  ::kill(-pid_, sig);
}

result<exitStatus> process::reap() {
  {
    std::lock_guard lock(mu_);
    if (reaped_) return status_;
  }
  int wstatus = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &wstatus, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    int saved = errno;
    std::lock_guard lock(mu_);
    reaped_ = true;
    return fail(systemError(saved, "wait for child"));
  }
  std::lock_guard lock(mu_);
  reaped_ = true;
  status_ = decode(wstatus);
  return status_;
}

// True when the child has ended (it may still need reaping) within `limit`.
bool process::waitExit(std::chrono::milliseconds limit) {
  if (pidfd_ >= 0) {
    pollfd pfd{pidfd_, POLLIN, 0};
    for (;;) {
      int n = ::poll(&pfd, 1, static_cast<int>(limit.count()));
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }
  // Without pidfds: look without reaping, in short steps.
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    ::usleep(5000);
  }
}

void process::stopGroup() {
  signalGroup(SIGTERM);
  waitExit(limits_.termGrace);
  // The leader is still unreaped here, so the group id is still ours; this
  // also ends members that outlived the leader or ignored SIGTERM.
  signalGroup(SIGKILL);
}

result<exitStatus> process::terminate() {
  if (reaped()) return status_;
  stopGroup();
  return reap();
}

result<exitStatus> process::wait(const context& ctx) {
  if (reaped()) return status_;
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(systemError(errno, "eventfd"));
  struct waker {
    int fd;
    void operator()() noexcept {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
  };
  std::optional<error> stopped;
  {
    std::stop_callback<waker> onStop(ctx.token(), waker{wake});
    for (;;) {
      if (auto e = ctx.done()) {
        stopped = *e;
        break;
      }
      if (pidfd_ < 0) {
        if (waitExit(std::chrono::milliseconds(10))) break;
        continue;
      }
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {wake, POLLIN, 0}};
      int n = ::poll(fds, 2, pollTimeout(ctx));
      if (n < 0 && errno != EINTR) {
        int saved = errno;
        ::close(wake);
        return fail(systemError(saved, "poll"));
      }
      if (n > 0 && fds[0].revents != 0) break;
    }
  }
  ::close(wake);
  if (stopped) {
    stopGroup();
    (void)reap();
    return fail(*stopped);
  }
  return reap();
}

}  // namespace tarvolin
