#pragma once
// The local folder the page opens at start: one settings key, its check, and
// the actions "default-local-path" and "set-default-local-path".

#include <expected>
#include <stop_token>
#include <string>

#include "core/problem.h"
#include "engine/records.h"

namespace tarvolin {

struct app;

// Bounds of a stored folder path.
struct defaultPathLimits {
  std::size_t maxBytes = 4096;
};

// The cleaned absolute path of an existing folder; empty text for an empty
// path; DEFAULT_FOLDER_INVALID for a relative, NUL-holding or over-long path,
// DEFAULT_FOLDER_MISSING for one that is not an existing folder. Any thread.
std::expected<std::string, problem> checkDefaultLocalPath(const std::string& path,
                                                          const defaultPathLimits& limits = {});

// The folder a local listing opens: `path` when given, else the stored folder
// when it still passes its check, else empty text (the home folder). Any thread.
std::string startLocalPath(app& a, const std::string& path);

// "default-local-path" and "set-default-local-path". Runs under the work gate.
response defaultLocalPathRequest(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
