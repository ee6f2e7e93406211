#pragma once
// Folders of this computer the engine needs: the user's configuration and home
// folders, and creating a folder with its parents. (Path text rules, and making
// a path absolute, are core/paths.h.)

#include <string>

#include "net/error.h"

namespace tarvolin::platform {

// $XDG_CONFIG_HOME when it is set and absolute, else $HOME/.config, as the
// environment spells it (not cleaned). Gives an error when neither is usable.
// Any thread.
result<std::string> userConfigFolder();
// The user's home folder ($HOME, else the password database).
result<std::string> homeFolder();
// Creates `path` and every missing parent with `mode` (less the umask); an
// existing folder is left as it is. Gives the first failure. Any thread.
status makeFolders(const std::string& path, unsigned mode);

}  // namespace tarvolin::platform
