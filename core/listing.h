#pragma once
// The one listing shape of every folder the page shows (this computer, SFTP,
// FTP, zip archives), the engine's one entry order, and local folder listing.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.h"
#include "core/request_words.h"
#include "net/error.h"

namespace tarvolin {

#define TARVOLIN_ENTRY_FIELDS(X)          \
  X(std::string, sha256, omitEmpty)       \
  X(std::string, name, always)            \
  X(std::string, path, always)            \
  X(itemKind, kind, always)               \
  X(std::uint64_t, size, always)          \
  X(std::int64_t, modified, always)       \
  X(bool, sizeKnown, always)              \
  X(bool, link, omitEmpty)                \
  X(std::string, linkIssue, omitEmpty)    \
  X(std::string, archiveIssue, omitEmpty) \
  X(std::string, target, omitEmpty)       \
  X(std::optional<std::uint32_t>, mode, omitEmpty)
struct entry {
  TARVOLIN_FIELDS(entry, TARVOLIN_ENTRY_FIELDS)
  // The item's own information says it is a symbolic link (never written to JSON).
  bool isSymlink = false;
};

#define TARVOLIN_LISTING_FIELDS(X) \
  X(std::string, path, always)     \
  X(std::string, parent, always)   \
  X(std::optional<std::vector<entry>>, entries, always)
struct listing {
  TARVOLIN_FIELDS(listing, TARVOLIN_LISTING_FIELDS)
  // Entries the reader left out (names that are not valid UTF-8, lines it
  // could not read); never written to JSON.
  std::size_t skipped = 0;
};

// The kind of item a file-type mode of this computer names: a link or a
// device is other.
itemKind kindOfMode(mode_t mode);

// Folders first, then names in plain byte order. Not stable. Any thread.
void sortEntries(std::vector<entry>& entries);

// Bounds of a local listing; the defaults are the engine's.
struct listingLimits {
  std::size_t block = 512;             // items one worker claims at a time
  std::size_t workers = 8;             // most information readers at once
  std::size_t linkResolutions = 1000;  // links followed per listing
};

// A listed folder of this computer, with the number of items left out because
// their names are not valid UTF-8 (the page could not show or name them).
struct localFolder {
  listing list;
  std::size_t badNames = 0;
};

// Lists `folder` (the home folder when empty), made absolute and clean: its
// parent, and its items with links followed, in `sortEntries` order. Items that
// vanish before their information is read are left out. Gives the error of
// finding the home folder or reading the folder. Calling thread, plus short-
// lived workers for large folders.
result<localFolder> listLocal(const std::string& folder, const listingLimits& limits = {});

// How many workers read the information of `items` items when `processors`
// may run: none or one means the calling thread alone.
std::size_t statWorkers(std::size_t items, std::size_t processors, const listingLimits& limits = {});

// What a listing keeps of an item's information.
struct itemStat {
  bool read = false;  // false: the information could not be read
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

// The information of each name in the open folder `folderFd`, without
// following links. Same order as `names`. `meanwhile` runs on the calling
// thread while workers read, so that other work on a large folder overlaps.
std::vector<itemStat> statDirEntries(int folderFd, const std::vector<std::string>& names,
                                     const listingLimits& limits = {},
                                     const std::function<void()>& meanwhile = {});

// Resolves the entries marked as links in place: sets `link`, and either takes
// the target's kind, size and time or sets `linkIssue` ("loop", "broken",
// "unresolved", "limit" once the budget is spent).
void followLocalLinks(std::vector<entry>& entries, const listingLimits& limits = {});

}  // namespace tarvolin
