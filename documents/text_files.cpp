/*
 * Reads a text file through an open folder handle and saves one by swapping in a finished
 * temporary file. A save runs in a fixed order: encode the text, open the folder, compare the file
 * with what the editor last saw, write and flush the temporary file, compare again, rename, then
 * read the result back. The time, size and hash given by one read return as the expectations of
 * the next save, which ties the two together without any state kept here between calls.
 */
#include "documents/text_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/digest.h"
#include "documents/problems.h"
#include "documents/snapshot.h"
#include "files/entry_checks.h"
#include "files/problems.h"
#include "net/descriptor.h"

namespace tarvolin {
namespace {

constexpr const char* textStage = "Edit text";
// Permission, set-user-id, set-group-id and sticky bits.
constexpr mode_t keptModeBits = 07777;
constexpr mode_t ownerWrite = 0200;
// Used when a forced save finds no file, so there is no earlier mode to keep.
constexpr mode_t recreatedMode = 0644;

std::unexpected<problem> refuseText(problem p) { return std::unexpected(std::move(p)); }

snapshotPolicy textPolicy() {
  snapshotPolicy p;
  p.stage = textStage;
  p.limit = maxTextBytes;
  p.notFile = problems::textNotFile;
  p.tooLarge = problems::textTooLarge;
  return p;
}

}  // namespace

// Whole microseconds, the rest cut off: 5 s and 1999 ns give 5000001. Reading and checking both
// convert here, so their times can be compared for equality.
std::int64_t microseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The time and write permission come from the status taken with the snapshot rather than from a
// second lookup by name, so they belong to the file whose bytes were decoded.
std::expected<rootText, problem> readRootText(const context& ctx, const platform::confinedFolder& dir,
                                              std::string_view name) {
  auto read = readConfinedSnapshot(ctx, dir, name, textPolicy());
  if (!read) return std::unexpected(std::move(read.error()));
  auto doc = decodeText(read->bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  rootText out;
  out.doc = std::move(*doc);
  out.info = read->opened;
  out.doc.modified = microseconds(out.info.st_mtim);
  // Looks at the owner's bit alone: mode 0464 counts as read-only although the group may write.
  // checkUnchanged applies the same test, so a document marked here is one a save would refuse.
  out.doc.readOnly = (out.info.st_mode & ownerWrite) == 0;
  return out;
}

std::expected<void, problem> writeRootText(const platform::confinedFolder& dir, std::string_view name,
                                           std::string_view bytes, mode_t mode,
                                           const std::function<std::optional<problem>()>& lastCheck) {
  auto token = randomToken();
  if (!token) return refuseText(explain(textStage, token.error()));
  // The random part keeps two saves in one folder from choosing the same name.
  const std::string temporary = ".tarvolin-edit-" + token->substr(0, 16) + ".tmp";
  // O_EXCL makes an existing file of that name an error instead of overwriting it. Mode 0600 keeps
  // the text private to the owner until the final mode is set.
  auto file = dir.openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return refuseText(explain(textStage, file.error()));
  // Removes the temporary file on every return before the rename. It holds references, so it must
  // be declared after `temporary` and go before it.
  struct removeUnlessRenamed {
    const platform::confinedFolder& dir;
    const std::string& name;
    bool renamed = false;
    ~removeUnlessRenamed() {
      if (!renamed) (void)dir.remove(name, false);
    }
  } cleanup{dir, temporary};

  const std::string what = "write " + temporary;
  if (auto wrote = writeAllTo(file->get(), bytes, what); !wrote)
    return refuseText(explain(textStage, wrote.error()));
  // Set after the writing, since a write can clear the set-id bits, and with fchmod because the
  // umask does not narrow its mode as it does the mode given at creation.
  if (::fchmod(file->get(), mode) != 0)
    return refuseText(explain(textStage, systemError(errno, "set the mode of " + temporary)));
  // Must come before the rename: otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (::fsync(file->get()) != 0)
    return refuseText(explain(textStage, systemError(errno, "flush " + temporary)));
  // Closed by hand because some file systems report a failed write only at close, and the target
  // can still be spared here.
  if (auto closed = file->close(what); !closed) return refuseText(explain(textStage, closed.error()));
  if (lastCheck) {
    if (auto refused = lastCheck()) return refuseText(std::move(*refused));
  }
  if (auto renamed = dir.replaceWith(temporary, name); !renamed)
    return refuseText(explain(textStage, renamed.error()));
  // From here the temporary name is gone and the cleanup has nothing to remove.
  cleanup.renamed = true;
  // The text is in place; a folder that cannot be flushed only leaves the
  // rename less durable across a crash, which is no reason to call it failed.
  (void)dir.flush();
  return {};
}

// The order of the tests matters: a missing file, a wrong type and a missing write permission are
// settled before `force` is looked at, so forcing skips only the comparison with what was read.
std::expected<mode_t, problem> checkUnchanged(const platform::confinedFolder& dir, std::string_view name,
                                              std::int64_t expectModified, std::int64_t expectSize,
                                              std::string_view expectSHA, bool force) {
  auto seen = dir.lookup(name);
  if (!seen) {
    // Any other lookup failure says nothing about whether the file exists, so it is reported even
    // with `force`.
    if (!seen.error().wrapsCondition(std::errc::no_such_file_or_directory))
      return refuseText(explain(textStage, seen.error()));
    if (force) return recreatedMode;
    localChange change;
    change.openedModified = expectModified;
    change.openedSize = expectSize;
    change.missing = true;
    return refuseText(problems::localChanged(change));
  }
  if (!S_ISREG(seen->st_mode)) return refuseText(problems::saveNotFile());
  if ((seen->st_mode & ownerWrite) == 0) return refuseText(problems::textReadOnly());
  // Drops the file type bits: 0102751 becomes 02751, ready for fchmod.
  const mode_t keep = seen->st_mode & keptModeBits;
  if (force) return keep;

  const std::int64_t modified = microseconds(seen->st_mtim);
  // The cheap comparison goes first; the file is read and hashed only when time and size both
  // agree.
  bool unchanged = modified == expectModified && seen->st_size == expectSize;
  if (unchanged && !expectSHA.empty()) {
    // O_NONBLOCK keeps the open from waiting for a writer should the name have become a pipe since
    // the lookup.
    auto file = dir.openFile(name, O_RDONLY | O_NONBLOCK);
    if (!file) return refuseText(explain(textStage, file.error()));
    // One byte more than the limit, so that a file grown past it is not hashed as though it ended
    // there.
    auto bytes =
        readUpTo(file->get(), static_cast<std::size_t>(maxTextBytes) + 1, "read " + std::string(name));
    if (!bytes) return refuseText(explain(textStage, bytes.error()));
    unchanged = sha256Hex(*bytes) == expectSHA;
  }
  if (unchanged) return keep;
  localChange change;
  change.openedModified = expectModified;
  change.currentModified = modified;
  change.openedSize = expectSize;
  change.currentSize = seen->st_size;
  return refuseText(problems::localChanged(change));
}

std::expected<platform::confinedFolder, problem> localTextRoot(std::string_view path, std::string_view name) {
  entryFields fields;
  fields.path = path;
  fields.name = name;
  fields.kind = itemKind::file;
  // Checked before the folder is opened, so a relative path or a name such as ".." is refused
  // without touching the disk.
  if (validateEntryChange(true, fields).issue) return refuseText(problems::invalidTextEntry());
  auto dir = platform::confinedFolder::open(std::string(path));
  if (!dir) return refuseText(explain(textStage, dir.error()));
  return std::move(*dir);
}

std::expected<textDocument, problem> localTextRead(const context& ctx, std::string_view path,
                                                   std::string_view name) {
  auto dir = localTextRoot(path, name);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto read = readRootText(ctx, *dir, name);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->doc);
}

std::expected<textDocument, problem> localTextWrite(const context& ctx, std::string_view path,
                                                    std::string_view name, const textSave& save) {
  auto bytes = encodeText(save.text, save.bom, save.lineEnding);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto dir = localTextRoot(path, name);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto mode = checkUnchanged(*dir, name, save.expectModified, save.expectSize, save.expectSha256, save.force);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // Just before the rename the file must still be the one checked; its
  // contents are not hashed a second time.
  auto stillThere = [&]() -> std::optional<problem> {
    auto again = checkUnchanged(*dir, name, save.expectModified, save.expectSize, "", save.force);
    if (!again) return std::move(again.error());
    return std::nullopt;
  };
  if (auto wrote = writeRootText(*dir, name, *bytes, *mode, stillThere); !wrote)
    return std::unexpected(std::move(wrote.error()));
  // Read again so that the answer carries the new file's time, size and hash, which the editor
  // needs as expectations for its next save.
  auto saved = readRootText(ctx, *dir, name);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The editor has just sent this text and need not get it back.
  saved->doc.text.clear();
  return std::move(saved->doc);
}

}  // namespace tarvolin
