#pragma once
// One file down from or up to an FTP or FTPS server over a signed-in client.
// A download goes into a part file beside its destination (continued from an
// earlier attempt's kept bytes after checking their tail against the
// server's) and is published under its final name only when complete; an
// upload goes by unique store (STOU) under a name the server chooses, so it
// never replaces a server file. Owner's thread; one transfer at a time per
// client, under the caller's hold on it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bandwidth.h"
#include "core/partial_download.h"
#include "core/transfer_progress.h"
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

// Where the bytes of one transfer are counted and limited; both may be null.
struct ftpTransferMeter {
  transferProgress* progress = nullptr;
  const bandwidthScope* bandwidth = nullptr;
};

// Downloads the server file `source` (an absolute path) into the local
// `folder` under its base name, giving the local path. `account` is the
// resume identity (the profile's signature; empty: no resume): with it, a
// known size and a readable MDTM time, a stop or a broken connection keeps
// the part and its record, the problem marked resumable, and the next call
// continues it. An existing destination is replaced only with `replace`. A
// problem from the data exchange leaves the control connection closed.
// `beforePublish`, when given, sees the finished part (closed) just before it
// is published; its problem ends the download unpublished. `listedSize`, the
// size a listing just gave, stands in for SIZE when there is no resume
// identity to read: a file that grew since fails as a size mismatch, one that
// shrank as a short read, as with the server's own answer.
using partCheck = std::function<std::optional<problem>(const std::string& part)>;
ftpResult<std::string> downloadResumable(const context& ctx, ftpClient& c, const std::string& source,
                                         const std::string& folder, const ftpTransferMeter& meter,
                                         bool replace, const std::string& account,
                                         const partialLimits& lim = {}, const partCheck& beforePublish = {},
                                         std::optional<std::uint64_t> listedSize = std::nullopt);

// Where a unique store put the file (empty while unknown) and its problem.
struct ftpStored {
  std::string path;
  std::optional<problem> trouble;
};

// Uploads the local regular file `localPath` into the server folder `folder`
// with STOU and the file's name, then bare STOU when the server refuses the
// argument, reading the name the server chose from its preliminary reply.
// Exactly the size seen at opening is sent; a file that shrinks, grows or is
// rewritten meanwhile is SOURCE_CHANGED. The path is kept with a problem when
// it was known, so the user can be pointed to an incomplete copy; a problem
// after the command started carries noRetry. A server without a usable STOU
// gives FTP_STOU_UNAVAILABLE; STOR is never tried. With `reuse`, a folder the
// client knows the connection is still in is not entered again (the files
// of one folder sent one after another); `ask` enters it whatever happened
// before (a single upload, after anything the server may have seen since).
enum class ftpFolderCheck { ask, reuse };
ftpStored upload(const context& ctx, ftpClient& c, const std::string& localPath, const std::string& folder,
                 const ftpTransferMeter& meter, ftpFolderCheck check = ftpFolderCheck::ask);

}  // namespace tarvolin
