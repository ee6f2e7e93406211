#pragma once
// The desktop Trash that freedesktop.org desktops and file managers share, in place of
// the Windows Recycle Bin: an item goes to the home trash when it lies on the
// home trash's file system, else to the trash at the top folder of its own
// file system ($topdir/.Trash/$uid below a real sticky .Trash folder, else
// $topdir/.Trash-$uid). Its .trashinfo file is created exclusively before the
// item moves, and the move never replaces anything, so a file manager can
// always restore it. Nothing is ever copied or unlinked instead: where no trash
// can take the item (network and FUSE file systems, a top folder without a
// usable trash) the item stays where it is. Blocks only as long as the file
// system does; any thread.

#include <expected>
#include <string>

#include "net/error.h"
#include "platform/confined.h"

namespace tarvolin::platform {

struct trashFailure {
  bool unavailable = false;  // no trash can take this item; `err` says why
  error err;
};

struct trashed {
  std::string folder;  // the trash folder used (holding files/ and info/)
  std::string name;    // the item's name in files/ (NAME.trashinfo in info/)
};

// Moves `name` (a single name, a link as itself) of `folder` to the Trash.
std::expected<trashed, trashFailure> moveToTrash(const confinedFolder& folder, const std::string& name);

// The home trash: $XDG_DATA_HOME/Trash when that is set and absolute, else
// $HOME/.local/share/Trash.
result<std::string> homeTrashFolder();

// True for the file systems whose items never go to a trash here.
bool remoteFileSystem(long type);

}  // namespace tarvolin::platform
