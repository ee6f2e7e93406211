#pragma once
// Files only the user may read: forwarding pages and the log.

#include <string>
#include <string_view>

#include "net/error.h"

namespace tarvolin::platform {

// Creates `path` exclusively with mode 0600 (never following a link), writes
// `content` and closes it. On failure nothing is left behind and the error is
// given. Any thread.
status writeNewPrivateFile(const std::string& path, std::string_view content);
// Opens `path` for appending, write-only, creating it with mode 0600 when
// missing; close-on-exec. Gives the descriptor or the error. Any thread.
result<int> openPrivateAppend(const std::string& path);
// Appends `text` to `path` opened as above and closes it.
status appendPrivate(const std::string& path, std::string_view text);
// Closes a descriptor from openPrivateAppend.
void closeFile(int fd);

}  // namespace tarvolin::platform
