#pragma once
// Lexical rules of slash-separated paths: server paths, and local paths on this
// system, where "/" is the root and separates names. The one path cleaner of
// the program. Pure but for absolutePath; any thread.

#include <string>
#include <string_view>

#include "net/error.h"

namespace tarvolin {

// The shortest equivalent path: one "/" between names, "." and ".." resolved
// ("/.." stays "/"), no trailing "/" except for the root itself; "." for empty.
std::string cleanPath(std::string_view p);
// The last name of a path after trailing "/" are removed; "/" when only
// separators remain, "." for an empty path.
std::string baseName(std::string_view p);
// `a` and `b` joined by "/" and cleaned; an empty side is left out.
std::string joinPath(std::string_view a, std::string_view b);
// The folder holding a clean absolute path; the root's parent is the root.
std::string parentPath(std::string_view clean);
// `path` made absolute against the working folder, then cleaned. Fails only
// when the working folder cannot be found (it was removed, say).
result<std::string> absolutePath(std::string_view path);
// Surrounding ASCII white space removed.
std::string_view trimSpace(std::string_view s);

}  // namespace tarvolin
