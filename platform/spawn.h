#pragma once
// Starting other programs of this computer directly (no command shell) and
// waiting for them.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/error.h"

namespace tarvolin::platform {

// The absolute path of `name` found in the folders of `searchPath` (a PATH
// value), or empty text. Relative folders in the search path are skipped, so
// the working folder never decides which program runs. A name holding "/" is
// never searched. `executable` tests a candidate; empty means a regular file
// the process may execute. Any thread.
std::string findProgram(const std::string& name, const std::string& searchPath,
                        const std::function<bool(const std::string&)>& executable = {});
// The process's PATH, empty when unset.
std::string searchPath();
// True when `path`, following links, is a regular file this process may execute.
bool executableFile(const std::string& path);

// Starts `program` (an absolute path) with `args` (without the program name) in
// the engine's environment, standard streams on the null device and no other
// descriptor of the engine, default signal
// dispositions and an empty signal mask. Gives the process id, or the start
// error (also when the program cannot be executed). Any thread.
result<pid_t> startProgram(const std::string& program, const std::vector<std::string>& args);

// Waits for `pid` to end: gives its exit status (128 + the signal number when a
// signal ended it; -1 when it is no child of this process), or nothing when `stop` fired or `budget` passed
// first (the process is left running and unreaped). The calling thread blocks.
std::optional<int> waitProgram(
    pid_t pid, std::stop_token stop = {},
    std::chrono::steady_clock::duration budget = std::chrono::steady_clock::duration::max());

}  // namespace tarvolin::platform
