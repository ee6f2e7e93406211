#pragma once
// Folders of this computer the engine needs: the user's configuration folder,
// absolute clean paths, and creating a folder with its parents.

#include <string>

#include "net/error.h"

namespace tarvolin::platform {

// $XDG_CONFIG_HOME when it is set and absolute, else $HOME/.config. Gives an
// error when neither is usable. Any thread.
result<std::string> userConfigFolder();
// The user's home folder ($HOME, else the password database).
result<std::string> homeFolder();
// `path` made absolute against the working folder, then cleaned: "." and ".."
// resolved by text, one "/" between parts, no trailing "/". Any thread.
result<std::string> absolutePath(const std::string& path);
// Cleans an absolute path by text as above.
std::string cleanPath(const std::string& path);
// Creates `path` and every missing parent with `mode` (less the umask); an
// existing folder is left as it is. Gives the first failure. Any thread.
status makeFolders(const std::string& path, unsigned mode);

}  // namespace tarvolin::platform
