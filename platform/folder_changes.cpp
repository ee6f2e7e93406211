/*
 * Turns inotify events into a short summary of which watches saw a change. A wait polls two
 * descriptors, the inotify queue and an eventfd that a stop writes to. Both waiting and draining
 * read the queue through the same function, which empties it and adds to the summary. Whatever
 * leaves the picture incomplete is reported as an overflow.
 */
#include "platform/folder_changes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/trash.h"

namespace tarvolin::platform {
namespace {

// IN_ONLYDIR makes adding anything but a folder fail. IN_EXCL_UNLINK ends notices for files
// already unlinked but still held open.
constexpr std::uint32_t watchedChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                         IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

result<folderChanges> folderChanges::open() {
  folderChanges c;
  // raw-descriptor: inotify and eventfd descriptors come from their own calls, owned at once
  c.notices_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!c.notices_) return fail(systemError(errno, "start folder change notices"));
  c.wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!c.wake_) return fail(systemError(errno, "start folder change notices"));
  return c;
}

result<int> folderChanges::add(int folder) {
  // The descriptor's own entry names exactly the folder that was opened; a
  // path could meanwhile name another one.
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  const int watch = ::inotify_add_watch(notices_.get(), self.c_str(), watchedChanges);
  if (watch < 0) return fail(systemError(errno, "watch a folder for changes"));
  return watch;
}

// The kernel answers with IN_IGNORED, so this number can still turn up in `dropped` later.
void folderChanges::remove(int watch) { (void)::inotify_rm_watch(notices_.get(), watch); }

folderChanges::noticed folderChanges::wait(const context& stop, clock::time_point until) {
  noticed n;
  const int wake = wake_.get();
  // When the stop came earlier, the callback runs right here. Its destructor waits for a call in
  // progress, so none outlives this wait.
  std::stop_callback woken(stop.token(), [wake] {
    const std::uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
  });
  for (;;) {
    if (stop.stopped()) {
      n.stopped = true;
      return n;
    }
    const auto now = clock::now();
    if (now >= until) return n;
    // Rounded up: with 0.4 ms left, rounding down would poll with 0 and spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd fds[2] = {{notices_.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    // The cap keeps a far deadline within an int; the loop works out the rest again.
    const int ready = ::poll(fds, 2, left > 60000 ? 60000 : static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      n.overflow = true;
      return n;
    }
    if (fds[1].revents != 0) {
      // Reading resets the counter; otherwise each later poll would return at once.
      std::uint64_t count = 0;
      (void)::read(wake, &count, sizeof count);
    }
    if (fds[0].revents == 0) continue;
    take(n);
    // A notice that only ends a watch does not end the wait; it stays in `n` for the return.
    if (n.changed || n.overflow) return n;
  }
}

folderChanges::noticed folderChanges::drain() {
  noticed n;
  take(n);
  return n;
}

void folderChanges::take(noticed& n) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(notices_.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // EAGAIN only means that the queue is empty.
      if (errno != EAGAIN) n.overflow = true;
      return;
    }
    if (got == 0) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // A file system unmounted below a watched folder: what was under it is back in view.
      if ((e->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) != 0) n.overflow = true;
      if ((e->mask & IN_IGNORED) != 0) n.dropped.insert(e->wd);
      // The kernel's own farewell of a dropped watch tells of no change.
      if ((e->mask & ~(IN_IGNORED | IN_ISDIR | IN_Q_OVERFLOW)) != 0) {
        n.changed = true;
        n.watches.insert(e->wd);
      }
      // Events vary in length: a 16-byte header with a 16-byte padded name moves on by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

bool noticesComplete(int folder) {
  struct statfs fs {};
  if (::fstatfs(folder, &fs) != 0) return false;
  return !remoteFileSystem(static_cast<long>(fs.f_type));
}

}  // namespace tarvolin::platform
