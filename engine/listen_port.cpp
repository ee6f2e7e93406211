#include "engine/listen_port.h"

#include <boost/json.hpp>

#include "core/fields.h"
#include "platform/private_file.h"

namespace tarvolin {

namespace {

#define TARVOLIN_LISTEN_PORT_FIELDS(X) X(std::int64_t, port, always)
struct listenPortRecord {
  TARVOLIN_FIELDS(listenPortRecord, TARVOLIN_LISTEN_PORT_FIELDS)
};

// A handful of bytes hold any port; more is not this engine's file.
constexpr std::size_t listenPortBytes = 64;
// Below 1024 only the administrator may listen, and the system never picks
// such a port for the engine.
constexpr std::int64_t lowestPort = 1024;
constexpr std::int64_t highestPort = 65535;

std::string pathIn(const std::string& settingsFolder) { return settingsFolder + "/" + listenPortFile; }

}  // namespace

std::optional<std::uint16_t> portOfText(const std::string& text) {
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object() || v.get_object().size() != 1) return std::nullopt;
  listenPortRecord r;
  if (!fields::decode(v, r)) return std::nullopt;
  if (r.port < lowestPort || r.port > highestPort) return std::nullopt;
  return static_cast<std::uint16_t>(r.port);
}

std::optional<std::uint16_t> rememberedPort(const std::string& settingsFolder) {
  auto text = platform::readPrivateFile(pathIn(settingsFolder), listenPortBytes + 1, "the remembered port");
  if (!text || text->size() > listenPortBytes) return std::nullopt;
  return portOfText(*text);
}

status rememberPort(const std::string& settingsFolder, std::uint16_t port) {
  listenPortRecord r;
  r.port = port;
  return platform::writePrivateFile(pathIn(settingsFolder), boost::json::serialize(fields::encode(r)));
}

}  // namespace tarvolin
