#pragma once
// The constructors of the problems only folder watches raise, one per code of
// core/problem_codes.h (stage "Watch and upload").

#include <cstddef>
#include <string>

#include "core/problem.h"

namespace tarvolin::problems {

// Watching uploads over SFTP only.
problem watchSftpOnly();
// No open connection on the tab, or (`otherServer`) one to another account.
problem watchNotConnected(bool otherServer);
// No local folder given, or (`unavailable`) none there that is a real folder.
problem watchLocalPath(bool unavailable);
problem watchRemotePath();
// More patterns than `limit`.
problem watchTooManyPatterns(std::size_t limit);
// A pattern that cannot be used, as trimmed.
problem watchBadPattern(const std::string& pattern);
problem watchExists();
// `limit` watches run already.
problem watchLimit(std::size_t limit);
// The folder holds more than `limit` files.
problem watchTooManyFiles(std::size_t limit);
problem watchNotFound();
// The server's copy of a file changed in a way the watch did not see, so it
// is not replaced.
problem watchConflict();

}  // namespace tarvolin::problems
