#pragma once
// Change notices of local folders (inotify): a watcher learns that something
// in one of its folders changed, never what, so it still has to look for
// itself. A notice saves the walk of an unchanged tree; it is never a reason
// to trust anything about a file.
//
// A folder is watched through its open descriptor, so the notice follows that
// very folder whatever its path names by now. The kernel drops the watch of a
// removed folder by itself. One owner thread per value.

#include <chrono>
#include <cstddef>
#include <set>

#include "net/context.h"
#include "net/descriptor.h"
#include "net/error.h"

namespace tarvolin::platform {

class folderChanges {
 public:
  using clock = std::chrono::steady_clock;

  folderChanges() = default;
  folderChanges(folderChanges&&) noexcept = default;
  folderChanges& operator=(folderChanges&&) noexcept = default;

  // A new set of watches with nothing watched yet, or the system's error
  // (for example the user's limit of notice instances).
  static result<folderChanges> open();
  explicit operator bool() const { return static_cast<bool>(notices_); }

  // Watches the folder open as `folder` for files and folders created,
  // removed, moved, written or touched in it (not below it). Gives the
  // watch's number; the same folder gives the same number again. ENOSPC when
  // the user's limit of watches is reached.
  result<int> add(int folder);
  // Ends a watch; a watch the kernel already dropped is no error.
  void remove(int watch);

  struct noticed {
    bool changed = false;   // something changed in a watched folder
    bool overflow = false;  // the kernel dropped notices: anything may have changed
    bool stopped = false;   // `stop` ended the wait
    std::set<int> watches;  // the watches whose folders told of a change
    std::set<int> dropped;  // the watches the kernel ended (their folder was removed)
  };
  // Waits until a notice arrives, `until` passes or `stop` ends, and takes
  // every notice waiting by then. A failure to wait or read counts as an
  // overflow, so the caller looks at everything.
  noticed wait(const context& stop, clock::time_point until);
  // Takes every notice waiting now, without waiting: a walk about to start
  // sees what they told of.
  noticed drain();

 private:
  // Reads what waits on the notices (without blocking) into `n`.
  void take(noticed& n);

  descriptor notices_;
  descriptor wake_;  // an eventfd the stop writes, so the wait ends at once
};

// False where notices miss changes made elsewhere (network and FUSE file
// systems), or when the file system of the open folder cannot be told.
bool noticesComplete(int folder);

}  // namespace tarvolin::platform
