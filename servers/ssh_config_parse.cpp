/*
 * Reading happens in two steps: lines are first split into a map under lower-case keys, then the
 * host, port and proxy keys are picked out and checked. Because the checks run on the map, the
 * order of different keys does not matter. Other keys are stored but never looked at.
 */
#include "servers/ssh_config_parse.h"

#include <arpa/inet.h>

#include <charconv>
#include <map>

#include "core/text.h"
#include "net/split.h"

namespace tarvolin {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && isWordBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWordBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool plainName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool ipAddress(const std::string& s) {
  if (s.find('\0') != std::string::npos) return false;
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// A proxy value that really leads through another program or host.
bool usesProxy(const std::map<std::string, std::string>& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && !it->second.empty() && asciiLower(it->second) != "none";
}

}  // namespace

std::expected<sshTarget, sshTargetRefused> parseSSHTarget(std::string_view output, std::size_t lineCap) {
  std::map<std::string, std::string> values;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // Without a last line feed, `end + 1` would wrap to 0 and the same line would be read forever.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.size() > lineCap) break;
    line = trim(line);
    std::size_t space = line.find(' ');
    std::string key = asciiLower(line.substr(0, space));
    if (key.empty()) continue;
    std::string_view value =
        space == std::string_view::npos ? std::string_view() : trim(line.substr(space + 1));
    values.try_emplace(std::move(key), value);
  }

  // A missing key is inserted as an empty value, which the checks below refuse.
  std::string_view host = values["hostname"];
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  sshTarget t;
  t.host = asciiLower(host);
  const std::string& port = values["port"];
  // from_chars stops at the first unfit character, so "22x" reads 22 but leaves `rest` short of
  // the end.
  auto [rest, ec] = std::from_chars(port.data(), port.data() + port.size(), t.port);
  const bool portReads = ec == std::errc() && rest == port.data() + port.size() && !port.empty();
  if (!portReads || t.port < 1 || t.port > 65535) return std::unexpected(sshTargetRefused{});
  if (t.host.empty() || t.host.front() == '-' || !(plainName(t.host) || ipAddress(t.host)))
    return std::unexpected(sshTargetRefused{});
  t.proxy = usesProxy(values, "proxyjump") || usesProxy(values, "proxycommand");
  return t;
}

}  // namespace tarvolin
