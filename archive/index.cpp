/*
 * Opens a ZIP file and turns its flat list of entries into a tree of folders and files that can be
 * searched by path. loadArchive splits the given path, has openArchive check and open the file,
 * and passes the entries to buildIndex, which screens each name, classifies the entry and inserts
 * it. Entries come from a direct reading of the file where that works, else from the libzip
 * reader. Entries with unsafe or repeated names stay out of the tree and are noted in the index's
 * skipped list.
 */
#include "archive/index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

#include "archive/names.h"
#include "archive/problems.h"
#include "core/text.h"
#include "files/entry_checks.h"
#include "files/problems.h"
#include "platform/confined.h"

namespace tarvolin {
namespace {

// Bounds the skip records kept, not the count: 250 skipped entries give a count of 250 and 100
// records.
constexpr std::size_t keptSkips = 100;

bool endsInSlash(std::string_view s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// The node itself is not counted. A folder with two files and a subfolder holding one file gives
// 4. The recursion goes as deep as the folders nest.
std::int64_t countBelow(const archiveNode& node) {
  std::int64_t n = 0;
  for (const auto& [name, child] : node.children) n += 1 + countBelow(*child);
  return n;
}

}  // namespace

void archiveResult::skip(std::string skippedName, std::string why) {
  ++skippedCount;
  if (skipped.size() < keptSkips) skipped.push_back(archiveSkip{std::move(skippedName), std::move(why)});
}

// Walks the path one element at a time, making missing folders on the way, and returns false if
// the name is taken or runs through a file. Either refusal needs a node that was already there,
// and so were its parents, so a refused insert adds nothing to the tree.
bool archiveIndex::insert(const std::string& name, std::unique_ptr<archiveNode> node, folderPlaces* places) {
  archiveNode* at = &root;
  std::size_t start = 0;
  // Elements are looked up as views: a name is copied only into the node
  // that keeps it, which matters across the hundred thousand entries an
  // archive may list.
  const std::string_view whole = name;
  const std::size_t lastSlash = whole.rfind('/');
  if (places != nullptr && lastSlash != whole.npos) {
    // Only folders are kept, and a folder stays one.
    if (auto known = places->find(whole.substr(0, lastSlash)); known != places->end()) {
      // With "a/b" known, "a/b/c.txt" starts at "c.txt". The stored pointers stay valid because
      // each node is owned through a unique_ptr and does not move when its map grows.
      at = known->second;
      start = lastSlash + 1;
    }
  }
  for (;;) {
    const std::size_t end = whole.find('/', start);
    const std::string_view part = whole.substr(start, end == whole.npos ? whole.npos : end - start);
    // One search finds the place and, where the name is new, where it goes.
    auto it = at->children.lower_bound(part);
    const bool fresh = it == at->children.end() || it->first != part;
    if (end == whole.npos) {
      if (fresh) {
        node->name = std::string(part);
        at->children.emplace_hint(it, node->name, std::move(node));
        return true;
      }
      archiveNode& existing = *it->second;
      // A folder first made for "a/b.txt" has no entry of its own, so a later "a/" supplies it and
      // the children stay. A second "a/" finds the entry set and is refused.
      if (existing.dir && node->dir && !existing.entry && existing.issue.empty()) {
        existing.entry = std::move(node->entry);
        return true;
      }
      return false;
    }
    if (fresh) {
      auto folder = std::make_unique<archiveNode>();
      folder->name = std::string(part);
      folder->dir = true;
      it = at->children.emplace_hint(it, folder->name, std::move(folder));
    }
    // A file cannot hold children: after a file "a", the entry "a/b" is refused.
    if (!it->second->dir) return false;
    at = it->second.get();
    if (places != nullptr) places->try_emplace(std::string(whole.substr(0, end)), at);
    start = end + 1;
  }
}

// An empty name gives the root. A name that is absent, or that goes on below a file, gives null.
const archiveNode* archiveIndex::find(std::string_view name) const {
  const archiveNode* at = &root;
  if (name.empty()) return at;
  std::size_t start = 0;
  for (;;) {
    if (!at->dir) return nullptr;
    const std::size_t end = name.find('/', start);
    const std::string_view part = name.substr(start, end == name.npos ? name.npos : end - start);
    auto it = at->children.find(part);
    if (it == at->children.end()) return nullptr;
    at = it->second.get();
    if (end == name.npos) return at;
    start = end + 1;
  }
}

std::int64_t countArchive(const archiveNode& node) { return countBelow(node); }

// The order of the tests decides the answer. Encryption comes first, so an encrypted folder entry
// is not marked as a folder; a link comes before the test for a trailing slash; and folders return
// before the method is looked at.
std::string entryIssue(const zipEntry& e, bool& folder) {
  folder = false;
  if (e.encrypted) return "encrypted";
  const std::uint32_t type = e.mode & S_IFMT;
  if (type == S_IFLNK) return "link";
  if (type == S_IFDIR || endsInSlash(e.name)) {
    folder = true;
    return "";
  }
  if (type == S_IFIFO || type == S_IFSOCK || type == S_IFBLK || type == S_IFCHR) return "special";
  // In the ZIP format method 0 is stored and 8 is deflate.
  if (e.method != 0 && e.method != 8) return "unsupported";
  return "";
}

std::expected<openedArchive, problem> openArchive(const std::string& archive, const std::string& stage,
                                                  archiveUse use, const archiveLimits& lim) {
  const std::size_t slash = archive.rfind('/');
  // For "/x.zip" the part before the slash is empty, so the root is named explicitly. The path
  // must contain a slash.
  const std::string parent = slash == 0 ? "/" : archive.substr(0, slash);
  const std::string name = archive.substr(slash + 1);
  auto folder = platform::confinedFolder::open(parent);
  if (!folder) return std::unexpected(explain(stage, folder.error()));
  auto seen = folder->lookup(name);
  if (!seen) return std::unexpected(explain(stage, seen.error()));
  // Refused before opening, since opening a FIFO for reading could block.
  if (!S_ISREG(seen->st_mode)) return std::unexpected(problems::archiveFileRequired(stage));
  auto file = folder->openFile(name, O_RDONLY);
  if (!file) return std::unexpected(explain(stage, file.error()));
  struct stat now {};
  // The name may have been given to another file between the lookup and the open, so the opened
  // descriptor is compared with what was looked up.
  if (::fstat(file->get(), &now) != 0 || !S_ISREG(now.st_mode) || !platform::sameFile(now, *seen))
    return std::unexpected(problems::entryChanged(stage));
  if (use == archiveUse::list) {
    std::uint64_t declared = 0;
    auto listed = readListedEntries(file->get(), now.st_size, lim.listMaxEntries, declared);
    // Tested before the listing itself, so an archive declaring too many entries gets that answer
    // and does not fall through to libzip.
    if (declared > lim.listMaxEntries)
      return std::unexpected(problems::archiveTooManyEntries(lim.listMaxEntries));
    if (listed) {
      openedArchive o;
      o.file = std::move(*file);
      o.size = now.st_size;
      // Listing needs no entry data, so the reader stays unset here; callers must test listed
      // before they use it.
      o.listed = std::move(listed);
      return o;
    }
  }
  auto reader = zipReader::open(file->get(), now.st_size);
  if (!reader) return std::unexpected(problems::zipNotReadable(stage));
  openedArchive o;
  // The entries as the direct reading gives them, where it takes the
  // archive: libzip turns recorded times into local time and back, which is
  // an hour off for a time the clocks skipped in spring.
  std::uint64_t declared = 0;
  o.listed = readListedEntries(file->get(), now.st_size, std::numeric_limits<std::uint64_t>::max(), declared);
  // If the two readings disagree on the number of entries, the direct one is dropped and the index
  // is built from the reader's.
  if (o.listed && o.listed->size() != reader->count()) o.listed.reset();
  o.file = std::move(*file);
  o.size = now.st_size;
  o.reader = std::move(*reader);
  return o;
}

namespace {

template <typename entryAt>
std::expected<archiveIndex, problem> buildIndex(std::uint64_t n, entryAt&& at, std::int64_t size,
                                                const archiveLimits& lim) {
  if (n > lim.listMaxEntries) return std::unexpected(problems::archiveTooManyEntries(lim.listMaxEntries));
  archiveIndex index;
  index.size = size;
  // Lives for this build only, as it points into the nodes of the tree being filled.
  folderPlaces places;
  for (std::uint64_t i = 0; i < n; ++i) {
    zipEntry e = at(i);
    auto screened = screenArchiveName(e.name);
    auto& normal = screened.normal;
    // A folder entry whose name normalizes to nothing stands for the root, which already exists,
    // so it is passed over without a skip record.
    if (normal && normal->empty() && endsInSlash(e.name)) continue;
    if (!normal || !screened.entryPath) {
      index.skipped.skip(shownArchiveName(e.name), "unsafe");
      continue;
    }
    auto node = std::make_unique<archiveNode>();
    bool folder = false;
    // The entry is classified before it is moved into the node, as entryIssue reads its name and
    // mode.
    node->issue = entryIssue(e, folder);
    node->dir = folder;
    node->entry = std::move(e);
    // The first entry of a name wins and later ones are recorded as duplicates, except a folder
    // entry that completes a folder made implicitly.
    if (!index.insert(*normal, std::move(node), &places))
      index.skipped.skip(shownArchiveName(*normal), "duplicate");
  }
  return index;
}

}  // namespace

std::expected<archiveIndex, problem> indexArchive(const zipReader& reader, std::int64_t size,
                                                  const archiveLimits& lim) {
  return buildIndex(
      reader.count(), [&reader](std::uint64_t i) { return reader.entry(i); }, size, lim);
}

std::expected<archiveIndex, problem> indexArchive(std::vector<zipEntry> entries, std::int64_t size,
                                                  const archiveLimits& lim) {
  // Each index is asked for once, so entries can be moved out of the vector instead of copied.
  return buildIndex(
      entries.size(), [&entries](std::uint64_t i) { return std::move(entries[i]); }, size, lim);
}

std::expected<loadedArchive, problem> loadArchive(std::string_view display, const std::string& stage,
                                                  const archiveLimits& lim, archiveUse use) {
  loadedArchive l;
  if (auto place = splitArchivePath(display)) {
    l.archive = std::move(place->archive);
    l.inner = std::move(place->inner);
  } else {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is taken as
    // the last element.
    const std::string_view last = display.substr(display.rfind('/') + 1);
    if (!validLocalFolderPath(display) || asciiLower(localExtension(display)) != ".zip" ||
        !validLocalCopyName(last))
      return std::unexpected(problems::archivePathInvalid(stage));
    // The path names the archive itself, so inner keeps its initial value.
    l.archive = std::string(display);
  }
  auto opened = openArchive(l.archive, stage, use, lim);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The direct listing is preferred even when a reader is there too, because its times are the
  // recorded ones.
  auto index = opened->listed ? indexArchive(std::move(*opened->listed), opened->size, lim)
                              : indexArchive(opened->reader, opened->size, lim);
  // Its entries were moved into the index, so the emptied list is dropped before the opened
  // archive is handed on.
  opened->listed.reset();
  if (!index) return std::unexpected(std::move(index.error()));
  l.opened = std::move(*opened);
  l.index = std::move(*index);
  return l;
}

}  // namespace tarvolin
