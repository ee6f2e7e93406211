#pragma once
// The process's standard streams: whether standard error leads anywhere, and
// pointing it at a log file instead.

namespace tarvolin::platform {

// True when descriptor 2 is open. Call before anything opens a descriptor,
// since a closed 2 would be reused by the next open. Any thread.
bool stderrPresent();
// Makes `fd` the process's standard error (descriptor 2 and C's stderr). Gives
// false when the system refuses. Start-up only.
bool redirectStderr(int fd);

}  // namespace tarvolin::platform
