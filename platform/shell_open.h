#pragma once
// Handing an address or a file to the user's default application.

#include <chrono>
#include <string>
#include <vector>

#include "net/error.h"

namespace tarvolin::platform {

struct shellOpenLimits {
  // How long xdg-open may take to report failure; one still running by then
  // has handed the target to an application that stays open.
  std::chrono::milliseconds answerWait{10000};
};

// Opens `target` (a URL or an absolute path) with xdg-open found on the search
// path, started directly without a shell. Gives an error when xdg-open is
// missing, cannot start or reports failure; a target that begins with "-"
// (it would read as an option) or holds a NUL is refused without a call. The
// calling thread blocks for at most `answerWait`.
status shellOpen(const std::string& target, const shellOpenLimits& limits = {});

// Opens the local file at the absolute `path` in its default application as
// shellOpen does, but with exactly the environment `env` ("NAME=value"
// entries) and in a process group of its own, so the application outlives
// the engine's group. A relative path is refused without a call.
status shellOpenFile(const std::string& path, const std::vector<std::string>& env,
                     const shellOpenLimits& limits = {});

}  // namespace tarvolin::platform
