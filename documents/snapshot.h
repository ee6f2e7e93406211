#pragma once
// Snapshots: a whole file read once into memory under its caller's read
// rules, refused when it is not a regular file, is too large, or changes while
// it is read. Neither reader ever follows a link: a link is not a file.
// Request thread; the readers hold no lock and keep no state.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "net/context.h"
#include "platform/confined.h"
#include "sftp/wire.h"

namespace tarvolin {

// What a caller allows a snapshot to be.
struct snapshotPolicy {
  std::string stage;       // of every problem the reader makes or explains
  std::int64_t limit = 0;  // the largest file read; one of exactly this size is read
  std::function<problem()> notFile;
  std::function<problem()> tooLarge;
  // Runs once per read on the first bytes and the file's size, before the
  // rest is kept; a problem ends the read. Optional.
  std::function<std::optional<problem>(std::string_view header, std::int64_t size)> headerCheck;
  // Bytes before the header check, and between two looks at the stop.
  std::int64_t headerBytes = 12;
  std::int64_t chunk = 1 << 20;
  // Runs between the first look at a local file and its open: where tests
  // let another program swap the entry. Optional.
  std::function<void()> beforeOpen;
};

// The file `name` of the local folder `folder`, through a handle confined to
// that folder: a link, a folder or a special file is `notFile`, a file above
// the limit `tooLarge` before anything is read, a file swapped or changed
// between the first look and the end of the read ENTRY_CHANGED. A stop or
// deadline of `ctx` ends the read between chunks with the explained error.
std::expected<std::string, problem> readLocalSnapshot(const context& ctx, const std::string& folder,
                                                      std::string_view name, const snapshotPolicy& policy);

// A local snapshot with the status of the open file before it was read.
struct localSnapshot {
  std::string bytes;
  struct stat opened {};
};
// readLocalSnapshot of `name` in a folder already open as `dir`. An entry that
// turns into a link, a pipe or a socket between the first look and the open
// is ENTRY_CHANGED, like one swapped for another file.
std::expected<localSnapshot, problem> readConfinedSnapshot(const context& ctx,
                                                           const platform::confinedFolder& dir,
                                                           std::string_view name,
                                                           const snapshotPolicy& policy);

// The server file at the absolute `path` over an open session, its requests
// one at a time: a link, a folder, a special file or one without a reported
// type is `notFile`; one of unknown size or above the limit `tooLarge`; one
// whose attributes or length change while it is read ENTRY_CHANGED. The
// session's own context bounds every wait. The handle is closed on every way
// out once opened.
std::expected<std::string, problem> readSFTPSnapshot(sftp::wire& w, const std::string& path,
                                                     const snapshotPolicy& policy);

}  // namespace tarvolin
