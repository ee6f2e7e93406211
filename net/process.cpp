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

#include "net/split.h"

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

bool executableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

constexpr const char* usualPath = "/usr/local/bin:/usr/bin:/bin";

// A regular file that exists but may not be run: worth EACCES instead of ENOENT.
bool deniedFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string searchPath() {
  const char* p = ::getenv("PATH");
  return p ? p : usualPath;
}

result<std::string> findProgram(const std::string& name, const std::string& path, const programTest& test) {
  if (name.empty()) return fail(systemError(ENOENT, "program name empty"));
  if (name.find('/') != std::string::npos) return name;
  bool denied = false;
  for (std::string_view entry : splitText(path, ':')) {
    if (entry.empty() || entry.front() != '/') continue;
    while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
    std::string candidate = (entry == "/" ? "" : std::string(entry)) + "/" + name;
    if (test ? test(candidate) : executableFile(candidate)) return candidate;
    if (!test && deniedFile(candidate)) denied = true;
  }
  return fail(systemError(denied ? EACCES : ENOENT, "program " + name + " not found"));
}

namespace {

std::string childSearchPath(const processOptions& opts) {
  if (!opts.env) return searchPath();
  for (const auto& entry : *opts.env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return usualPath;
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

struct fileActions {
  posix_spawn_file_actions_t fa;
  fileActions() { posix_spawn_file_actions_init(&fa); }
  ~fileActions() { posix_spawn_file_actions_destroy(&fa); }
  fileActions(const fileActions&) = delete;
  fileActions& operator=(const fileActions&) = delete;
};
struct spawnAttr {
  posix_spawnattr_t attr;
  spawnAttr() { posix_spawnattr_init(&attr); }
  ~spawnAttr() { posix_spawnattr_destroy(&attr); }
  spawnAttr(const spawnAttr&) = delete;
  spawnAttr& operator=(const spawnAttr&) = delete;
};

// The argument and environment vectors posix_spawn reads, with the strings
// they point into.
struct commandLine {
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::vector<std::string> env;
  std::vector<char*> envp;
  char** envArg = environ;
};

void buildCommandLine(const processOptions& opts, commandLine& line) {
  line.args.reserve(opts.args.size() + 1);
  line.args.push_back(opts.program);
  line.args.insert(line.args.end(), opts.args.begin(), opts.args.end());
  for (auto& a : line.args) line.argv.push_back(a.data());
  line.argv.push_back(nullptr);
  if (opts.env) {
    line.env = *opts.env;
    for (auto& e : line.env) line.envp.push_back(e.data());
    line.envp.push_back(nullptr);
    line.envArg = line.envp.data();
  }
}

// Per standard stream: the end the engine keeps and the end the child gets
// (closed in the engine once the child has it).
struct childStreams {
  descriptor parentEnd[3];
  descriptor childEnd[3];
};

// Makes the pipes asked for and tells posix_spawn where each standard stream goes.
status connectStreams(const processOptions& opts, childStreams& streams, fileActions& actions) {
  const stdioMode modes[3] = {opts.in, opts.out, opts.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == stdioMode::pipe) {
      int fds[2];
      // Blocking for the child's end: O_NONBLOCK belongs to the open file,
      // so only the parent's end is made non-blocking (by its fdStream).
      if (::pipe2(fds, O_CLOEXEC) < 0) return fail(systemError(errno, "pipe"));
      streams.parentEnd[i].reset(i == 0 ? fds[1] : fds[0]);
      streams.childEnd[i].reset(i == 0 ? fds[0] : fds[1]);
      posix_spawn_file_actions_adddup2(&actions.fa, streams.childEnd[i].get(), i);
    } else if (modes[i] == stdioMode::null) {
      posix_spawn_file_actions_addopen(&actions.fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Close-on-exec covers the engine's own descriptors; this also covers any a
  // library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  if (!opts.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, opts.directory.c_str());
  return {};
}

// Default signal dispositions and an empty mask: the engine ignores SIGPIPE,
// and an ignored signal would stay ignored in the child.
void setSignalsAndGroup(const processOptions& opts, spawnAttr& attrs) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                  SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attrs.attr, 0);
  }
  posix_spawnattr_setflags(&attrs.attr, flags);
  posix_spawnattr_setsigmask(&attrs.attr, &none);
  posix_spawnattr_setsigdefault(&attrs.attr, &defaults);
}

// The engine's pipe ends as the process's streams.
status adoptStreams(childStreams& streams, process& p) {
  std::unique_ptr<fdStream>* targets[3] = {&p.in, &p.out, &p.err};
  for (int i = 0; i < 3; ++i) {
    if (!streams.parentEnd[i]) continue;
    int fd = streams.parentEnd[i].release();
    auto s = i == 0 ? fdStream::make(-1, fd) : fdStream::make(fd, -1);
    if (!s) return fail(s.error());
    *targets[i] = std::move(*s);
  }
  return {};
}

}  // namespace

result<std::unique_ptr<process>> process::spawn(const processOptions& opts) {
  auto program = findProgram(opts.program, childSearchPath(opts));
  if (!program) return fail(program.error());
  commandLine line;
  buildCommandLine(opts, line);
  fileActions actions;
  childStreams streams;
  if (auto st = connectStreams(opts, streams, actions); !st) return fail(st.error());
  spawnAttr attrs;
  setSignalsAndGroup(opts, attrs);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions.fa, &attrs.attr, line.argv.data(), line.envArg);
  for (auto& end : streams.childEnd) end.reset();
  if (rc != 0) return fail(systemError(rc, "start " + opts.program));

  std::unique_ptr<process> p(new process());
  p->pid_ = pid;
  p->limits_ = opts.limits;
  p->ownGroup_ = opts.ownGroup;
  p->pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // On failure the destructor of `p` kills and reaps the child.
  if (auto st = adoptStreams(streams, *p); !st) return fail(st.error());
  return p;
}

process::~process() {
  in.reset();
  out.reset();
  err.reset();
  if (!released_ && !reaped()) {
    signalGroup(SIGKILL);
    (void)reap();
  }
}

bool process::reaped() const {
  std::lock_guard lock(mu_);
  return reaped_;
}

void process::signalGroup(int sig) {
  std::lock_guard lock(mu_);
  // While the child is unreaped its pid cannot name another process group.
  if (reaped_ || pid_ <= 0) return;
  ::kill(ownGroup_ ? -pid_ : pid_, sig);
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
  if (pidfd_) {
    pollfd pfd{pidfd_.get(), POLLIN, 0};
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

result<std::optional<error>> process::waitEnded(const context& ctx) {
  descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(systemError(errno, "eventfd"));
  struct waker {
    int fd;
    void operator()() noexcept {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
  };
  std::stop_callback<waker> onStop(ctx.token(), waker{wake.get()});
  for (;;) {
    if (auto e = ctx.done()) return std::optional<error>(*e);
    if (!pidfd_) {
      if (waitExit(std::chrono::milliseconds(10))) return std::optional<error>();
      continue;
    }
    pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, pollTimeout(ctx));
    if (n < 0 && errno != EINTR) return fail(systemError(errno, "poll"));
    if (n > 0 && fds[0].revents != 0) return std::optional<error>();
  }
}

result<exitStatus> process::wait(const context& ctx) {
  if (reaped()) return status_;
  auto stopped = waitEnded(ctx);
  if (!stopped) return fail(stopped.error());
  if (*stopped) {
    stopGroup();
    (void)reap();
    return fail(**stopped);
  }
  return reap();
}

result<exitStatus> process::waitLeavingRunning(const context& ctx) {
  if (reaped()) return status_;
  auto stopped = waitEnded(ctx);
  if (!stopped) return fail(stopped.error());
  if (*stopped) return fail(**stopped);
  return reap();
}

}  // namespace tarvolin
