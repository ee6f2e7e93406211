#pragma once
// How many processors this process may run on.

#include <cstddef>

namespace tarvolin::platform {

// The processors of the calling thread's affinity mask (what `taskset` or a
// container left it), else the machine's count; at least 1. Any thread.
std::size_t usableProcessors();

}  // namespace tarvolin::platform
