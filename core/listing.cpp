/*
 * Turns one folder of this computer into a sorted list of entries. listLocal reads the names from
 * an open folder, then statDirEntries reads the items' information, spread over threads when there
 * is enough of it, while byteOrder sorts indexes on the calling thread. Entries are built in that
 * order, followLocalLinks gives links the kind of their targets, and foldersFirst moves folders
 * ahead. The sequence matters: a link may turn into a folder, so it must be resolved before the
 * move, and the link budget is spent in name order.
 */
#include "core/listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "net/descriptor.h"
#include "platform/folders.h"
#include "platform/processors.h"

namespace tarvolin {
namespace {

// The indexes of `names` in byte order.
std::vector<std::uint32_t> byteOrder(const std::vector<std::string>& names) {
  // Indexes are sorted rather than the strings because the workers of statDirEntries may be
  // reading `names` at the same moment, so nothing here may move or change it.
  std::vector<std::uint32_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
  return order;
}

// The names came in byte order and are unique, so moving the folders ahead,
// each part in its own order, gives `sortEntries` order without sorting a
// hundred thousand entries a second time. In place: std::stable_partition's
// buffer is a second copy of every entry, whose fresh pages cost more than
// the moves, and most large folders need no move at all.
void foldersFirst(std::vector<entry>& entries) {
  const auto isFolder = [](const entry& e) { return e.kind == itemKind::folder; };
  if (std::is_partitioned(entries.begin(), entries.end(), isFolder)) return;
  const auto folders = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), isFolder));
  // Where each entry goes, then that permutation applied cycle by cycle.
  std::vector<std::size_t> to(entries.size());
  std::size_t nextFolder = 0, nextOther = folders;
  // For file, folder, file, folder there are 2 folders, so `to` becomes 2, 0, 3, 1: folders count
  // from 0 and the rest from 2, which keeps the order within both parts.
  for (std::size_t i = 0; i < entries.size(); ++i) to[i] = isFolder(entries[i]) ? nextFolder++ : nextOther++;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each swap puts one entry in its final slot j and makes to[j] equal j, so the loop ends. In
    // that example slot 0 swaps with 2, then 3, then 1, and the later slots are already right.
    while (to[i] != i) {
      const std::size_t j = to[i];
      std::swap(entries[i], entries[j]);
      std::swap(to[i], to[j]);
    }
  }
}

}  // namespace

itemKind kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return itemKind::folder;
  if (S_ISREG(mode)) return itemKind::file;
  return itemKind::other;
}

void sortEntries(std::vector<entry>& entries) {
  const auto before = [](const entry& a, const entry& b) {
    const bool af = a.kind == itemKind::folder, bf = b.kind == itemKind::folder;
    if (af != bf) return af;
    return a.name < b.name;
  };
  // Servers mostly send a folder in name order already; one pass tells, where
  // sorting would still compare and move every entry many times.
  if (std::is_sorted(entries.begin(), entries.end(), before)) return;
  std::sort(entries.begin(), entries.end(), before);
}

// Blocks round up, so 513 items in blocks of 512 make 2 blocks and at most 2 workers. A block of
// zero counts as one, which avoids a division by zero.
std::size_t statWorkers(std::size_t items, std::size_t processors, const listingLimits& limits) {
  const std::size_t block = std::max<std::size_t>(limits.block, 1);
  const std::size_t blocks = (items + block - 1) / block;
  return std::min(blocks, std::min(processors, limits.workers));
}

std::vector<itemStat> statDirEntries(int folderFd, const std::vector<std::string>& names,
                                     const listingLimits& limits, const std::function<void()>& meanwhile) {
  // There is one slot per name from the start, so workers write separate elements without a lock
  // and the vector is not resized under them.
  std::vector<itemStat> out(names.size());
  auto readOne = [&](std::size_t i) {
    struct stat st {};
    if (::fstatat(folderFd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    out[i] = {.read = true,
              .mode = st.st_mode,
              .size = static_cast<std::uint64_t>(st.st_size),
              .modified = st.st_mtim.tv_sec};
  };
  const std::size_t workers = statWorkers(names.size(), platform::usableProcessors(), limits);
  if (workers <= 1) {
    for (std::size_t i = 0; i < names.size(); ++i) readOne(i);
    if (meanwhile) meanwhile();
    return out;
  }
  const std::size_t block = std::max<std::size_t>(limits.block, 1);
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (;;) {
          // Claiming a block is one atomic step, so no two workers get the same names. With 1300
          // names and blocks of 512 the starts are 0, 512 and 1024, the last block cut at 1300; a
          // worker that draws 1536 stops.
          const std::size_t start = next.fetch_add(block);
          if (start >= names.size()) return;
          const std::size_t end = std::min(start + block, names.size());
          for (std::size_t i = start; i < end; ++i) readOne(i);
        }
      });
    }
    if (meanwhile) meanwhile();
  }  // the pool joins here
  return out;
}

void followLocalLinks(std::vector<entry>& entries, const listingLimits& limits) {
  std::size_t spent = 0;
  for (entry& e : entries) {
    if (!e.isSymlink) continue;
    e.link = true;
    // Links that turn out broken or looping use up the budget too, since it counts attempts and
    // not successes.
    if (spent >= limits.linkResolutions) {
      e.linkIssue = "limit";
      continue;
    }
    ++spent;
    struct stat target {};
    if (::stat(e.path.c_str(), &target) != 0) {
      e.linkIssue = errno == ELOOP ? "loop" : errno == ENOENT ? "broken" : "unresolved";
      continue;
    }
    if (S_ISDIR(target.st_mode)) {
      e.kind = itemKind::folder;
      e.size = 0;
      e.sizeKnown = false;
      e.modified = target.st_mtim.tv_sec;
      continue;
    }
    if (!S_ISREG(target.st_mode)) {
      e.linkIssue = "unresolved";
      continue;
    }
    char* resolved = ::realpath(e.path.c_str(), nullptr);
    if (resolved == nullptr) {
      e.linkIssue = "unresolved";
      continue;
    }
    std::string where(resolved);
    std::free(resolved);
    // The path may have changed since ::stat, so the resolved path is looked up again and must be
    // the same regular file by device and inode. Otherwise the link keeps its own kind, size and
    // time.
    struct stat own {};
    if (where.empty() || where.front() != '/' || ::lstat(where.c_str(), &own) != 0 || !S_ISREG(own.st_mode) ||
        own.st_dev != target.st_dev || own.st_ino != target.st_ino) {
      e.linkIssue = "unresolved";
      continue;
    }
    e.kind = itemKind::file;
    e.target = where;
    e.size = static_cast<std::uint64_t>(own.st_size);
    e.sizeKnown = true;
    e.modified = own.st_mtim.tv_sec;
  }
}

result<localFolder> listLocal(const std::string& folder, const listingLimits& limits) {
  std::string wanted = folder;
  if (wanted.empty()) {
    auto home = platform::homeFolder();
    if (!home) return fail(home.error());
    wanted = *home;
  }
  auto path = absolutePath(wanted);
  if (!path) return fail(path.error());

  auto dir = openFile(*path, O_RDONLY | O_DIRECTORY);
  if (!dir) return fail(systemError(dir.error().code.value(), "open folder " + *path));
  auto names = readFolderNames(dir->get(), "folder " + *path);
  if (!names) return fail(names.error());
  // The name order is worked out while the workers read the information.
  std::vector<std::uint32_t> order;
  // `order` is filled by the time this returns, also when no workers run, since `meanwhile` is
  // called on both paths.
  auto info = statDirEntries(dir->get(), *names, limits, [&] { order = byteOrder(*names); });

  localFolder out;
  out.list.path = *path;
  out.list.parent = parentPath(*path);
  // The root already ends in a slash; adding another would give "//tmp".
  const std::string prefix = *path == "/" ? *path : *path + "/";
  std::vector<entry> entries;
  entries.reserve(names->size());
  for (std::uint32_t i : order) {
    const itemStat& st = info[i];
    if (!st.read) continue;
    std::string& name = (*names)[i];
    if (!validUTF8(name)) {
      ++out.badNames;
      continue;
    }
    entry& e = entries.emplace_back();
    e.path.reserve(prefix.size() + name.size());
    e.path.append(prefix).append(name);
    e.name = std::move(name);
    e.kind = kindOfMode(st.mode);
    e.size = st.size;
    e.modified = st.modified;
    e.sizeKnown = e.kind == itemKind::file;
    e.isSymlink = S_ISLNK(st.mode);
  }
  followLocalLinks(entries, limits);
  foldersFirst(entries);
  out.list.entries = std::move(entries);
  return out;
}

}  // namespace tarvolin
