#pragma once
// What `ssh -G` prints for an alias: the host, port and proxy use the engine
// must know before it scans a host key or offers a password. Pure.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarvolin {

// Where an alias of the user's SSH configuration leads.
struct sshTarget {
  std::string host;    // lower case, without surrounding brackets
  int port = 0;        // 1 to 65535
  bool proxy = false;  // reached through ProxyJump or ProxyCommand
};

// Why an output gave no target: the host or port is missing or unusable.
struct sshTargetRefused {};

// Reads the lines of `ssh -G` (a key, a blank, a value; the first line of a
// key wins; lines longer than `lineCap` end the reading there). The host must
// be a plain name of letters, digits, "_", "." and "-" not beginning with "-",
// or an IP address.
std::expected<sshTarget, sshTargetRefused> parseSSHTarget(std::string_view output,
                                                          std::size_t lineCap = 65536);

}  // namespace tarvolin
