#pragma once
// Publishing a finished local file under its final name: a hard link that can
// never overwrite for a new file, an atomic rename for a replacement the user
// confirmed. Every download (SFTP, FTP) and every local copy ends here, so the
// final name never shows a half-written file and never loses what the user did
// not ask to replace.
//
// How an FTP download uses it: `checkLocalName` on the server's base name, then
// `checkLocalDestination(folder/name, replace)` before the server is asked;
// the bytes go into a `partialDownload` (core/partial_download.h); after the
// last byte and the size check, `closeFile` of the part, then
// `publish(destination, replace)` of the part with its error explained under
// "Complete download" (an existing destination becomes DESTINATION_EXISTS).

#include <optional>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "net/error.h"

namespace tarvolin {

// INVALID_NAME (with `stage`) unless `name` is a usable local file name
// (validName and valid UTF-8). Pure.
std::optional<problem> checkLocalName(std::string_view name, const std::string& stage);

// Before any byte is fetched: none when `path` does not exist; DESTINATION_EXISTS
// when it does and `replace` is off; FILE_REQUIRED when it is to be replaced but
// is no regular file (links are not followed). Any thread.
std::optional<problem> checkLocalDestination(const std::string& path, bool replace);

// Publishes `temporary` as `destination`. Replace: the temporary file takes the
// old file's permission bits and is renamed over it (a missing destination is
// fine; one that is no longer a regular file is refused). Otherwise a hard link,
// which fails with the exists error when the name is taken; where links are not
// available, `publishWithoutLink`. The temporary name stays; its owner removes it.
status publishLocal(const std::string& temporary, const std::string& destination, bool replace);

// Without hard links: an empty placeholder created exclusively, then the
// finished file renamed over it while it is still that empty file.
status publishWithoutLink(const std::string& temporary, const std::string& destination);

// True for the errors that mean this file system has no hard links.
bool linkUnsupported(const error& e);

}  // namespace tarvolin
