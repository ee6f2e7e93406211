/*
 * Counts the processors the calling thread may use, falling back to the machine's count.
 */
#include "platform/processors.h"

#include <sched.h>

#include <thread>

namespace tarvolin::platform {

std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  // hardware_concurrency may give 0 when the count is unknown.
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace tarvolin::platform
