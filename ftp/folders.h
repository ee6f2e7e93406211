#pragma once
// Folders of an FTP server: where the client is, MLSD or LIST listings of a
// folder, links resolved by trying to enter them, and the first listing of a
// new connection. Owner's thread; one listing at a time per client.

#include <functional>
#include <optional>
#include <string>

#include "core/listing.h"
#include "ftp/client.h"
#include "ftp/data.h"

namespace tarvolin {

// CWD to `folder` when it is given, then PWD: the absolute current path.
ftpResult<std::string> directory(const context& ctx, ftpClient& c, const std::string& folder);
// The same without a word to the server while the client knows the
// connection is in `folder` already (see `ftpClient::place`): for the files
// of one folder sent one after another.
ftpResult<std::string> enterFolder(const context& ctx, ftpClient& c, const std::string& folder);

// True when `list` reads folders with MLSD, which shows every name; LIST
// leaves out names that begin with a dot on most servers.
bool listsWithMLSD(const ftpClient& c);
// The sorted listing of `folder` (the current folder when empty). With
// `strict`, lines that cannot be read fail the listing instead of being
// skipped. A listing that fails part-way gives no entries.
ftpResult<listing> list(const context& ctx, ftpClient& c, const std::string& folder, bool strict = false);

// Sets `link` on the links of `l` and turns those the server lets the client
// enter into folders; the rest get `linkIssue` "unresolved", or "limit" past
// the probe budget. Returns to the listed folder afterwards.
std::optional<problem> followLinks(const context& ctx, ftpClient& c, listing& l);

// The first listing of a new connection: `start` when it can be listed, else
// the home folder with `fellBack` set.
struct startListing {
  listing list;
  bool fellBack = false;
};
ftpResult<startListing> listStart(const context& ctx, ftpClient& c, const std::string& start);

// The sizes a listing is read by.
struct listingReads {
  std::size_t lineBytes = 0;   // the longest line, its LF included
  std::size_t maxEntries = 0;  // the most entries the listing may hold
  std::size_t readBytes = 0;   // asked of the data connection at a time
  std::size_t batchBytes = 0;  // read before the lines read so far are handed on
};

// Reads LF-ended lines (the last may lack its LF; CRs before it removed) and
// hands each to `line` until the stream ends, making room in `l`'s entries
// for the lines of each batch first. Fails on a line longer than
// `lineBytes` with its LF, on more than `maxEntries` entries in `l`, or with
// `line`'s own error.
std::optional<error> readListing(ftpDataStream& s,
                                 const std::function<std::optional<error>(std::string_view)>& line,
                                 listing& l, const listingReads& sizes);

}  // namespace tarvolin
