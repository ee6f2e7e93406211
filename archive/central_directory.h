#pragma once
// A direct reading of a zip file's central directory, for the index of an
// archive that is only browsed. libzip converts every entry's MS-DOS time
// through the local time zone when it opens an archive (a look at the zone
// file per entry); this reading takes the recorded times as they stand. It
// accepts only the plain, consistent layouts and says "not mine" for anything
// else (several disks, encryption by another method, names in a Unicode extra
// field or holding a NUL byte, a directory out of place), so that libzip, whose entries it gives
// unchanged, reads those instead. Pure: it reads no file itself.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/zip.h"

namespace tarvolin {

// The bytes a reading needs from the end of a file: the end record, a Zip64
// locator and record, and the longest comment.
inline constexpr std::size_t centralTailBytes = 22 + 65535 + 20 + 56 + 4096;
// The largest directory read this way; a larger one is left to libzip.
inline constexpr std::uint64_t centralMaxBytes = 64ull << 20;

struct centralLocation {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;  // of the directory in the file
  std::uint64_t size = 0;    // of the directory in bytes
};

// Where the directory of a file of `fileSize` bytes lies, from its last bytes
// `tail` (which start at fileSize - tail.size()); nothing for a layout left to
// libzip.
std::optional<centralLocation> findCentralDirectory(std::string_view tail, std::uint64_t fileSize);

// The entries of the directory `bytes` found at `at`, in their order, as
// zipReader::entry gives them; nothing for a directory left to libzip.
std::optional<std::vector<zipEntry>> readCentralDirectory(std::string_view bytes, const centralLocation& at);

}  // namespace tarvolin
