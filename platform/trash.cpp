/*
 * Moves an item into a trash folder on its own device by renaming it, after writing a record of
 * where it came from. moveToTrash picks the trash, first the home trash and then one at the top
 * folder of the item's device, and placeIn does the move. There the exclusively created info file
 * reserves the name, so it has to exist before the item moves and has to go again when the move
 * fails. A failure says whether no trash can take the item or whether a step went wrong.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/folders.h"

namespace tarvolin::platform {
namespace {

// How many names a trash tries for one item before it gives up.
constexpr int maxTrashNames = 1000;
// A name in files/ leaves room for ".trashinfo" within the 255 bytes of a name.
constexpr std::size_t maxTrashNameBytes = 245;

std::unexpected<trashFailure> unavailable(std::string why) {
  return std::unexpected(trashFailure{true, makeError(errorKind::other, std::move(why))});
}
std::unexpected<trashFailure> failed(error e) { return std::unexpected(trashFailure{false, std::move(e)}); }

// The folder's real path, links resolved, from the handle itself.
result<std::string> realPathOf(const confinedFolder& folder) {
  std::string proc = "/proc/self/fd/" + std::to_string(folder.fd());
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  if (n < 0) return fail(systemError(errno, "resolve " + folder.path()));
  // readlink cuts a long path without an error and adds no terminator, so a result that fills the
  // buffer may be incomplete and counts as a failure.
  if (static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/')
    return fail(makeError(errorKind::other, "cannot resolve " + folder.path()));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string parentOfPath(const std::string& p) {
  auto slash = p.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : p.substr(0, slash);
}

// The highest folder above `real` (a real, absolute path) on the device `dev`.
std::string topFolderOf(const std::string& real, dev_t dev) {
  // Climbs while the parent is on the same device. With a disk mounted at /media/usb,
  // /media/usb/docs goes up to /media/usb and stops there, because /media is on another device. A
  // parent that cannot be looked at ends the climb too.
  std::string top = real;
  while (top != "/") {
    std::string up = parentOfPath(top);
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = up;
  }
  return top;
}

// Path of the Trash Info: RFC 2396 escapes, "/" kept.
std::string escapePath(const std::string& p) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes from 0x80 up. A
  // space becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : p) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// The first `limit` bytes of `name`, cut before a UTF-8 continuation byte.
std::string cutName(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  // name[n] is the first byte left out; if it is a continuation byte, the cut would split a
  // character. With a limit of 245 and a three-byte character at 244 to 246, n steps back to 244
  // and the whole character is dropped.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// A subfolder of a trash folder, made when missing; a link there is refused.
result<confinedFolder> trashPart(const confinedFolder& trash, const char* part) {
  // Making the folder first and accepting "exists" leaves no gap between a check and the creation
  // in which another program could make it.
  auto made = trash.makeFolder(part, 0700);
  if (!made && !made.error().wrapsCondition(std::errc::file_exists)) return fail(made.error());
  return confinedFolder::openBelow(trash, part);
}

// A folder below `top` that must be a real folder of the user (made when missing).
result<confinedFolder> ownFolder(const confinedFolder& top, const std::string& name) {
  auto made = top.makeFolder(name, 0700);
  if (!made && !made.error().wrapsCondition(std::errc::file_exists)) return fail(made.error());
  // The folder may have been there before, made by someone else, so its type and owner are checked
  // after the creation step in either case.
  auto st = top.lookup(name);
  if (!st) return fail(st.error());
  if (!S_ISDIR(st->st_mode) || st->st_uid != ::getuid())
    return fail(makeError(errorKind::other, top.path() + "/" + name + " is not a trash folder of this user"));
  return confinedFolder::openBelow(top, name);
}

// The trash of the top folder `top`: .Trash/$uid when .Trash is a real sticky
// folder, else .Trash-$uid.
result<confinedFolder> topTrash(const std::string& top) {
  auto topFolder = confinedFolder::open(top);
  if (!topFolder) return fail(topFolder.error());
  const std::string uid = std::to_string(::getuid());
  auto shared = topFolder->lookup(".Trash");
  // In a sticky folder users cannot rename or remove each other's entries, which a trash shared by
  // several users depends on. If the shared way fails at some point, control falls through to the
  // folder beside it: for user 1000 that is .Trash/1000 first, then .Trash-1000.
  if (shared && S_ISDIR(shared->st_mode) && (shared->st_mode & S_ISVTX) != 0) {
    auto sharedFolder = confinedFolder::openBelow(*topFolder, ".Trash");
    if (sharedFolder) {
      auto mine = ownFolder(*sharedFolder, uid);
      if (mine) return mine;
    }
  }
  return ownFolder(*topFolder, ".Trash-" + uid);
}

// Puts the item into `trash` with `infoPath` as the recorded path.
std::expected<trashed, trashFailure> placeIn(const confinedFolder& folder, const std::string& name,
                                             const confinedFolder& trash, const std::string& infoPath) {
  auto files = trashPart(trash, "files");
  if (!files) return failed(files.error());
  auto info = trashPart(trash, "info");
  if (!info) return failed(info.error());
  const std::string content =
      "[Trash Info]\nPath=" + escapePath(infoPath) + "\nDeletionDate=" + deletionDate() + "\n";
  for (int n = 1; n <= maxTrashNames; ++n) {
    const std::string suffix = n == 1 ? "" : "." + std::to_string(n);
    // The suffix is taken off the limit before the cut, so the number is never cut away. The
    // second try for a.txt is a.txt.2, and a very long name keeps at most 243 bytes before ".2";
    // with the 10 bytes of ".trashinfo" the info name stays within 255.
    const std::string trashName = cutName(name, maxTrashNameBytes - suffix.size()) + suffix;
    const std::string infoName = trashName + ".trashinfo";
    // O_EXCL makes the creation the reservation: of two programs trashing the same name at once,
    // only one gets it, and the other moves on to the next number.
    auto infoFile = info->openFile(infoName, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!infoFile) {
      if (infoFile.error().wrapsCondition(std::errc::file_exists)) continue;
      return failed(infoFile.error());
    }
    auto written = writeAllTo(infoFile->get(), content, info->path() + "/" + infoName);
    // Closing is checked as well as writing, since some file systems report a failed write only
    // then. The item has not moved yet, so removing the info file undoes everything.
    auto closed = infoFile->close(info->path() + "/" + infoName);
    if (!written || !closed) {
      (void)info->remove(infoName, false);
      return failed(!written ? written.error() : closed.error());
    }
    // files/ can hold an item that has no info file, so the move can still meet a taken name. The
    // reservation is then dropped and the next number tried.
    auto moved = moveNoReplace(folder, name, *files, trashName);
    if (moved) return trashed{trash.path(), trashName};
    (void)info->remove(infoName, false);
    if (moved.error().wrapsCondition(std::errc::file_exists)) continue;
    // A rename can be refused between two mounts even when the device numbers match, as with a
    // bind mount, so this can happen in spite of the device checks in moveToTrash.
    if (moved.error().wrapsCondition(std::errc::cross_device_link) ||
        moved.error().wrapsCondition(std::errc::not_supported))
      return unavailable("the trash cannot take the item: " + moved.error().message);
    return failed(moved.error());
  }
  return failed(makeError(errorKind::other, "no free name in the trash for " + name));
}

}  // namespace

bool remoteFileSystem(long type) {
  // A type with its top bit set, such as 0xFF534D42, may arrive as a negative number; keeping the
  // low 32 bits lets it match its case either way.
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, rclone, ...)
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

result<std::string> homeTrashFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is passed over as if the variable were not set.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/Trash";
  auto home = homeFolder();
  if (!home) return fail(home.error());
  return *home + "/.local/share/Trash";
}

std::expected<trashed, trashFailure> moveToTrash(const confinedFolder& folder, const std::string& name) {
  auto item = folder.lookup(name);
  if (!item) return failed(item.error());
  struct statfs fs {};
  if (::fstatfs(folder.fd(), &fs) != 0) return failed(systemError(errno, "look at " + folder.path()));
  if (remoteFileSystem(static_cast<long>(fs.f_type))) return unavailable("network or FUSE file system");
  auto real = realPathOf(folder);
  if (!real) return failed(real.error());
  const std::string original = (*real == "/" ? std::string() : *real) + "/" + name;

  if (auto home = homeTrashFolder()) {
    struct stat st {};
    // The trash has to exist before its device can be read, so it is made even when the item then
    // turns out to lie elsewhere. Failing to make it is no error here; the trash at the top folder
    // is tried instead.
    if (makeFolders(*home, 0700) && ::stat(home->c_str(), &st) == 0 && st.st_dev == item->st_dev) {
      auto trash = confinedFolder::open(*home);
      if (!trash) return failed(trash.error());
      return placeIn(folder, name, *trash, original);
    }
  }
  const std::string top = topFolderOf(*real, item->st_dev);
  auto trash = topTrash(top);
  if (!trash) return unavailable("no usable trash at " + top + ": " + trash.error().message);
  // A folder on the way to the trash can itself be a mount point, so the device of the opened
  // trash is compared again.
  auto st = trash->lookup("");
  if (!st || st->st_dev != item->st_dev) return unavailable("the trash at " + top + " is on another device");
  // A top folder's trash records the path relative to that folder, so it stays right when the disk
  // is mounted elsewhere. With top /media/usb, 11 characters are dropped from
  // /media/usb/docs/a.txt, leaving docs/a.txt; the home trash gets the full path.
  std::string relative = original.substr(top == "/" ? 1 : top.size() + 1);
  return placeIn(folder, name, *trash, relative);
}

}  // namespace tarvolin::platform
