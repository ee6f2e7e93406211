/*
 * Resolves paths below an open folder from its descriptor. openBeneath tries the openat2 system
 * call first and, once the kernel reports it unsupported, uses the element-by-element walk for the
 * rest of the process. Operations that act on a name instead of opening it (lookup, makeFolder,
 * remove, linkTo) go through parentOf, which opens the folder holding the last name, and then pass
 * that descriptor and name to an "at" system call. replaceWith and moveNoReplace skip this
 * resolution and accept only names without a slash. The path string kept beside the descriptor
 * serves messages and path(), not the opening of anything below.
 */
#include "platform/confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace tarvolin::platform {
namespace {

// Cleared the first time the kernel answers that it has no openat2.
std::atomic<bool> haveOpenat2{true};

// Joins for display with exactly one slash added where needed: "/srv" and "a/b" give "/srv/a/b",
// while "/" and "a" give "/a".
std::string named(const std::string& base, std::string_view rel) {
  if (rel.empty() || rel == ".") return base;
  std::string out = base;
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

result<descriptor> openat2Call(int folder, const std::string& rel, int flags, mode_t mode) {
  // Zeroed first because the kernel reads the whole structure, whose size is passed along with it.
  struct open_how how {};
  how.flags = static_cast<__u64>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, folder, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return descriptor(static_cast<int>(fd));
    // A signal interrupted the call before it opened anything, so the same request is repeated.
    if (errno == EINTR) continue;
    return fail(systemError(errno, "open " + rel));
  }
}

// A folder descriptor that either borrows the handle's own or owns a new one.
struct parentFolder {
  descriptor owned;
  int fd = -1;
  std::string name;
};

}  // namespace

result<descriptor> openBeneathByWalk(int folder, std::string_view rel, int flags, mode_t mode) {
  // These views point into `rel`, so its storage must stay alive until the walk ends.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == rel.npos) slash = rel.size();
    std::string_view part = rel.substr(start, slash - start);
    // Refused before anything is opened, even where the path would stay inside: "a/../b" fails
    // too, since the walk keeps no way back up.
    if (part == "..") return fail(systemError(EXDEV, "open " + std::string(rel)));
    // Empty and "." elements are dropped, so "a//./b" becomes "a", "b".
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  // Splitting drops the empty element before a leading slash, so without this check "/etc" would
  // be walked as "etc" below the folder.
  if (!rel.empty() && rel.front() == '/') return fail(systemError(EXDEV, "open " + std::string(rel)));
  // A path such as "." leaves no elements; this one opens the folder itself and keeps parts.back()
  // valid.
  if (parts.empty()) parts.push_back(".");
  descriptor held;
  int at = folder;
  // Opens all but the last element, each from the one before: "a/b/c" opens "a" from `folder` and
  // "b" from "a", leaving "c" for the caller's flags. `folder` is borrowed and never moves into
  // `held`.
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    auto next = openFileAt(at, std::string(parts[k]), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!next) return fail(wrapError("open " + std::string(rel), next.error()));
    // Replaced only after the next element is open, because `at` may still refer to the descriptor
    // held until now.
    held = std::move(*next);
    at = held.get();
  }
  auto last = openFileAt(at, std::string(parts.back()), flags | O_NOFOLLOW, mode);
  if (!last) return fail(wrapError("open " + std::string(rel), last.error()));
  return last;
}

result<descriptor> openBeneath(int folder, std::string_view rel, int flags, mode_t mode) {
  const std::string r = rel.empty() ? std::string(".") : std::string(rel);
  if (haveOpenat2.load(std::memory_order_relaxed)) {
    auto opened = openat2Call(folder, r, flags, mode);
    if (opened || !opened.error().wrapsCondition(std::errc::function_not_supported)) return opened;
    // Relaxed order is enough: the flag guards no other data, and threads racing here store the
    // same value and each fall through to the walk.
    haveOpenat2.store(false, std::memory_order_relaxed);
  }
  return openBeneathByWalk(folder, r, flags, mode);
}

result<confinedFolder> confinedFolder::open(const std::string& path, lastLink last) {
  auto fd = ::tarvolin::openFile(path, O_RDONLY | O_DIRECTORY | (last == lastLink::refused ? O_NOFOLLOW : 0));
  if (!fd) return fail(fd.error());
  confinedFolder f;
  f.fd_ = std::move(*fd);
  f.path_ = path;
  return f;
}

result<confinedFolder> confinedFolder::openBelow(const confinedFolder& base, std::string_view rel) {
  auto fd = openBeneath(base.fd(), rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(wrapError(named(base.path_, rel), fd.error()));
  confinedFolder f;
  f.fd_ = std::move(*fd);
  f.path_ = named(base.path_, rel);
  return f;
}

// Splits at the last slash: "a/b/c" gives a descriptor for "a/b" and the name "c", which is not
// looked up here. Without a slash the descriptor is empty, telling the caller to use this folder's
// own.
result<std::pair<descriptor, std::string>> confinedFolder::parentOf(std::string_view rel) const {
  auto slash = rel.rfind('/');
  if (slash == rel.npos) return std::pair<descriptor, std::string>{descriptor(), std::string(rel)};
  auto parent = openBeneath(fd(), rel.substr(0, slash), O_RDONLY | O_DIRECTORY);
  if (!parent) return fail(wrapError(named(path_, rel), parent.error()));
  return std::pair<descriptor, std::string>{std::move(*parent), std::string(rel.substr(slash + 1))};
}

result<std::vector<std::string>> confinedFolder::names() const {
  // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and the
  // handle stays usable.
  int dup = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return fail(systemError(errno, "read " + path_));
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(dup);
    return fail(systemError(err, "read " + path_));
  }
  // A duplicate shares its offset with the handle: start from the beginning.
  ::rewinddir(dir);
  std::vector<std::string> out;
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    std::string_view n = d->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(systemError(err, "read " + path_));
  std::sort(out.begin(), out.end());
  return out;
}

result<struct stat> confinedFolder::lookup(std::string_view rel) const {
  struct stat st {};
  if (rel.empty() || rel == ".") {
    if (::fstat(fd(), &st) != 0) return fail(systemError(errno, "look at " + path_));
    return st;
  }
  auto parent = parentOf(rel);
  if (!parent) return fail(parent.error());
  // `at` is borrowed from `parent` or from this handle, so `parent` must outlive the system call.
  int at = parent->first ? parent->first.get() : fd();
  if (::fstatat(at, parent->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(systemError(errno, "look at " + named(path_, rel)));
  return st;
}

result<descriptor> confinedFolder::openFile(std::string_view rel, int flags, mode_t mode) const {
  auto fd = openBeneath(this->fd(), rel, flags, mode);
  if (!fd) return fail(wrapError(named(path_, rel), fd.error()));
  return fd;
}

status confinedFolder::makeFolder(std::string_view rel, mode_t mode) const {
  auto parent = parentOf(rel);
  if (!parent) return fail(parent.error());
  int at = parent->first ? parent->first.get() : fd();
  if (::mkdirat(at, parent->second.c_str(), mode) != 0)
    return fail(systemError(errno, "create " + named(path_, rel)));
  return {};
}

status confinedFolder::remove(std::string_view rel, bool folder) const {
  auto parent = parentOf(rel);
  if (!parent) return fail(parent.error());
  int at = parent->first ? parent->first.get() : fd();
  // The caller must know the kind: without AT_REMOVEDIR a folder is refused, and with it anything
  // but a folder is.
  if (::unlinkat(at, parent->second.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    return fail(systemError(errno, "remove " + named(path_, rel)));
  return {};
}

status confinedFolder::linkTo(std::string_view rel, const confinedFolder& toFolder,
                              std::string_view to) const {
  auto from = parentOf(rel);
  if (!from) return fail(from.error());
  auto into = toFolder.parentOf(to);
  if (!into) return fail(into.error());
  int fromAt = from->first ? from->first.get() : fd();
  int toAt = into->first ? into->first.get() : toFolder.fd();
  // With flags 0 a symbolic link named by `rel` is itself linked, not its target.
  if (::linkat(fromAt, from->second.c_str(), toAt, into->second.c_str(), 0) != 0)
    return fail(systemError(errno, "link " + named(toFolder.path_, to)));
  return {};
}

status confinedFolder::replaceWith(std::string_view from, std::string_view to) const {
  const std::string a(from), b(to);
  // renameat would resolve a slash in either name by itself, following links on the way, so only
  // single names get through.
  if (a.find('/') != a.npos || b.find('/') != b.npos || a.empty() || b.empty())
    return fail(systemError(EINVAL, "rename " + named(path_, a)));
  if (::renameat(fd(), a.c_str(), fd(), b.c_str()) != 0)
    return fail(systemError(errno, "rename " + named(path_, a) + " to " + named(path_, b)));
  return {};
}

status confinedFolder::flush() const {
  if (::fsync(fd()) != 0) return fail(systemError(errno, "flush " + path_));
  return {};
}

status moveNoReplace(const confinedFolder& from, std::string_view fromName, const confinedFolder& to,
                     std::string_view toName) {
  const std::string a(fromName), b(toName);
  if (a.find('/') != a.npos || b.find('/') != b.npos || a.empty() || b.empty())
    return fail(systemError(EINVAL, "move " + named(from.path(), a)));
  // The kernel checks for an existing target and renames in one step, leaving no gap in which
  // another process could create that name.
  if (::renameat2(from.fd(), a.c_str(), to.fd(), b.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // The kernel or file system has no no-replace move: a plain rename could
  // replace what is there, so there is nothing to fall back on.
  if (err == EINVAL || err == ENOSYS) err = ENOTSUP;
  return fail(systemError(err, "move " + named(from.path(), a) + " to " + named(to.path(), b)));
}

}  // namespace tarvolin::platform
