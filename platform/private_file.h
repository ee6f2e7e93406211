#pragma once
// Files only the user may read: the settings, certificate pins and host keys,
// forwarding pages and the log. Every private store writes through here.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "net/descriptor.h"
#include "net/error.h"

namespace tarvolin::platform {

// How writePrivateFile treats a file already at the path.
enum class existing {
  replace,  // put the new content in its place (a link there is replaced, not followed)
  keep,     // fail with EEXIST and leave it as it is
};

// Writes `content` to `path` as a file only the user may read or write (0600,
// whatever the umask): first to a new temporary file beside it (created
// exclusively, so never through a link), flushed to the disk, then moved into
// place in one step and the folder flushed. Readers see the old file or the
// whole new one, never part of one, even across a crash.
// Success: the file holds `content`. Failure: the system error, the file at
// `path` is as it was and no temporary is left behind. Blocks the calling
// thread for the disk's flush (no stop: it is short and must not be cut off
// half-way); any thread, but writers of one path take turns themselves.
status writePrivateFile(const std::string& path, std::string_view content,
                        existing ifThere = existing::replace);
// writePrivateFile with the temporary file's name (in the folder of `path`)
// given: for tests of what a planted link or file there does. An entry
// already at that name fails the write with EEXIST and is left alone.
status writePrivateFileVia(const std::string& path, std::string_view content, existing ifThere,
                           const std::string& temporaryName);

// writePrivateFile for a file that must not exist yet (a forwarding page, a
// host key written once): fails with EEXIST when something is at `path`.
inline status writeNewPrivateFile(const std::string& path, std::string_view content) {
  return writePrivateFile(path, content, existing::keep);
}

// Whether a file that other users may read, though never write, still counts
// as the user's own: so for a file without secrets that a restore or a copy
// left with the usual mode, which the next write makes private again.
enum class othersReading { refused, allowed };

// Reads `path` when it is provably one of this user's private files: a regular
// file, opened never through a link and never waiting on a FIFO put in its
// place, that this user owns and nobody else may read or write (as
// writePrivateFile leaves it; with `othersReading::allowed`, that nobody else
// may write). Gives at most `limit` bytes, a capped read as readUpTo. Failure:
// the open error (ENOENT for a missing file, ELOOP for a link) or a refusal
// naming `what` ("the data-protection key"). Any thread.
result<std::string> readPrivateFile(const std::string& path, std::size_t limit, const std::string& what,
                                    othersReading readers = othersReading::refused);

// Opens `path` for appending, write-only, creating it with mode 0600 when
// missing; close-on-exec, and never through a link (ELOOP). Any thread.
result<descriptor> openPrivateAppend(const std::string& path);
// Appends `text` to `path` opened as above and closes it.
status appendPrivate(const std::string& path, std::string_view text);

// The permission bits a new file of this user gets: 0666 less the process's
// umask. A file written privately and then handed over (a finished download)
// takes these. Read from the process's status, never by setting the umask,
// which would open a window in which another thread's files get no umask at
// all; 022 when the system does not say. Any thread.
mode_t usualFileMode();

}  // namespace tarvolin::platform
