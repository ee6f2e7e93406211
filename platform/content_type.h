#pragma once
// What the desktop's own type database makes of a file before it is handed to
// the default application: the opener chooses the application by that type,
// so a launcher under a name no list knows is still seen for what it is.

#include <optional>
#include <string>
#include <string_view>

namespace tarvolin::platform {

// The content types the system's type database (shared-mime-info through
// GIO) guesses for a file called `name` whose first bytes are `head`: by name
// and content together, as the opener asks, and by each alone, as other
// openers ask. Gives the first of them that runs or launches something when
// opened (desktop entries, executables and shared libraries of any platform,
// scripts, installers and packages, pages a browser would run the scripts of,
// and every subtype of those), or nothing. Any thread.
std::optional<std::string> launchingContentType(std::string_view name, std::string_view head);

// How many first bytes launchingContentType wants to see.
inline constexpr std::size_t contentSniffBytes = 65536;

}  // namespace tarvolin::platform
