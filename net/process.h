#pragma once
// Child processes started with posix_spawn (no shell), each in a process group
// of its own so that killing it also kills what it started. The one spawner of
// the program: the engine's helpers (ssh, ssh-keyscan) and the desktop's
// programs (browser, xdg-open, zenity) all start here.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/context.h"
#include "net/descriptor.h"
#include "net/error.h"
#include "net/stream.h"

namespace tarvolin {

// Makes the process fit for the engine's I/O: ignores SIGPIPE (writes report
// errorKind::closedPipe instead), restores the default SIGCHLD so children can be
// waited for, and opens /dev/null on descriptors 0 to 2 when they are closed.
// Call once at start, before threads are made.
void prepareProcess();

// What a child's standard stream is connected to.
enum class stdioMode {
  pipe,     // a pipe whose other end is a stream of the `process`
  null,     // /dev/null
  inherit,  // the engine's own descriptor
};

struct processLimits {
  // How long a child has between SIGTERM and SIGKILL when it is stopped.
  std::chrono::milliseconds termGrace{500};
};

struct processOptions {
  // A path holding "/" is used as it is; a bare name is searched on the PATH of
  // `env` (or of the engine's environment when `env` is empty).
  std::string program{};
  // The argument vector from argv[1]; argv[0] is `program`.
  std::vector<std::string> args{};
  // "NAME=value" entries, exactly these; std::nullopt passes the engine's own.
  std::optional<std::vector<std::string>> env{};
  // Working folder of the child; empty keeps the engine's.
  std::string directory{};
  stdioMode in = stdioMode::null;
  stdioMode out = stdioMode::null;
  stdioMode err = stdioMode::null;
  // False keeps the child in the engine's process group, as a program the
  // user sees (a browser window) is started from a terminal; it is then
  // signalled alone, not with a group.
  bool ownGroup = true;
  processLimits limits;
};

// How a child ended.
struct exitStatus {
  int code = -1;   // the exit code when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0
  bool exited() const { return signal == 0 && code >= 0; }
  bool success() const { return exited() && code == 0; }
};

// Tells whether a candidate path is a program this process may run; the
// default follows links and wants an executable regular file.
using programTest = std::function<bool(const std::string&)>;
bool executableFile(const std::string& path);

// Finds `name` in the folders of `path` (a PATH value, ":"-separated) as a
// program `test` accepts, and gives its path. Relative and empty entries are
// skipped, so the working folder never decides which program runs. A name
// holding "/" is returned as is. Not found: a system error ENOENT "program
// NAME not found" (EACCES when only a file that may not be run was found).
// Any thread.
result<std::string> findProgram(const std::string& name, const std::string& path,
                                const programTest& test = {});
// The engine's PATH, or the system's usual folders when it has none.
std::string searchPath();

class process {
 public:
  // Starts the child. Failures: the program is missing or not executable (system
  // error ENOENT/EACCES), a pipe cannot be made. No descriptor of the engine but
  // the requested pipe ends reaches the child.
  static result<std::unique_ptr<process>> spawn(const processOptions& opts);

  // Kills the process group (SIGKILL) and reaps the child when it still runs.
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  pid_t pid() const { return pid_; }

  // The parent's ends of the pipes asked for (null otherwise). Take them with
  // std::move to hand them on; `in` is written, `out` and `err` are read.
  std::unique_ptr<fdStream> in;
  std::unique_ptr<fdStream> out;
  std::unique_ptr<fdStream> err;

  // Waits for the child to end and reaps it. When the context stops or its
  // deadline passes first, the whole process group gets SIGTERM, then SIGKILL
  // after the grace period; the child is reaped and the context's error is
  // given. After the child has been reaped, later calls give its status again.
  // One thread at a time.
  result<exitStatus> wait(const context& ctx);

  // Waits as `wait` does, but a stop or deadline leaves the child running and
  // unreaped (an xdg-open that stays open, a browser window the engine stops
  // watching): the context's error is given and a later wait may follow.
  result<exitStatus> waitLeavingRunning(const context& ctx);

  // Lets the child outlive this object: the destructor then neither kills
  // nor reaps it. For programs the user keeps open (the browser window).
  void release() noexcept { released_ = true; }

  // Ends the process group as a stopped `wait` does (SIGTERM, grace, SIGKILL)
  // and reaps the child; gives how it ended. Any thread but one inside `wait`.
  result<exitStatus> terminate();

  // Sends `sig` to the whole process group (to the child alone without
  // `ownGroup`) while the child is not yet reaped. Thread-safe.
  void signalGroup(int sig);

  bool reaped() const;

 private:
  process() = default;
  result<exitStatus> reap();
  // The context's error when it ended first, else nothing (the child ended).
  result<std::optional<error>> waitEnded(const context& ctx);
  bool waitExit(std::chrono::milliseconds limit);
  void stopGroup();

  pid_t pid_ = -1;
  descriptor pidfd_;
  processLimits limits_;
  bool ownGroup_ = true;
  bool released_ = false;
  mutable std::mutex mu_;  // guards reaped_ and status_ against signalGroup
  bool reaped_ = false;
  exitStatus status_;
};

}  // namespace tarvolin
