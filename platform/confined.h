#pragma once
// Folder handles confined below one folder. A folder is opened once by its
// path; every later lookup, open, creation, removal and move goes relative to
// that handle, and a path below it is resolved without following any link or
// leaving the folder, so a folder swapped for a link after it was opened, or a
// link planted inside it, cannot redirect the change.
//
// Below the handle a path is resolved by openat2 (RESOLVE_BENEATH,
// RESOLVE_NO_MAGICLINKS, RESOLVE_NO_SYMLINKS); where the kernel lacks the call
// it is walked element by element with O_NOFOLLOW, which refuses the same
// links. Blocking only as long as the file system does; any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "net/descriptor.h"
#include "net/error.h"

namespace tarvolin::platform {

class confinedFolder {
 public:
  confinedFolder() = default;

  // Whether `open` follows a link that is the path's last element.
  enum class lastLink { followed, refused };
  // Opens the folder at `path` (links on the way to it are followed: it is the
  // folder the user opened; with `lastLink::refused` a link in its place fails
  // with ELOOP). Failure: the system error naming the path.
  static result<confinedFolder> open(const std::string& path, lastLink last = lastLink::followed);
  // The folder `rel` below `base` (one or more "/"-separated names), confined
  // like every lookup; its path is the base's joined with `rel`.
  static result<confinedFolder> openBelow(const confinedFolder& base, std::string_view rel);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  explicit operator bool() const { return static_cast<bool>(fd_); }

  // The status of `rel` below the folder, a link reported as itself; "" or "."
  // gives the folder's own.
  result<struct stat> lookup(std::string_view rel) const;
  // Opens `rel` below the folder with `flags` (O_NOFOLLOW and O_CLOEXEC added),
  // creating it with `mode` when `flags` say so. A link anywhere on the way, the
  // last element included, fails with ELOOP; ".." out of the folder with EXDEV.
  result<descriptor> openFile(std::string_view rel, int flags, mode_t mode = 0) const;
  // Creates the folder `rel` with `mode` (less the umask); EEXIST when taken.
  status makeFolder(std::string_view rel, mode_t mode) const;
  // Removes the file or empty folder `rel` (never follows a link: a link is
  // removed as itself).
  status remove(std::string_view rel, bool folder) const;
  // The names in the folder (not "." and ".."), in byte order.
  result<std::vector<std::string>> names() const;
  // Creates a hard link `to` below `toFolder` of the file `rel`; EEXIST when taken.
  status linkTo(std::string_view rel, const confinedFolder& toFolder, std::string_view to) const;
  // Renames the single name `from` over the single name `to` of this folder in
  // one step, replacing a file there: the saves that write beside a file.
  status replaceWith(std::string_view from, std::string_view to) const;
  // Flushes the folder itself, so a rename in it survives a crash.
  status flush() const;

 private:
  // The folder holding `rel` and the last name of `rel`.
  result<std::pair<descriptor, std::string>> parentOf(std::string_view rel) const;

  descriptor fd_;
  std::string path_;
};

// Moves `fromName` of `from` to `toName` of `to` (single names), never
// replacing anything there: renameat2 with RENAME_NOREPLACE on the handles.
// An existing name fails with EEXIST; a file system or kernel without the
// no-replace move fails with ENOTSUP (there is no plain rename to fall back
// on); another file system with EXDEV.
status moveNoReplace(const confinedFolder& from, std::string_view fromName, const confinedFolder& to,
                     std::string_view toName);

// openat2 below `folder` as openFile does it, and the element-by-element walk
// used where openat2 is missing; both open for tests.
result<descriptor> openBeneath(int folder, std::string_view rel, int flags, mode_t mode = 0);
result<descriptor> openBeneathByWalk(int folder, std::string_view rel, int flags, mode_t mode = 0);

// True when two status results are the same file.
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace tarvolin::platform
