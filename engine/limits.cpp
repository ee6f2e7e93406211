/*
 * Parses two pieces of text that adjust how the engine runs: a list of limits to lower and the
 * address of a loopback service. Both parsers demand that a number fill its whole field. They
 * differ on bad input: the list skips the entry and goes on, the address is refused as a whole.
 */
#include "engine/limits.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>

namespace tarvolin {

namespace {
// Compares in 64 bits before narrowing: only a value below the present limit is cast, so it fits
// T. A duration is compared in its own unit, here milliseconds.
template <class T>
void shorten(T& limit, std::uint64_t value) {
  if constexpr (std::is_integral_v<T>) {
    if (value < limit) limit = static_cast<T>(value);
  } else {
    if (value < static_cast<std::uint64_t>(limit.count())) limit = T(static_cast<typename T::rep>(value));
  }
}
}  // namespace

engineLimits shortenedLimits(std::string_view text) {
  engineLimits l;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // With no comma left the rest becomes empty and ends the loop after this item.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = item.substr(0, eq);
    std::string_view digits = item.substr(eq + 1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "200ms" stops before the "m", "-5" does not parse as unsigned, and a number over 64 bits
    // sets `ec`; each leaves its limit alone. Zero is accepted, as it is below the defaults.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) continue;
    if (name == "launchValidity")
      shorten(l.launchValidity, value);
    else if (name == "watchPeriod")
      shorten(l.watchPeriod, value);
    else if (name == "heartbeatSilence")
      shorten(l.heartbeatSilence, value);
    else if (name == "idleSilence")
      shorten(l.idleSilence, value);
    else if (name == "windowMinimum")
      shorten(l.windowMinimum, value);
    else if (name == "headerRead")
      shorten(l.headerRead, value);
    else if (name == "bodyRead")
      shorten(l.bodyRead, value);
    else if (name == "answerWrite")
      shorten(l.answerWrite, value);
    else if (name == "lingerTime")
      shorten(l.lingerTime, value);
    else if (name == "maxConnections")
      shorten(l.maxConnections, value);
    else if (name == "idleConnection")
      shorten(l.idleConnection, value);
    else if (name == "shutdownBudget")
      shorten(l.shutdownBudget, value);
    else if (name == "shellAnswer")
      shorten(l.shellAnswer, value);
    else if (name == "bodyBytes")
      shorten(l.bodyBytes, value);
    else if (name == "planBodyBytes")
      shorten(l.planBodyBytes, value);
    else if (name == "lingerBytes")
      shorten(l.lingerBytes, value);
    else if (name == "headerBytes")
      shorten(l.headerBytes, value);
    else if (name == "relayLimit")
      shorten(l.relayLimit, value);
    else if (name == "relayFreeSpace")
      shorten(l.relayFreeSpace, value);
    else if (name == "cloudAnswer")
      shorten(l.cloudAnswer, value);
    else if (name == "cloudReplyHeaders")
      shorten(l.cloudReplyHeaders, value);
  }
  return l;
}

std::optional<loopbackTarget> testServiceTarget(std::string_view text) {
  // Splits at the last colon; a host that still holds one fails in inet_pton.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const std::string_view digits = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0 ||
      port > 65535)
    return std::nullopt;
  // inet_pton takes only the four-part dotted form, so "127.1" or a name
  // that resolves elsewhere never passes.
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return std::nullopt;
  if ((ntohl(address.s_addr) >> 24) != 127) return std::nullopt;
  return loopbackTarget{host, static_cast<std::uint16_t>(port)};
}

}  // namespace tarvolin
