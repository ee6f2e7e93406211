#include "platform/shell_open.h"

#include <sys/wait.h>

#include <mutex>
#include <optional>
#include <vector>

#include "net/process.h"

namespace tarvolin::platform {

namespace {
// xdg-open processes still running when their answer wait ended; each later
// call collects the ones that have ended since, so none stays a zombie for long.
std::mutex pendingMu;
std::vector<pid_t> pending;

void collectEnded() {
  std::lock_guard lock(pendingMu);
  std::erase_if(pending, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
}
}  // namespace

namespace {
status openWith(const std::string& target, std::optional<std::vector<std::string>> env, bool ownGroup,
                const shellOpenLimits& limits) {
  if (target.empty() || target[0] == '-' || target.find('\0') != std::string::npos)
    return fail(makeError(errorKind::other, "xdg-open: unsupported target"));
  auto xdg = findProgram("xdg-open", searchPath());
  if (!xdg) return fail(makeError(errorKind::other, "xdg-open was not found"));
  collectEnded();
  processOptions o;
  o.program = *xdg;
  o.args = {target};
  o.env = std::move(env);
  o.ownGroup = ownGroup;
  auto child = process::spawn(o);
  if (!child) return fail(child.error());
  auto ended = (*child)->waitLeavingRunning(context().child(limits.answerWait));
  if (!ended) {
    // Still running: the application it started keeps it alive.
    (*child)->release();
    std::lock_guard lock(pendingMu);
    pending.push_back((*child)->pid());
    return {};
  }
  if (!ended->success()) {
    int code = ended->exited() ? ended->code : 128 + ended->signal;
    return fail(makeError(errorKind::other, "xdg-open failed (" + std::to_string(code) + ")"));
  }
  return {};
}
}  // namespace

status shellOpen(const std::string& target, const shellOpenLimits& limits) {
  return openWith(target, std::nullopt, false, limits);
}

status shellOpenFile(const std::string& path, const std::vector<std::string>& env,
                     const shellOpenLimits& limits) {
  if (path.empty() || path[0] != '/')
    return fail(makeError(errorKind::other, "xdg-open: not an absolute path"));
  return openWith(path, env, true, limits);
}

}  // namespace tarvolin::platform
