#pragma once
// The protocol side of moving one file over an FTP client: what SIZE and MDTM
// say of a server file, one RETR attempt that continues a kept part after
// checking its last bytes against the server's, and an upload by unique store
// (STOU), which never replaces a server file. The local files stay behind the
// small interfaces below, so this layer knows nothing of part-file records or
// publishing. Owner's thread; one transfer at a time per client.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ftp/client.h"
#include "ftp/data.h"

namespace tarvolin {

// A server file as SIZE and MDTM describe it.
struct ftpFileIdentity {
  bool sizeKnown = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // Unix seconds; 0 when unreadable or not asked
  bool operator==(const ftpFileIdentity&) const = default;
};

// Sends SIZE, and MDTM when `withDate` and the size is known. A lost
// connection or a 421 answer is the problem ("Read file size" or "Read file
// date"); any other answer leaves the size unknown or the time 0.
ftpResult<ftpFileIdentity> ftpIdentify(const context& ctx, ftpClient& c, const std::string& path,
                                       bool withDate);

// How the bytes of a transfer meet the rest of the engine. Every hook may be
// empty.
struct ftpFlow {
  // Waits until `n` more bytes may pass (the bandwidth limit); an error (the
  // operation stopped) ends the transfer. Called before each block.
  std::function<status(const context&, std::size_t)> pass;
  // Counts bytes moved, after each block.
  std::function<void(std::uint64_t)> moved;
  // The download continues from `offset`: the bytes before it count as done.
  std::function<void(std::uint64_t)> resumeFrom;
};

// The part file a download writes into.
class ftpPartFile {
 public:
  virtual ~ftpPartFile() = default;
  // Bytes kept from an earlier attempt; writing continues there.
  virtual std::uint64_t start() const = 0;
  // The last kept bytes before start() (at most one window), which the server
  // must send again unchanged for the part to be continued.
  virtual result<std::string> tail() = 0;
  // Drops the kept bytes; the download then begins at byte 0.
  virtual status restart() = 0;
  // Writes `bytes` at `offset`. Errors name the local path.
  virtual status writeAt(std::span<const char> bytes, std::uint64_t offset) = 0;
};

// How one RETR attempt ended. `mismatch`: the server's bytes before start()
// differ from the kept ones (the part must start over); `shortRead`: the
// server ended the file before its SIZE.
struct ftpAttempt {
  std::optional<problem> trouble;
  bool mismatch = false;
  bool shortRead = false;
};

// One download attempt of `source` into `part`, with REST when kept bytes
// lie before the tail window. `id` is what ftpIdentify said; with a known size
// exactly that many bytes are taken and one more byte is FTP_SIZE_MISMATCH.
// `resumable` reports the start offset to the progress. Problems under
// "Download file" (a local write error through `explain`); a problem from
// the data exchange leaves the control connection closed.
ftpAttempt ftpRetrieve(const context& ctx, ftpClient& c, const std::string& source, ftpPartFile& part,
                       const ftpFileIdentity& id, bool resumable, const ftpFlow& flow);

// The local file an upload reads, opened and described before the upload.
class ftpUploadSource {
 public:
  virtual ~ftpUploadSource() = default;
  // The size seen when the file was opened; exactly this many bytes are sent.
  virtual std::uint64_t size() const = 0;
  // Reads at `offset`; 0 at the end of the file. Errors name the local path.
  virtual result<std::size_t> readAt(std::span<char> buf, std::uint64_t offset) = 0;
  // True while the open file's size and modification time are still those
  // seen when it was opened.
  virtual result<bool> unchanged() = 0;
};

// Where a unique store put the file (empty while unknown) and its problem.
struct ftpStored {
  std::string path;
  std::optional<problem> trouble;
};

// Uploads `source` into `folder` with STOU `requested`, then bare STOU when
// the server refuses the argument, reading the name the server chose from its
// preliminary reply. The path is kept with a problem when it was known, so the
// user can be pointed to an incomplete copy; a problem after the command
// started carries noRetry. A server without a usable STOU gives
// FTP_STOU_UNAVAILABLE; STOR is never tried.
ftpStored ftpStoreUnique(const context& ctx, ftpClient& c, ftpUploadSource& source,
                         const std::string& requested, const std::string& folder, const ftpFlow& flow);

}  // namespace tarvolin
