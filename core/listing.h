#pragma once
// The one listing shape of every folder the page shows (this computer, SFTP,
// FTP, zip archives), the engine's one entry order, and local folder listing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.h"
#include "net/error.h"

namespace tarvolin {

#define TARVOLIN_ENTRY_FIELDS(X)                  \
  X(std::string, sha256, omitEmpty)               \
  X(std::string, name, always)                    \
  X(std::string, path, always)                    \
  X(std::string, kind, always)                    \
  X(std::uint64_t, size, always)                  \
  X(std::int64_t, modified, always)               \
  X(bool, sizeKnown, always)                      \
  X(bool, link, omitEmpty)                        \
  X(std::string, linkIssue, omitEmpty)            \
  X(std::string, archiveIssue, omitEmpty)         \
  X(std::string, target, omitEmpty)               \
  X(std::optional<std::uint32_t>, mode, omitEmpty)
struct entry {
  TARVOLIN_FIELDS(entry, TARVOLIN_ENTRY_FIELDS)
  // The item's own information says it is a symbolic link (never written to JSON).
  bool isSymlink = false;
};

#define TARVOLIN_LISTING_FIELDS(X)  \
  X(std::string, path, always)      \
  X(std::string, parent, always)    \
  X(std::optional<std::vector<entry>>, entries, always)
struct listing {
  TARVOLIN_FIELDS(listing, TARVOLIN_LISTING_FIELDS)
};

// Folders first, then names in plain byte order. Not stable. Any thread.
void sortEntries(std::vector<entry>& entries);

}  // namespace tarvolin
