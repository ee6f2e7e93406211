#pragma once
// The port the engine listened on last, kept in its settings folder. The
// page's origin holds the port, and everything the page keeps in browser
// storage (language, Parallel, panel views, recent items) belongs to that
// origin, so a new port at every start would lose all of it.
//
// The remembered port is only ever a wish: start-up binds it when it is free
// and otherwise takes a port the system picks. Nothing found on that port is
// connected to or trusted; the token and the front door's checks are the same
// on any port.

#include <cstdint>
#include <optional>
#include <string>

#include "net/error.h"

namespace tarvolin {

// The file in the settings folder: compact JSON, {"port":N}.
inline constexpr const char* listenPortFile = "engine-port.json";

// The remembered port: only from a file this engine provably wrote (this
// user's private regular file, no link, a small JSON object naming a port of
// 1024 to 65535 and nothing else). Missing, foreign or damaged: nothing, and
// the system picks. Any thread.
std::optional<std::uint16_t> rememberedPort(const std::string& settingsFolder);

// The remembered port of a file's text: a JSON object holding `port` alone,
// 1024 to 65535. Pure.
std::optional<std::uint16_t> portOfText(const std::string& text);

// Replaces the file atomically with `port`. Gives the error of the write; the
// old file stays then. Any thread.
status rememberPort(const std::string& settingsFolder, std::uint16_t port);

}  // namespace tarvolin
