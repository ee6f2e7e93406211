/*
 * Reads a whole regular file into memory, from a local folder or over SFTP, and hands the bytes
 * back only when every look at the file agreed. Both readers look the entry up by name, open it,
 * compare the open handle with that first look, read under the policy's limit and header check,
 * and compare once more at the end. The order matters: the first look is the baseline for each
 * later comparison, so no byte is read before it.
 */
#include "documents/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "files/problems.h"
#include "net/descriptor.h"
#include "platform/confined.h"
#include "sftp/codec.h"

namespace tarvolin {
namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The known flags count too: a server that reports a mode in one reply and omits it in the next is
// taken as a change.
bool sameAttributes(const sftp::attributes& a, const sftp::attributes& b) {
  return a.size == b.size && a.sizeKnown == b.sizeKnown && a.mode == b.mode && a.modeKnown == b.modeKnown &&
         a.modified == b.modified;
}

std::unexpected<problem> refuse(problem p) { return std::unexpected(std::move(p)); }

}  // namespace

std::expected<std::string, problem> readLocalSnapshot(const context& ctx, const std::string& folder,
                                                      std::string_view name, const snapshotPolicy& policy) {
  auto dir = platform::confinedFolder::open(folder);
  if (!dir) return refuse(explain(policy.stage, dir.error()));
  auto read = readConfinedSnapshot(ctx, *dir, name, policy);
  // The error already carries the policy's stage, so it is passed on without a second explain.
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->bytes);
}

std::expected<localSnapshot, problem> readConfinedSnapshot(const context& ctx,
                                                           const platform::confinedFolder& dir,
                                                           std::string_view name,
                                                           const snapshotPolicy& policy) {
  auto seen = dir.lookup(name);
  if (!seen) return refuse(explain(policy.stage, seen.error()));
  if (!S_ISREG(seen->st_mode)) return refuse(policy.notFile());
  // With a limit of 10, ten bytes pass and eleven are refused before the file is opened.
  if (seen->st_size > policy.limit) return refuse(policy.tooLarge());
  if (policy.beforeOpen) policy.beforeOpen();

  // Without O_NONBLOCK a pipe put in the file's place would hold the open.
  auto file = dir.openFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) {
    // The entry was a regular file a moment ago: now a link (which the handle
    // never follows) or a socket stands there instead.
    if (file.error().wrapsCondition(std::errc::too_many_symbolic_link_levels) ||
        file.error().wrapsCondition(std::errc::no_such_device_or_address))
      return refuse(problems::entryChanged(policy.stage));
    return refuse(explain(policy.stage, file.error()));
  }
  localSnapshot out;
  struct stat& opened = out.opened;
  // A pipe opens without error under O_NONBLOCK, so the type is tested again on the handle. Once
  // this passes, a later swap of the name cannot redirect the read, because only the handle is
  // used.
  if (::fstat(file->get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !platform::sameFile(opened, *seen))
    return refuse(problems::entryChanged(policy.stage));

  const std::string what = "read " + std::string(name);
  // One byte past the limit tells a file that grew from one that fits.
  const auto most = static_cast<std::size_t>(policy.limit) + 1;
  std::string& bytes = out.bytes;
  // The file is read once, straight into the room its size asks for (and
  // the byte that tells it grew): a large one is not copied on its way.
  bytes.reserve(std::min(most, static_cast<std::size_t>(std::max<off_t>(opened.st_size, 0)) + 1));
  // A file shorter than headerBytes ends here: the loop below is skipped, and the header check
  // sees just the bytes there are.
  if (auto head = readAppend(file->get(), bytes, static_cast<std::size_t>(policy.headerBytes), what); !head)
    return refuse(explain(policy.stage, head.error()));
  if (policy.headerCheck) {
    if (auto refused = policy.headerCheck(bytes, opened.st_size)) return refuse(std::move(*refused));
  }
  // For 20 bytes under a limit of 64, the head takes 12, the first pass asks for 53 and gets 8,
  // and that short read ends the loop.
  while (bytes.size() < most && bytes.size() >= static_cast<std::size_t>(policy.headerBytes)) {
    if (auto stopped = ctx.done()) return refuse(explain(policy.stage, *stopped));
    const std::size_t want = std::min(most - bytes.size(), static_cast<std::size_t>(policy.chunk));
    const std::size_t before = bytes.size();
    if (auto more = readAppend(file->get(), bytes, want, what); !more)
      return refuse(explain(policy.stage, more.error()));
    if (bytes.size() - before < want) break;
  }
  // Tested before the change check, so a file that grew from 20 to 120 bytes under a limit of 64
  // is reported as too large, not as changed.
  if (bytes.size() > static_cast<std::size_t>(policy.limit)) return refuse(policy.tooLarge());

  struct stat after {};
  if (::fstat(file->get(), &after) != 0 || after.st_size != opened.st_size ||
      !sameTime(after.st_mtim, opened.st_mtim) || static_cast<std::int64_t>(bytes.size()) != opened.st_size)
    return refuse(problems::entryChanged(policy.stage));
  return out;
}

std::expected<std::string, problem> readSFTPSnapshot(sftp::wire& w, const std::string& path,
                                                     const snapshotPolicy& policy) {
  auto first = w.stat(path);
  if (!first) return refuse(explain(policy.stage, first.error()));
  if (first->kind() != itemKind::file) return refuse(policy.notFile());
  if (!first->sizeKnown || first->size > static_cast<std::uint64_t>(policy.limit))
    return refuse(policy.tooLarge());

  auto handle = w.open(path, sftp::openRead);
  if (!handle) return refuse(explain(policy.stage, handle.error()));
  // Holds references, so it must stay declared after `handle`: it is then destroyed first, while
  // the handle string still exists. The result of the close is dropped because the outcome is
  // already decided.
  struct closeOnExit {
    sftp::wire& w;
    const std::string& handle;
    ~closeOnExit() { (void)w.closeHandle(handle); }
  } closing{w, *handle};

  auto opened = w.fstat(*handle);
  if (!opened) return refuse(explain(policy.stage, opened.error()));
  if (!sameAttributes(*opened, *first)) return refuse(problems::entryChanged(policy.stage));

  // The size is already within the limit, so this equals the first reported size, and one byte
  // more means that the file grew.
  const std::uint64_t most = std::min(first->size, static_cast<std::uint64_t>(policy.limit));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(most));
  bool checked = false;
  while (true) {
    // The offset is the count of bytes held, so a short reply only leads to another request; an
    // empty one marks the end.
    auto chunk = w.read(*handle, bytes.size());
    if (!chunk) return refuse(explain(policy.stage, chunk.error()));
    if (chunk->empty()) break;
    if (bytes.size() + chunk->size() > most) return refuse(problems::entryChanged(policy.stage));
    bytes += *chunk;
    // The first chunk may bring more than headerBytes, so unlike the local reader this can pass
    // the check a longer header.
    if (!checked && bytes.size() >= static_cast<std::size_t>(policy.headerBytes) && policy.headerCheck) {
      checked = true;
      if (auto refused = policy.headerCheck(bytes, static_cast<std::int64_t>(first->size)))
        return refuse(std::move(*refused));
    }
  }

  auto after = w.fstat(*handle);
  if (!after) return refuse(explain(policy.stage, after.error()));
  // The handle shows changes to the file that was opened; the path shows whether the name now
  // leads elsewhere. A path that no longer answers counts as changed.
  auto again = w.stat(path);
  if (!again || !sameAttributes(*after, *first) || !sameAttributes(*again, *first) ||
      bytes.size() != first->size)
    return refuse(problems::entryChanged(policy.stage));
  // A file shorter than headerBytes, say 5 bytes against 12, never met the condition in the loop,
  // so its check runs here.
  if (!checked && policy.headerCheck) {
    if (auto refused = policy.headerCheck(bytes, static_cast<std::int64_t>(first->size)))
      return refuse(std::move(*refused));
  }
  return bytes;
}

}  // namespace tarvolin
