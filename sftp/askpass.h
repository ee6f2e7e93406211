#pragma once
#include <optional>

namespace tarvolin {

// When TARVOLIN_ASKPASS is set and not empty the process is OpenSSH's askpass
// program: gives the exit status to end with. Otherwise gives nothing and the
// engine starts normally. Must be the first thing main does.
std::optional<int> askpassMode(int argc, char** argv);

}  // namespace tarvolin
