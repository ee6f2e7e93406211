// Feeds any bytes to the reader of `ssh -G` output.
#include <cstdint>
#include <string_view>

#include "servers/ssh_config_parse.h"

// A refusal is a valid outcome for any bytes. Only an accepted target must keep the promises of
// its fields; a trap ends the process, so the fuzzer reports the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = tarvolin::parseSSHTarget(std::string_view(reinterpret_cast<const char*>(data), size));
  if (t) {
    if (t->port < 1 || t->port > 65535 || t->host.empty() || t->host.front() == '-') __builtin_trap();
    for (char c : t->host) {
      if (c == ' ' || c == '\n' || c == '\0' || (c >= 'A' && c <= 'Z')) __builtin_trap();
    }
  }
  return 0;
}
