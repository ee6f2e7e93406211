/*
 * Carries out file operations on names relative to one opened folder. Names that are opened go
 * through resolve, where the kernel walks the path beneath the folder's descriptor. Operations on
 * a directory entry itself use parentOf to open the parent that way, then act on the last name
 * alone with an "at" call. The methods keep nothing between calls, and failures come back as
 * errors built from errno.
 */
#include "demo/demo_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvolin {
namespace {

int openat2Call(int dirfd, const char* path, std::uint64_t flags, std::uint64_t mode) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  // Unlike open, openat2 refuses a non-zero mode without O_CREAT, so callers that create nothing
  // pass 0.
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN means a rename or mount raced with a ".." step and the kernel could not be sure of
    // the result, so the call is repeated. Other errors stay in errno for the caller.
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

}  // namespace

result<confinedFolder> confinedFolder::open(const std::string& path) {
  auto fd = openFile(path, O_PATH | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  return confinedFolder(std::move(*fd));
}

// A NUL would cut the name short where the kernel sees it, after the checks
// here saw the whole: "..\0x" passes as a plain name and reaches "..".
static bool cutShort(const std::string& name) { return name.find('\0') != std::string::npos; }

result<descriptor> confinedFolder::resolve(const std::string& name, std::uint64_t flags,
                                           std::uint64_t mode) const {
  if (cutShort(name)) return fail(systemError(EINVAL, "name " + name));
  // openat2 fails on an empty path, so an empty name is turned into the folder itself.
  descriptor fd(openat2Call(fd_.get(), name.empty() ? "." : name.c_str(), flags, mode));
  if (!fd) return fail(systemError(errno, "open " + name));
  return fd;
}

result<std::pair<descriptor, std::string>> confinedFolder::parentOf(const std::string& name) const {
  auto slash = name.rfind('/');
  std::string parent = slash == std::string::npos ? "." : name.substr(0, slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // "a/b/c" gives a descriptor of "a/b" and the name "c"; plain "c" gives "." and "c". The last
  // name later reaches calls that do not confine it, so it must be one ordinary name: ".." would
  // act on the parent's parent, and "a/" leaves nothing to act on.
  if (base.empty() || base == "." || base == ".." || cutShort(name))
    return fail(systemError(EINVAL, "name " + name));
  auto fd = resolve(parent, O_PATH | O_DIRECTORY, 0);
  if (!fd) return fail(fd.error());
  return std::make_pair(std::move(*fd), base);
}

result<struct stat> confinedFolder::info(const std::string& name) const {
  auto fd = resolve(name, O_PATH, 0);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "stat " + name));
  return st;
}

result<struct stat> confinedFolder::linkInfo(const std::string& name) const {
  // parentOf refuses these two names, and the folder itself is reached by handle, so info answers
  // for them.
  if (name == "." || name.empty()) return info(".");
  auto p = parentOf(name);
  if (!p) return fail(p.error());
  struct stat st {};
  if (::fstatat(p->first.get(), p->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(systemError(errno, "stat " + name));
  return st;
}

result<std::vector<confinedFolder::item>> confinedFolder::read(const std::string& name) const {
  auto fd = resolve(name, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return fail(fd.error());
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return fail(systemError(errno, "read " + name));
  // The directory stream owns the descriptor from here and closes it.
  fd->release();
  std::vector<item> out;
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st {};
    // An entry that vanished since readdir is left out; it does not fail the whole listing.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    out.push_back({d->d_name, st});
  }
  ::closedir(dir);
  // readdir promises no order; sorting by name makes listings repeatable.
  std::sort(out.begin(), out.end(), [](const item& a, const item& b) { return a.name < b.name; });
  return out;
}

result<descriptor> confinedFolder::openRegular(const std::string& name, int flags) const {
  // O_PATH gives a handle without opening the file proper, so a FIFO does not block and a device
  // is not touched before its type is known.
  auto path = resolve(name, O_PATH, 0);
  if (!path) return fail(path.error());
  struct stat st {};
  if (::fstat(path->get(), &st) != 0) return fail(systemError(errno, "stat " + name));
  if (!S_ISREG(st.st_mode)) return fail(systemError(EINVAL, "not a regular file: " + name));
  // Reopening the examined handle leaves no moment in which the name could
  // be swapped for something else.
  const std::string self = "/proc/self/fd/" + std::to_string(path->get());
  auto fd = openFile(self, flags | O_NOCTTY);
  // Keeps the error code but names the file that was asked for, not the /proc path.
  if (!fd) return fail(systemError(fd.error().code.value(), "open " + name));
  return fd;
}

result<descriptor> confinedFolder::openRead(const std::string& name) const {
  return openRegular(name, O_RDONLY);
}

result<descriptor> confinedFolder::create(const std::string& name, bool exclusive) const {
  if (exclusive) return resolve(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  // An existing name is emptied only when it is a regular file: opening a
  // FIFO for writing waits for a reader, and a device would be written to.
  for (int tries = 0; tries < 3; ++tries) {
    auto made = resolve(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (made || !made.error().wrapsCondition(std::errc::file_exists)) return made;
    auto existing = openRegular(name, O_WRONLY | O_TRUNC);
    // The name can vanish between the two calls, and then the round starts again. A dangling link
    // looks like that each time: it exists for the exclusive create but not for openRegular. Three
    // rounds bound both cases, and EEXIST is the final answer.
    if (existing || !existing.error().wrapsCondition(std::errc::no_such_file_or_directory)) return existing;
  }
  return fail(systemError(EEXIST, "create " + name));
}

status confinedFolder::makeFolder(const std::string& name, unsigned mode) const {
  auto p = parentOf(name);
  if (!p) return fail(p.error());
  if (::mkdirat(p->first.get(), p->second.c_str(), mode) != 0)
    return fail(systemError(errno, "mkdir " + name));
  return {};
}

status confinedFolder::removeFolder(const std::string& name) const {
  auto p = parentOf(name);
  if (!p) return fail(p.error());
  // Removes only an empty folder; one with entries left fails.
  if (::unlinkat(p->first.get(), p->second.c_str(), AT_REMOVEDIR) != 0)
    return fail(systemError(errno, "rmdir " + name));
  return {};
}

status confinedFolder::removeFile(const std::string& name) const {
  auto p = parentOf(name);
  if (!p) return fail(p.error());
  // Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not its target.
  if (::unlinkat(p->first.get(), p->second.c_str(), 0) != 0)
    return fail(systemError(errno, "unlink " + name));
  return {};
}

status confinedFolder::rename(const std::string& from, const std::string& to, bool replace) const {
  auto a = parentOf(from);
  if (!a) return fail(a.error());
  auto b = parentOf(to);
  if (!b) return fail(b.error());
  // With this flag the kernel checks and renames in one step, so an existing target fails with
  // EEXIST. The flag is dropped only when source and target are both seen to be regular files; a
  // folder, a link or a missing target keeps it.
  unsigned flags = RENAME_NOREPLACE;
  if (replace) {
    struct stat source {};
    struct stat target {};
    const bool files = ::fstatat(a->first.get(), a->second.c_str(), &source, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(source.st_mode) &&
                       ::fstatat(b->first.get(), b->second.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(target.st_mode);
    if (files) flags = 0;
  }
  if (::renameat2(a->first.get(), a->second.c_str(), b->first.get(), b->second.c_str(), flags) != 0)
    return fail(systemError(errno, "rename " + from));
  return {};
}

status confinedFolder::setTimes(const std::string& name, std::int64_t unixSeconds) const {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (name == "." || name.empty()) {
    if (::futimens(fd_.get(), times) != 0) return fail(systemError(errno, "utimens ."));
    return {};
  }
  auto p = parentOf(name);
  if (!p) return fail(p.error());
  if (::utimensat(p->first.get(), p->second.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(systemError(errno, "utimens " + name));
  return {};
}

// Walks the tree with a list of folders still to read instead of recursion. With limit 3 and five
// files it goes 1, 2, 3, 4 and stops, which is enough to tell "more than the limit". A folder that
// cannot be opened still counts as one entry, without its contents.
std::size_t confinedFolder::count(std::size_t limit) const {
  std::size_t n = 1;
  std::vector<std::string> todo{"."};
  while (!todo.empty() && n <= limit) {
    std::string folder = todo.back();
    todo.pop_back();
    auto fd = resolve(folder, O_RDONLY | O_DIRECTORY, 0);
    if (!fd) continue;
    DIR* dir = ::fdopendir(fd->get());
    if (dir == nullptr) continue;
    fd->release();
    while (dirent* d = ::readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      if (++n > limit) break;
      struct stat st {};
      // Links are not followed, so a link to a folder counts once and a loop of links cannot keep
      // the walk going.
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        todo.push_back(folder == "." ? std::string(d->d_name) : folder + "/" + d->d_name);
    }
    ::closedir(dir);
  }
  return n;
}

}  // namespace tarvolin
