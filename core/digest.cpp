/*
 * Turns bytes into SHA-256 hex text and, for local files, gives a digest only when the file stayed
 * the same from the first check to the last. hashLocalFile builds an entry from the file's present
 * state and passes it to hashLocalContent, which walks down from an open folder, checks the file,
 * and lets hashContent run the read loop. The order of stat, open, stat of the open file, read and
 * both stats again must stay, since each later check is compared with the first.
 */
#include "core/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/paths.h"
#include "net/descriptor.h"
#include "platform/confined.h"

namespace tarvolin {
namespace {

// The high half of a byte comes first: 0xba gives 11, then 10, so "ba". The bytes must be unsigned
// for the shift to stay within 0 to 15.
std::string hexOf(const unsigned char* md, unsigned int len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

std::unexpected<problem> changed() { return std::unexpected(problems::contentChanged()); }

// An entry holds its time in whole seconds; the nanoseconds compared here also reveal a rewrite
// within the same second.
bool sameTime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}
// The names of a relative path that stays where it is: not empty, not rooted,
// already clean (so no ".", "..", empty or trailing names), no NUL.
std::optional<std::vector<std::string>> confinedNames(std::string_view name) {
  if (name.empty() || name.front() == '/' || name == "." || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  if (cleanPath(name) != name) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t at = 0;
  // For "a/b" the names start at 0 and 2, and the next start, 4, is past the size 3, which ends
  // the loop. The name is not empty here, so the result holds at least one part and the caller may
  // use back().
  while (at <= name.size()) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    std::string part(name.substr(at, slash - at));
    if (part == "..") return std::nullopt;
    parts.push_back(std::move(part));
    at = slash + 1;
  }
  return parts;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return hexOf(md, len);
}

sha256Stream::sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

void sha256Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string sha256Stream::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), md, &len);
  // A finalised context takes no further updates until it is initialised again; doing so here lets
  // the same allocation serve the next digest.
  EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  return hexOf(md, len);
}

digestResult hashContent(const context& ctx, std::uint64_t size, const contentReader& read,
                         transferProgress* tick, const contentHashLimits& lim) {
  std::vector<char> buf(lim.block);
  sha256Stream digest;
  std::uint64_t count = 0;
  for (;;) {
    // Asked before every read, so a context that has already ended is reported without touching
    // the reader.
    if (auto ended = ctx.done()) return std::unexpected(problems::comparisonInterrupted(*ended));
    contentRead got = read(std::span<char>(buf.data(), buf.size()));
    // This check keeps count <= size, so the subtraction cannot wrap. With size 2 and 1 byte
    // counted, a block of 2 is refused because only 1 is left. It must precede the update, which
    // trusts got.n as the length of valid data in buf.
    if (got.n > buf.size() || got.n > size - count) return changed();
    if (got.n > 0) {
      digest.update(std::string_view(buf.data(), got.n));
      if (tick != nullptr) tick->touch();
      count += got.n;
    }
    // Looked at after the bytes are hashed, so a reader may deliver its last block together with
    // the end.
    if (got.err) {
      if (got.err->kind == errorKind::endOfInput) {
        // Reaching the size does not finish the hash by itself: one more read has to report the
        // end, which is how a file that grew is noticed.
        if (count == size) return digest.finish();
        return changed();
      }
      // A read cut short by the caller's own stop is that stop, not a failure
      // of the file.
      if (auto ended = ctx.done(); ended && got.err->cancelledOrTimedOut())
        return std::unexpected(problems::comparisonInterrupted(*ended));
      return std::unexpected(explain("Read file contents", *got.err));
    }
    if (got.n == 0) return changed();
  }
}

digestResult hashLocalContent(const context& ctx, int root, const entry& item, transferProgress* tick,
                              const contentHashLimits& lim) {
  auto names = confinedNames(item.name);
  if (!names) return changed();
  // Each parent is opened below the one before without following a link, so
  // a folder swapped for a link after a check cannot lead outside the root.
  descriptor folder;
  // Borrowed, not owned: it is the caller's root or the descriptor held by `folder`, which must
  // therefore outlive the last fstatat below.
  int at = root;
  // Stops before the last name: "a/b/c.txt" opens a and then b, while "top.txt" opens nothing and
  // stays at the root.
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    auto next = openFileAt(at, (*names)[i], O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!next) return changed();
    folder = std::move(*next);
    at = folder.get();
  }
  const std::string& last = names->back();
  struct stat initial {};
  if (::fstatat(at, last.c_str(), &initial, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(initial.st_mode) ||
      !item.sizeKnown || static_cast<std::uint64_t>(initial.st_size) != item.size ||
      initial.st_mtim.tv_sec != item.modified)
    return changed();
  // Non-blocking, so a special file put in its place cannot hold the open.
  auto file = openFileAt(at, last, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return std::unexpected(explain("Read local contents", file.error()));
  struct stat opened {};
  // The name may have been given to another file between the stat and the open, so the open file
  // itself is compared with the first stat.
  if (::fstat(file->get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      !platform::sameFile(opened, initial) || opened.st_size != initial.st_size || !sameTime(opened, initial))
    return changed();
  const int fd = file->get();
  const std::string what = "read " + item.path;
  auto reader = [fd, &what](std::span<char> buf) -> contentRead {
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n > 0) return {static_cast<std::size_t>(n), std::nullopt};
      if (n == 0) return {0, makeError(errorKind::endOfInput, "end of file")};
      if (errno == EINTR) continue;
      return {0, systemError(errno, what)};
    }
  };
  auto digest = hashContent(ctx, item.size, reader, tick, lim);
  if (!digest) return digest;
  struct stat after {};
  struct stat current {};
  // Both views are needed: fstat shows a write to the open file, while fstatat shows that the name
  // now leads to another file, which leaves the open one untouched.
  if (::fstat(fd, &after) != 0 || ::fstatat(at, last.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
      !platform::sameFile(current, initial) || !S_ISREG(current.st_mode) ||
      after.st_size != initial.st_size || current.st_size != initial.st_size || !sameTime(after, initial) ||
      !sameTime(current, initial))
    return changed();
  return digest;
}

digestResult hashLocalFile(const context& ctx, const std::string& path, transferProgress* tick,
                           const contentHashLimits& lim) {
  struct stat now {};
  // lstat describes a link itself, not its target, so a link fails the regular-file test.
  if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return changed();
  auto absolute = absolutePath(path);
  if (!absolute) return std::unexpected(explain("Verify local file", absolute.error()));
  const std::string& clean = *absolute;
  auto root = openFile(parentPath(clean), O_PATH | O_DIRECTORY);
  if (!root) return std::unexpected(explain("Verify local file", root.error()));
  entry item;
  item.name = baseName(clean);
  item.path = path;
  item.kind = itemKind::file;
  item.sizeKnown = true;
  item.size = static_cast<std::uint64_t>(now.st_size);
  // Whole seconds are enough here, because hashLocalContent takes its own stat and uses that for
  // the full-precision comparisons.
  item.modified = now.st_mtim.tv_sec;
  return hashLocalContent(ctx, root->get(), item, tick, lim);
}

}  // namespace tarvolin
