#pragma once
// An archive opened read-only and its index: the flat entry list of the
// central directory as a tree, with every entry that cannot be used marked by
// its issue or left out with a reason. Nothing here writes to the disk. The
// request's thread.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/limits.h"
#include "archive/zip.h"
#include "core/fields.h"
#include "core/problem.h"
#include "net/descriptor.h"

namespace tarvolin {

#define TARVOLIN_ARCHIVE_SKIP_FIELDS(X) \
  X(std::string, name, always)          \
  X(std::string, reason, always)
struct archiveSkip {
  TARVOLIN_FIELDS(archiveSkip, TARVOLIN_ARCHIVE_SKIP_FIELDS)
};

#define TARVOLIN_ARCHIVE_STAGED_ITEM_FIELDS(X) \
  X(std::string, name, always)                 \
  X(std::string, path, always)                 \
  X(std::string, kind, always)
struct archiveStagedItem {
  TARVOLIN_FIELDS(archiveStagedItem, TARVOLIN_ARCHIVE_STAGED_ITEM_FIELDS)
};

#define TARVOLIN_ARCHIVE_RESULT_FIELDS(X)         \
  X(std::string, name, always)                    \
  X(std::int64_t, files, always)                  \
  X(std::int64_t, folders, always)                \
  X(std::uint64_t, bytes, always)                 \
  X(std::vector<archiveSkip>, skipped, omitEmpty) \
  X(std::int64_t, skippedCount, omitEmpty)        \
  X(std::vector<archiveStagedItem>, items, omitEmpty)
struct archiveResult {
  TARVOLIN_FIELDS(archiveResult, TARVOLIN_ARCHIVE_RESULT_FIELDS)
  // Counts every skip; keeps the first 100 of them.
  void skip(std::string skippedName, std::string why);
};

#define TARVOLIN_ARCHIVE_LIST_INFO_FIELDS(X)      \
  X(std::string, archive, always)                 \
  X(std::string, folder, always)                  \
  X(std::int64_t, entries, always)                \
  X(std::vector<archiveSkip>, skipped, omitEmpty) \
  X(std::int64_t, skippedCount, omitEmpty)
struct archiveListInfo {
  TARVOLIN_FIELDS(archiveListInfo, TARVOLIN_ARCHIVE_LIST_INFO_FIELDS)
};

struct archiveNode {
  std::string name;
  bool dir = false;
  std::optional<zipEntry> entry;  // none for a folder only deeper names imply
  std::string issue;              // "", "encrypted", "link", "special" or "unsupported"
  std::map<std::string, std::unique_ptr<archiveNode>, std::less<>> children;
};

// Folders already reached while an index is built, by their "/"-joined
// names, looked up by view.
struct folderNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using folderPlaces = std::unordered_map<std::string, archiveNode*, folderNameHash, std::equal_to<>>;

struct archiveIndex {
  archiveNode root{"", true, std::nullopt, "", {}};
  std::int64_t size = 0;  // the archive file's bytes
  archiveResult skipped;  // only its skips

  // Adds `node` at the "/"-joined `name`; false when the place is taken (a
  // folder first implied by deeper names takes the entry of a later one).
  // With `places`, a name whose folder was reached before goes straight
  // there instead of down the tree, and each folder reached is kept there.
  bool insert(const std::string& name, std::unique_ptr<archiveNode> node, folderPlaces* places = nullptr);
  // The node at `name` ("" is the root), or null.
  const archiveNode* find(std::string_view name) const;
};

// Every file and folder below the root.
std::int64_t countArchive(const archiveNode& node);

// An archive opened for reading: its file (held open), its size and reader.
// Its entries, where the central directory reads directly, come from that
// reading (the same entries, with recorded times taken as they stand); one
// opened only to be listed then has no reader.
struct openedArchive {
  descriptor file;
  std::int64_t size = 0;
  zipReader reader;
  std::optional<std::vector<zipEntry>> listed;

  std::uint64_t count() const { return listed ? listed->size() : reader.count(); }
  zipEntry entry(std::uint64_t i) const { return listed ? (*listed)[i] : reader.entry(i); }
};

// How an archive is opened: to read entries' data, or only to list them.
enum class archiveUse { read, list };

// Opens `archive` (an absolute path) read-only through a confined handle on
// its parent: FILE_REQUIRED for anything but a regular file, ENTRY_CHANGED
// when the opened file is not the examined one, ZIP_INVALID when the reader
// refuses it; file system errors explained under `stage`. To list, more
// entries than the list limit give ARCHIVE_TOO_MANY_ENTRIES.
std::expected<openedArchive, problem> openArchive(const std::string& archive, const std::string& stage,
                                                  archiveUse use = archiveUse::read,
                                                  const archiveLimits& lim = {});

// The tree of `reader`'s entries; ARCHIVE_TOO_MANY_ENTRIES above the list
// limit, before anything is built.
std::expected<archiveIndex, problem> indexArchive(const zipReader& reader, std::int64_t size,
                                                  const archiveLimits& lim = {});
// The same tree of entries already read.
std::expected<archiveIndex, problem> indexArchive(std::vector<zipEntry> entries, std::int64_t size,
                                                  const archiveLimits& lim = {});

struct loadedArchive {
  openedArchive opened;
  archiveIndex index;
  std::string archive;  // the .zip file's path
  std::string inner;    // the place inside it
};

// The one way browsing opens an archive: the display path split (or a plain
// path of a .zip file as its root; else INVALID_PATH), opened and indexed.
std::expected<loadedArchive, problem> loadArchive(std::string_view display, const std::string& stage,
                                                  const archiveLimits& lim = {},
                                                  archiveUse use = archiveUse::read);

// The issue that keeps `e` from being used, "" when none; `folder` says
// whether it is a folder.
std::string entryIssue(const zipEntry& e, bool& folder);

}  // namespace tarvolin
