#pragma once
// Pure parsers of what FTP servers send about folders: the quoted path of a PWD
// reply, MLSD fact lines and the two common LIST layouts (Unix and DOS). No I/O;
// every function is safe on any input and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing.h"
#include "net/error.h"

namespace tarvolin {

// The folder of a 257 reply text: the first double-quoted part with doubled
// quotes read as one. Fails with "invalid FTP directory reply" when the quotes
// are missing and "invalid FTP directory path" when the path is empty, relative
// or not valid UTF-8.
result<std::string> ftpPath(std::string_view text);

// One MLSD line as an entry of `folder`, or nothing for lines that name no
// usable item (cdir/pdir, no blank, an unsafe name).
std::optional<entry> parseMLSD(std::string_view line, std::string_view folder);

// True when the line's facts carry type=cdir or type=pdir (any case).
bool mlsdNavigation(std::string_view line);

enum class listOutcome { entry, skipped, unrecognised };
struct listResult {
  listOutcome outcome = listOutcome::unrecognised;
  entry item;  // set with listOutcome::entry
};

// One LIST line as an entry of `folder`. `now` (Unix seconds, UTC) places dates
// that carry a clock time instead of a year.
listResult parseLIST(std::string_view line, std::string_view folder, std::int64_t now);

// One run of characters other than blank and tab and the offset just behind it.
struct listToken {
  std::string_view text;
  std::size_t end = 0;
};
std::vector<listToken> listTokens(std::string_view line);

// The two layouts of parseLIST without the name checks; nothing when the line
// does not fit the layout. The entry's path is left empty.
std::optional<entry> parseUnixLIST(std::string_view line, const std::vector<listToken>& tokens,
                                   std::int64_t now);
std::optional<entry> parseDOSLIST(std::string_view line, const std::vector<listToken>& tokens);

// Unix seconds of a UTC date and time, or nothing when it does not exist as
// given (no carrying of 30 February into March).
std::optional<std::int64_t> ftpListDate(int year, int month, int day, int hour, int minute);

struct clockTime {
  int hour = 0;
  int minute = 0;
};
// "H:MM" or "HH:MM" with an hour below 24 and a minute below 60.
std::optional<clockTime> ftpClock(std::string_view text);

// Permission helpers shared with file operations. An octal text of 1 to 5
// digits below 010000; nine "rwx" characters with s/S/t/T specials.
std::optional<std::uint32_t> parseOctalMode(std::string_view text);
std::optional<std::uint32_t> parseListMode(std::string_view text);

}  // namespace tarvolin
