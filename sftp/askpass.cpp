#include "sftp/askpass.h"

#include <cstdlib>

namespace tarvolin {

// Until the secret channel exists every askpass request fails, which makes
// OpenSSH give up on the password prompt instead of hanging.
std::optional<int> askpassMode(int, char**) {
  const char* v = std::getenv("TARVOLIN_ASKPASS");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return 1;
}

}  // namespace tarvolin
