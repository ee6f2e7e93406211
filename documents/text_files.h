#pragma once
// The built-in editor's text files of this computer, read and saved in place
// under identity checks, through a handle confined to the file's folder.
// A save writes a temporary file beside the target, flushes it, renames it
// over the target in one step and flushes the folder: a reader sees the old
// text or the new one, never part of either. The rename gives the file a new
// inode, so other hard links keep the old text and extended attributes are
// not carried over; the permission bits and the set-id and sticky bits are.
// Request thread; no lock guards the file, the checks before writing and
// just before the rename are what notice another program's change.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "documents/text_codec.h"
#include "net/context.h"
#include "platform/confined.h"

namespace tarvolin {

// A document and the status of its open file before it was read.
struct rootText {
  textDocument doc;
  struct stat info {};
};

// Reads and decodes `name` of `dir`: FILE_REQUIRED for anything but a regular
// file, TEXT_TOO_LARGE above the limit, ENTRY_CHANGED for a file swapped or
// changed while read, the codec's problems; `modified` and `readOnly` (the
// owner-write bit is clear) from the open file.
std::expected<rootText, problem> readRootText(const context& ctx, const platform::confinedFolder& dir,
                                              std::string_view name);

// Replaces or creates `name` of `dir` with `bytes` under `mode`, through a new
// temporary file beside it. `lastCheck`, when set, runs once the data is on
// disk, just before the rename; its problem refuses the save. Every failure
// leaves the target untouched and removes the temporary file.
std::expected<void, problem> writeRootText(const platform::confinedFolder& dir, std::string_view name,
                                           std::string_view bytes, mode_t mode,
                                           const std::function<std::optional<problem>()>& lastCheck);

// The editor's save may go ahead: `name` is still the file of `expectModified`
// (Unix microseconds) and `expectSize`, and of `expectSHA` when that is not
// empty. Gives the mode a save keeps. With `force` nothing is compared, and a
// missing file is created with mode 0644. A file without owner-write
// permission is TEXT_READ_ONLY even with `force`.
std::expected<mode_t, problem> checkUnchanged(const platform::confinedFolder& dir, std::string_view name,
                                              std::int64_t expectModified, std::int64_t expectSize,
                                              std::string_view expectSHA, bool force);

// The checked entry of a text request (INVALID_ENTRY "Choose a file" for any
// refusal) and its folder opened as a confined handle.
std::expected<platform::confinedFolder, problem> localTextRoot(std::string_view path, std::string_view name);

// What the editor sends with a save.
struct textSave {
  std::string_view text;
  bool bom = false;
  std::string_view lineEnding;
  std::int64_t expectModified = 0;
  std::int64_t expectSize = 0;
  std::string_view expectSha256;
  bool force = false;
};

// "local-text-read": the document of `name` in the local folder `path`.
std::expected<textDocument, problem> localTextRead(const context& ctx, std::string_view path,
                                                   std::string_view name);
// "local-text-write": the saved file's document, its text left empty. The
// text is encoded before the file is looked at.
std::expected<textDocument, problem> localTextWrite(const context& ctx, std::string_view path,
                                                    std::string_view name, const textSave& save);

// A file time of a status record in Unix microseconds.
std::int64_t microseconds(const struct timespec& t);

}  // namespace tarvolin
