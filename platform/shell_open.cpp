#include "platform/shell_open.h"

#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "platform/spawn.h"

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

status shellOpen(const std::string& target, const shellOpenLimits& limits) {
  if (target.empty() || target[0] == '-' || target.find('\0') != std::string::npos)
    return fail(makeError(errorKind::other, "xdg-open: unsupported target"));
  std::string xdg = findProgram("xdg-open", searchPath());
  if (xdg.empty()) return fail(makeError(errorKind::other, "xdg-open was not found"));
  collectEnded();
  auto pid = startProgram(xdg, {target});
  if (!pid) return fail(pid.error());
  auto code = waitProgram(*pid, {}, limits.answerWait);
  if (!code) {
    // Still running: the application it started keeps it alive.
    std::lock_guard lock(pendingMu);
    pending.push_back(*pid);
    return {};
  }
  if (*code != 0) return fail(makeError(errorKind::other, "xdg-open failed (" + std::to_string(*code) + ")"));
  return {};
}

}  // namespace tarvolin::platform
