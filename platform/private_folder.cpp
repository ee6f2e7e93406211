/*
 * Makes, empties and sweeps private temporary folders, holding folders open and naming entries
 * relative to them, so that a renamed path does not redirect a removal. A new folder is locked
 * through its descriptor for as long as its value holds it. The sweep tries for the same lock and
 * passes over a folder where it fails. Both ways of removal empty the folder through removeBelow
 * and then unlink its name.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/confined.h"

namespace tarvolin::platform {
namespace {

// The names in the folder `fd` (not "." and ".."); empty when it cannot be read.
std::vector<std::string> namesIn(int fd) {
  // An unreadable folder counts as empty, so a removal goes on with its siblings.
  auto names = readFolderNames(fd, "folder");
  return names ? std::move(*names) : std::vector<std::string>{};
}

// The starting folder is depth 0. With a limit of 1, entries of its subfolders still go, but a
// folder nested below those keeps its contents, and so it and the folders above it stay.
void removeBelowAt(int fd, std::size_t depth, const privateFolderLimits& lim) {
  if (depth > lim.depth) return;
  // The names are gathered before the first removal, so deleting does not disturb the listing.
  for (const std::string& child : namesIn(fd)) {
    struct stat st {};
    if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The folder's own unlink is tried even when it could not be opened or emptied; AT_REMOVEDIR
    // takes an empty folder and fails on others.
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a link put in place of the folder since the look is not entered.
      auto below = openFileAt(fd, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (below) removeBelowAt(below->get(), depth + 1, lim);
      ::unlinkat(fd, child.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, child.c_str(), 0);
    }
  }
}

}  // namespace

// "/var//tmp/../x/" becomes "/var/x". The cleaning works on the text alone: ".." drops the name
// before it, even if that name is a link.
std::string temporaryRoot() {
  const char* t = std::getenv("TMPDIR");
  if (t == nullptr || t[0] != '/') return "/tmp";
  // Cleaned by the slash rules: no empty, "." or ".." elements.
  std::vector<std::string> parts;
  std::string_view rest = t;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to drop and stays at the root.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

void removeBelow(int fd, const privateFolderLimits& lim) { removeBelowAt(fd, 0, lim); }

// The folder held so far is removed before the other one is taken over. Without the self check,
// assigning a value to itself would delete its own folder.
privateTempFolder& privateTempFolder::operator=(privateTempFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    root_ = std::move(other.root_);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

result<privateTempFolder> privateTempFolder::make(const std::string& root, std::string_view prefix) {
  privateTempFolder f;
  // The root is opened before anything is made, so a failure here leaves nothing to undo.
  auto held = openFile(root, O_RDONLY | O_DIRECTORY);
  if (!held) return fail(held.error());
  std::string pattern = root;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  f.name_ = std::string(prefix) + "XXXXXX";
  pattern += f.name_;
  if (::mkdtemp(pattern.data()) == nullptr) return fail(systemError(errno, "make a folder in " + root));
  f.path_ = pattern;
  // mkdtemp fills in the six X's in place, so the name is read back from the tail: for
  // "/tmp/work-XXXXXX" the last 11 characters.
  f.name_ = pattern.substr(pattern.size() - f.name_.size());
  f.root_ = std::move(*held);
  auto opened = openFileAt(f.root_.get(), f.name_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  // `folder_` is not set yet, so the destructor's remove() would do nothing; the new folder has to
  // be unlinked by hand.
  if (!opened) {
    ::unlinkat(f.root_.get(), f.name_.c_str(), AT_REMOVEDIR);
    return fail(opened.error());
  }
  f.folder_ = std::move(*opened);
  if (::flock(f.folder_.get(), LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because the calls in remove() can change errno.
    const int err = errno;
    f.remove();
    return fail(systemError(err, "lock " + pattern));
  }
  return f;
}

void privateTempFolder::remove() {
  if (!folder_) return;
  // Contents go first, since only an empty folder can be unlinked. The descriptors close last:
  // both are needed until then, and folder_ carries the lock.
  removeBelow(folder_.get());
  // Only the folder this value made goes: not whatever took its name since.
  struct stat held {
  }, named{};
  if (::fstat(folder_.get(), &held) == 0 &&
      ::fstatat(root_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
    ::unlinkat(root_.get(), name_.c_str(), AT_REMOVEDIR);
  folder_.reset();
  root_.reset();
  path_.clear();
  name_.clear();
}

std::size_t sweepPrivateFolders(const std::string& root, std::string_view prefix,
                                std::chrono::system_clock::time_point before,
                                const privateFolderLimits& lim) {
  std::size_t removed = 0;
  auto held = openFile(root, O_RDONLY | O_DIRECTORY);
  if (!held) return removed;
  const int at = held->get();
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  for (const std::string& name : namesIn(at)) {
    // A name equal to the prefix has no random part, so make() did not create it.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The mask 07777 includes the set-id and sticky bits, so a folder with mode 01700 is left
    // alone.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) continue;
    const long long changed = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // A folder changed exactly at `before` is kept.
    if (changed >= limit) continue;
    auto folder = openFileAt(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) continue;
    struct stat opened {};
    // The owner, mode and time were checked by name; this ties them to the folder that was really
    // opened.
    if (::fstat(folder->get(), &opened) != 0 || !sameFile(st, opened)) continue;
    // A running engine holds the lock of the folders it works in.
    if (::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) continue;
    removeBelow(folder->get(), lim);
    // Counted only once it is gone: a folder not fully emptied stays and is not in the result.
    if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

}  // namespace tarvolin::platform
