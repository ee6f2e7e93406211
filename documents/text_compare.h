#pragma once
// "text-diff" between a file of this computer and the file of the same name
// in a server folder: the request's checks and both sides' read rules. The
// engine reads the server side inside its own SFTP session. Request thread.

#include <optional>
#include <string_view>

#include "core/problem.h"
#include "core/request_words.h"
#include "documents/snapshot.h"
#include "documents/text_diff.h"

namespace tarvolin {

// The two listed files a diff names.
struct diffTarget {
  std::string_view path;        // the local folder
  std::string_view remotePath;  // the server folder
  std::string_view name;        // the file's name in both
  itemKind kind = itemKind::none;
};

// The read rules of one side: the byte limit, FILE_REQUIRED and
// DIFF_TOO_LARGE, and DIFF_BINARY for a NUL among the first bytes, so a binary
// file is refused before the rest of it is read.
snapshotPolicy diffRules(bool local, const diffLimits& lim = {});

// The kind, then both entries (local rules for the first, server rules for
// the second) under the stage "Compare text".
std::optional<problem> checkDiffTarget(const diffTarget& target);

}  // namespace tarvolin
