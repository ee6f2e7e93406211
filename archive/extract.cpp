/*
 * Creates the folders and files for archive entries below a confined folder handle, and removes
 * them again on request. unzipFile does the main work in a fixed order: parent folders, the
 * entry's data stream, a new file, the capped copy, then mode, time and close. It returns at the
 * first failure and leaves any partial file in place. The other functions pick a free folder name,
 * build or remove trees and turn errors into problems.
 */
#include "archive/extract.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/metered_reader.h"
#include "archive/problems.h"
#include "core/text.h"
#include "files/entry_checks.h"
#include "platform/private_folder.h"

namespace tarvolin {
namespace {

constexpr const char* extractStage = "Extract archive";

void setTimes(int fd, std::int64_t modified) {
  // UTIME_NOW in the nanosecond field makes the kernel use the current time for access and ignore
  // the seconds beside it.
  struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(modified), 0}};
  (void)::futimens(fd, times);
}

}  // namespace

std::string archiveFolderName(std::string_view archiveName) {
  std::string name(archiveName);
  // The suffix matches in any case and is cut once: "Photos.ZIP" gives "Photos", "a.zip.zip" gives
  // "a.zip".
  if (name.size() >= 4 && asciiLower(name.substr(name.size() - 4)) == ".zip") name.resize(name.size() - 4);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (validLocalCopyName(name) && name.front() != '.') return name;
  return "Archive";
}

result<std::string> makeUniqueFolder(const platform::confinedFolder& at, const std::string& name) {
  for (int n = 1; n <= 1000; ++n) {
    std::string candidate = n == 1 ? name : fmt::format("{} ({})", name, n);
    // The attempt itself tells whether a name is taken, so nothing can claim it between a check
    // and the creation. Errors other than an existing name end the search at once.
    auto made = at.makeFolder(candidate, 0755);
    if (made) return candidate;
    if (!made.error().wrapsCondition(std::errc::file_exists)) return fail(std::move(made.error()));
  }
  return fail(systemError(EEXIST, "make folder " + name));
}

status makeFolders(const platform::confinedFolder& at, const std::string& rel) {
  // Most files land in a folder an earlier entry made.
  if (auto seen = at.lookup(rel); seen && S_ISDIR(seen->st_mode)) return {};
  std::size_t end = 0;
  while (end != rel.npos) {
    // For "a/b/c" the prefixes are "a", "a/b" and "a/b/c"; npos makes the last one the whole path
    // and ends the loop.
    end = rel.find('/', end + 1);
    const std::string prefix = rel.substr(0, end);
    auto made = at.makeFolder(prefix, 0755);
    if (made) continue;
    if (!made.error().wrapsCondition(std::errc::file_exists)) return made;
    auto seen = at.lookup(prefix);
    if (!seen) return fail(std::move(seen.error()));
    // Something other than a folder holds the name, so the original "exists" error is returned,
    // which extractProblem reports as a duplicate name.
    if (!S_ISDIR(seen->st_mode)) return made;
  }
  return {};
}

void removeTree(const platform::confinedFolder& at, const std::string& rel) {
  auto seen = at.lookup(rel);
  if (!seen) return;
  if (!S_ISDIR(seen->st_mode)) {
    (void)at.remove(rel, false);
    return;
  }
  if (auto folder = platform::confinedFolder::openBelow(at, rel)) platform::removeBelow(folder->fd());
  (void)at.remove(rel, true);
}

void setFolderTime(const platform::confinedFolder& at, const std::string& rel, std::int64_t modified) {
  auto folder = platform::confinedFolder::openBelow(at, rel);
  // Call this after the folder's last entry is written, since adding or removing entries updates
  // its modification time.
  if (folder) setTimes(folder->fd(), modified);
}

std::string partToken() {
  auto token = randomToken();
  return token ? token->substr(0, 16) : std::string("0000000000000000");
}

problem extractProblem(const error& e) {
  if (e.wrapsCondition(std::errc::file_exists)) return problems::zipDuplicateName();
  return explain(extractStage, e);
}

std::expected<std::uint64_t, problem> unzipFile(const archiveEnv& env, const context& ctx,
                                                const platform::confinedFolder& at, zipReader& reader,
                                                const zipEntry& entry, const std::string& rel,
                                                std::uint64_t limit, transferProgress& progress,
                                                std::string* madeFolder) {
  if (const std::size_t slash = rel.rfind('/'); slash != rel.npos) {
    const std::string_view parent = std::string_view(rel).substr(0, slash);
    if (madeFolder == nullptr || *madeFolder != parent) {
      // Cleared first, so a failed attempt does not leave a remembered parent behind. With "a/x"
      // then "a/y", the second call skips makeFolders.
      if (madeFolder != nullptr) madeFolder->clear();
      if (auto made = makeFolders(at, std::string(parent)); !made)
        return std::unexpected(extractProblem(made.error()));
      if (madeFolder != nullptr) madeFolder->assign(parent);
    }
  }
  // Opened before the file is created, so an entry that cannot be read leaves no empty file.
  auto data = reader.openData(entry);
  if (!data) {
    if (zipFaultOf(data.error()) == zipFault::unsupported)
      return std::unexpected(problems::zipUnsupported(true));
    return std::unexpected(problems::zipDamaged());
  }
  // O_EXCL refuses a name already present, and 0600 keeps the contents private to the owner while
  // they are being written.
  auto file = at.openFile(rel, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(extractProblem(file.error()));
  if (env.hooks.beforeData) env.hooks.beforeData(ctx);
  archiveReader metered(std::move(*data), ctx, &progress);
  const copied c = copyLimited(metered, file->get(), std::min(limit, entry.size));
  // Checked before the copy's own errors, so a stop is reported as such and not as a failed read.
  if (auto done = ctx.done()) return std::unexpected(explain(extractStage, *done));
  if (c.over) return std::unexpected(problems::zipTooLarge(env.lim));
  if (c.readError) {
    if (zipFaultOf(*c.readError)) return std::unexpected(problems::zipDamaged());
    return std::unexpected(extractProblem(*c.readError));
  }
  if (c.writeError) return std::unexpected(extractProblem(*c.writeError));
  // The mask drops set-id and sticky bits and write access for group and others: 0666 becomes
  // 0644. The owner can always read, so 0111 becomes 0511. If nothing remains, the file keeps
  // 0600.
  const mode_t perm = entry.mode & 0755;
  if (perm != 0) (void)::fchmod(file->get(), perm | 0400);
  // Set after the copy, because writing would move the modification time again.
  if (entry.modified) setTimes(file->get(), *entry.modified);
  // Some file systems report a failed write only at close, so success is not given before this.
  if (auto closed = file->close(rel); !closed) return std::unexpected(extractProblem(closed.error()));
  return c.bytes;
}

}  // namespace tarvolin
