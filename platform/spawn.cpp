/*
 * Finds a program in a list of folders, starts it directly and polls until it ends. The steps are
 * separate calls that share no state: findProgram gives an absolute path, startProgram turns such
 * a path into a process id, and waitProgram takes that id. The caller therefore owns the id, and
 * an ended child stays a zombie until a wait has collected it.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

extern char** environ;

namespace tarvolin::platform {

bool executableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::string searchPath() {
  const char* v = std::getenv("PATH");
  return v == nullptr ? std::string() : std::string(v);
}

std::string findProgram(const std::string& name, const std::string& searchPath,
                        const std::function<bool(const std::string&)>& executable) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::size_t start = 0;
  // The bound includes the size so that the last folder, which no colon follows, is handled like
  // the others. For "/a:/b" start goes 0, 3, 6, and 6 is past the size of 5, which ends the loop.
  while (start <= searchPath.size()) {
    std::size_t colon = searchPath.find(':', start);
    if (colon == std::string::npos) colon = searchPath.size();
    std::string folder = searchPath.substr(start, colon - start);
    start = colon + 1;
    if (folder.empty() || folder[0] != '/') continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string candidate = folder == "/" ? "/" + name : folder + "/" + name;
    if (executable ? executable(candidate) : executableFile(candidate)) return candidate;
  }
  return {};
}

result<pid_t> startProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so `all` must be complete before this loop and
  // unchanged until posix_spawn returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A browser outlives the engine; none of the engine's sockets may go with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The engine ignores SIGPIPE; an ignored signal would stay ignored in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc and not errno goes into the error.
  if (rc != 0) return fail(systemError(rc, "start " + program));
  return pid;
}

std::optional<int> waitProgram(pid_t pid, std::stop_token stop, std::chrono::steady_clock::duration budget) {
  using clock = std::chrono::steady_clock;
  auto now = clock::now();
  // Adding the default budget, the largest duration, to the current time would overflow, so such a
  // budget becomes the latest time point instead.
  auto until = budget >= clock::time_point::max() - now ? clock::time_point::max() : now + budget;
  // Polling keeps the wait stoppable without a descriptor of its own; the
  // processes waited for here live for seconds to hours.
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    int st = 0;
    // The child is asked before stop and budget are looked at, so one that has already ended is
    // reaped and reported even with a budget of zero.
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
      continue;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (stop.stop_requested() || clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(pause);
    // The pause runs 5, 10, 20, 40, 80, 160 ms and then stays at 160, which bounds how late an end
    // or a stop is noticed.
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}

}  // namespace tarvolin::platform
