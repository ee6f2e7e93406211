#pragma once
// SHA-256 digests: of short texts, of a stream of bytes, and of a file of this
// computer that must not change while it is read. The one SHA-256 of the
// program; a server's copy is hashed by transfer/verify over the same reader.

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/listing.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "net/error.h"

namespace tarvolin {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// A running SHA-256. Not thread-safe; one owner.
class sha256Stream {
 public:
  sha256Stream();
  void update(std::string_view bytes);
  // The digest of everything given so far as 64 lower-case hexadecimal
  // digits; the stream starts over afterwards.
  std::string finish();

 private:
  struct freeContext {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, freeContext> ctx_;
};

struct contentHashLimits {
  std::size_t block = 32768;  // bytes per read; the only buffer a hash holds
};

// A digest, or the problem that refused the file.
using digestResult = std::expected<std::string, problem>;

// One read of a file being hashed: the count and, when the reading ended, why
// (an endOfInput error at the end of the file).
struct contentRead {
  std::size_t n = 0;
  std::optional<error> err;
};
using contentReader = std::function<contentRead(std::span<char> buf)>;

// Hashes what `read` yields, which must be exactly `size` bytes. More bytes,
// fewer, or a read that gives nothing without an error is the content-changed
// problem; any other read error is explained at "Read file contents"; a
// stopped or expired `ctx` is the comparison's interruption problem. `tick`
// (may be null) is touched after every block so a stall watcher sees the work.
digestResult hashContent(const context& ctx, std::uint64_t size, const contentReader& read,
                         transferProgress* tick, const contentHashLimits& lim = {});

// Hashes the file `item.name` (a relative path, "/" between names) below the
// open folder `root`, never leaving it: no ".." or "." names, no links on the
// way, a regular file whose size and time are those of `item`, unchanged by
// identity, size and full-precision time before, during and after the read.
// Every refusal is the content-changed problem.
digestResult hashLocalContent(const context& ctx, int root, const entry& item, transferProgress* tick,
                              const contentHashLimits& lim = {});

// Hashes the local file at the absolute `path` as it is now (not a link, a
// regular file), through its parent folder.
digestResult hashLocalFile(const context& ctx, const std::string& path, transferProgress* tick,
                           const contentHashLimits& lim = {});

}  // namespace tarvolin
