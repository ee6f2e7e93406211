#pragma once
// How much room a file system has left for this process.

#include <cstdint>
#include <string>

#include "net/error.h"

namespace tarvolin::platform {

// The bytes the calling user may still write on the file system that holds
// `folder` (blocks available to unprivileged users times the fragment size),
// or the system's error naming the folder. Any thread; blocks only as long
// as the file system answers.
result<std::uint64_t> diskFree(const std::string& folder);

}  // namespace tarvolin::platform
