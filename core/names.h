#pragma once
// The one test every name from a server listing, a request or a plan passes
// before it becomes one element of a path, whichever protocol it came from.

#include <string_view>

namespace tarvolin {

// True when `name` is one usable path element: not empty, not "." or "..", and
// free of "/" and NUL. Works on bytes; nothing else is refused. Any thread.
bool validName(std::string_view name);

}  // namespace tarvolin
