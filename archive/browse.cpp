/*
 * Lets a zip be used like a folder: one folder of it is listed, one file is previewed, and a
 * staging folder is removed again. Listing and preview each load the archive anew and find their
 * node by its inner path, so nothing is kept between calls. An entry that cannot be used stays in
 * the listing with its issue, and a preview of it is refused with the matching problem. Removal
 * takes a path only after its text has passed a strict check, and then works inside an opened
 * staging folder.
 */
#include "archive/browse.h"

#include <sys/stat.h>

#include "archive/extract.h"
#include "archive/names.h"
#include "archive/problems.h"
#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "documents/problems.h"
#include "files/entry_checks.h"
#include "platform/confined.h"
#include "platform/private_folder.h"

namespace tarvolin {
namespace {

constexpr const char* listStage = "Open archive";
constexpr const char* previewStage = "Preview file";

// The inner path is built from the folder, so readme.txt in docs becomes docs/readme.txt. A folder
// that exists only through the names below it has no entry, and then the time stays unset.
entry entryOf(const archiveNode& node, const std::string& archive, const std::string& folder) {
  entry e;
  e.name = node.name;
  const std::string inner = folder.empty() ? node.name : folder + "/" + node.name;
  e.path = archiveDisplayPath(archive, inner, node.dir);
  e.kind = node.dir ? itemKind::folder : (node.issue.empty() ? itemKind::file : itemKind::other);
  e.archiveIssue = node.issue;
  // Folders get no size, and sizeKnown stays as it was, so the caller can tell this from an empty
  // file.
  if (!node.dir && node.entry) {
    e.size = node.entry->size;
    e.sizeKnown = true;
  }
  if (node.entry && node.entry->modified) e.modified = *node.entry->modified;
  return e;
}

}  // namespace

bool stagingName(std::string_view name) {
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Works on the text alone. A path that cleanPath would change is refused, which rules out ".." and
// a slash at the end, so comparing the part before the last slash really compares the parent
// folder.
std::optional<std::string> stagingFolder(const std::string& settingsFolder, std::string_view path) {
  if (path.empty() || path.front() != '/' || breaksLine(path) || cleanPath(path) != path) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (path.substr(0, slash) != joinPath(settingsFolder, archiveStagingFolder)) return std::nullopt;
  if (!stagingName(path.substr(slash + 1))) return std::nullopt;
  return std::string(path);
}

problem archiveIssueProblem(const archiveNode& node, const std::string& stage) {
  if (node.issue == "link") return problems::archiveLinkItem(stage);
  if (node.issue == "encrypted") return problems::archiveEncryptedItem(stage);
  if (node.issue == "unsupported") return problems::archiveUnsupportedItem(stage);
  // Also the answer for a folder, which has no issue of its own.
  return problems::archiveNotRegular(stage);
}

std::expected<archiveListing, problem> listArchive(std::string_view path, const archiveLimits& lim) {
  auto loaded = loadArchive(path, listStage, lim, archiveUse::list);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const archiveNode* node = loaded->index.find(loaded->inner);
  if (node == nullptr || !node->dir) return std::unexpected(problems::archiveEntryMissing(listStage));
  archiveListing out;
  const std::string& archive = loaded->archive;
  const std::string& inner = loaded->inner;
  out.list.path = archiveDisplayPath(archive, inner, true);
  if (inner.empty()) {
    const std::size_t slash = archive.rfind('/');
    // The parent of the archive root is the folder on disk. For /a.zip the slash is at 0 and
    // cutting there would leave nothing, hence the separate "/".
    out.list.parent = slash == 0 ? "/" : archive.substr(0, slash);
  } else {
    const std::size_t slash = inner.rfind('/');
    // docs/inner goes up to docs, and docs goes up to the archive root.
    out.list.parent = archiveDisplayPath(archive, slash == inner.npos ? "" : inner.substr(0, slash), true);
  }
  std::vector<entry> entries;
  entries.reserve(node->children.size());
  for (const auto& [name, child] : node->children) entries.push_back(entryOf(*child, archive, inner));
  out.list.entries = std::move(entries);
  out.info.archive = archive;
  out.info.folder = inner;
  // Counts the whole archive, whichever folder is listed.
  out.info.entries = countArchive(loaded->index.root);
  out.info.skipped = loaded->index.skipped.skipped;
  out.info.skippedCount = loaded->index.skipped.skippedCount;
  return out;
}

std::expected<filePreview, problem> previewArchive(std::string_view path, std::string_view name,
                                                   const archiveLimits& lim) {
  // Decided before the archive is opened, with the same answer as for a name that is not there.
  if (!validName(name) || name.find('\\') != name.npos)
    return std::unexpected(problems::archiveEntryMissing(previewStage));
  auto loaded = loadArchive(path, previewStage, lim);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const std::string inner =
      loaded->inner.empty() ? std::string(name) : loaded->inner + "/" + std::string(name);
  const archiveNode* node = loaded->index.find(inner);
  if (node == nullptr) return std::unexpected(problems::archiveEntryMissing(previewStage));
  if (node->dir || !node->issue.empty() || !node->entry)
    return std::unexpected(archiveIssueProblem(*node, previewStage));
  const zipEntry& e = *node->entry;
  // The declared size is checked before it is used to reserve memory.
  if (e.size > lim.previewBytes) return std::unexpected(problems::fileTooLarge());
  // The damaged-archive problem under this request's own stage.
  problem damaged = problems::zipDamaged();
  damaged.stage = previewStage;
  auto data = loaded->opened.reader.openData(e);
  if (!data) return std::unexpected(damaged);
  std::string bytes;
  // One byte more than declared, so data that runs on is noticed: with 8 declared, a ninth byte
  // makes got 9. It also keeps the buffer from being empty for an empty file.
  bytes.resize(static_cast<std::size_t>(e.size) + 1);
  std::size_t got = 0;
  for (;;) {
    auto n = (*data)(bytes.data() + got, bytes.size() - got);
    if (!n) return std::unexpected(damaged);
    if (*n == 0) break;
    got += *n;
    // Without this stop the next read would have no room left, and its 0 would look like the end
    // of the data.
    if (got == bytes.size()) break;
  }
  if (got != e.size) return std::unexpected(damaged);
  bytes.resize(got);
  const auto n = static_cast<std::int64_t>(got);
  // Judged on the first 12 bytes at most, before the content is classified.
  if (auto refused = previewAllowed(std::string_view(bytes).substr(0, std::min<std::size_t>(12, got)), n))
    return std::unexpected(std::move(*refused));
  return classifyPreview(name, bytes);
}

std::optional<problem> unstageArchive(const std::string& settingsFolder, std::string_view path) {
  auto folder = stagingFolder(settingsFolder, path);
  if (!folder) return problems::archiveStagingInvalid();
  auto staging = platform::confinedFolder::open(joinPath(settingsFolder, archiveStagingFolder));
  if (!staging) {
    // No staging folder at all means there is nothing to remove, which counts as done.
    if (staging.error().wrapsCondition(std::errc::no_such_file_or_directory)) return std::nullopt;
    return explain("Clean up upload", staging.error());
  }
  const std::string name = folder->substr(folder->rfind('/') + 1);
  auto seen = staging->lookup(name);
  if (!seen) {
    if (seen.error().wrapsCondition(std::errc::no_such_file_or_directory)) return std::nullopt;
    return explain("Clean up upload", seen.error());
  }
  removeTree(*staging, name);
  // Whether the removal worked is decided by looking again, not by removeTree itself. A name still
  // there is reported as a folder that is not empty.
  if (auto still = staging->lookup(name); still)
    return explain("Clean up upload", systemError(ENOTEMPTY, "remove " + *folder));
  return std::nullopt;
}

}  // namespace tarvolin
