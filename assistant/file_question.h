#pragma once
// File questions: one text file made ready to be shown to the assistant. The
// file is refused unread when its name says it is a credential store, read
// whole under the snapshot rules, masked by the secrets scanner and cut to
// the excerpt the assistant may see. Nothing here talks to the assistant, and
// nothing is kept between calls. Request thread; no state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/secrets.h"
#include "core/fields.h"
#include "core/problem.h"
#include "documents/snapshot.h"

namespace tarvolin {

// Lines of a file, 1-based and both inclusive.
#define TARVOLIN_ONDRI_LINE_RANGE_FIELDS(X) \
  X(std::int64_t, from, always)             \
  X(std::int64_t, to, always)
struct ondriLineRange {
  TARVOLIN_FIELDS(ondriLineRange, TARVOLIN_ONDRI_LINE_RANGE_FIELDS)
  bool operator==(const ondriLineRange&) const = default;
};

// What the page shows of a prepared file: `text` is exactly what the
// assistant may see.
#define TARVOLIN_ONDRI_FILE_FIELDS(X)                            \
  X(std::string, name, always)                                   \
  X(std::string, language, always)                               \
  X(std::string, text, always)                                   \
  X(std::int64_t, size, always)                                  \
  X(std::int64_t, lines, always)                                 \
  X(std::vector<::tarvolin::secretFinding>, findings, always)    \
  X(bool, truncated, always)                                     \
  X(std::optional<::tarvolin::ondriLineRange>, range, omitEmpty) \
  X(bool, blocked, omitEmpty)                                    \
  X(std::string, reason, omitEmpty)                              \
  X(std::int64_t, limit, always)                                 \
  X(std::string, sha256, omitEmpty)
struct ondriFile {
  TARVOLIN_FIELDS(ondriFile, TARVOLIN_ONDRI_FILE_FIELDS)
};

struct ondriFileLimits {
  std::int64_t readBytes = 8 << 20;                 // the largest file read
  std::int64_t excerptBytes = 256 << 10;            // the most of it the assistant sees
  std::chrono::milliseconds sessionTimeout{25000};  // one whole server session
};

// A text cut after each LF, each line keeping its LF; an empty text has none.
std::vector<std::string_view> ondriLines(std::string_view text);
// 0 for an empty text, else the lines, a final LF ending the last one.
std::int64_t ondriLineCount(std::string_view text);
// The label of a file's language, from its name ("text" when unknown).
std::string ondriLanguage(std::string_view name);

struct ondriExcerptResult {
  std::string text;
  bool truncated = false;
  std::optional<ondriLineRange> range;
};
// What of a masked text fits in `limit` bytes: the asked lines, or the whole
// text, cut into a head and a tail around a marker when it is too long.
// ONDRI_FILE_RANGE for a range that starts past the last line.
std::expected<ondriExcerptResult, problem> ondriExcerpt(std::string_view text, std::int64_t limit,
                                                        const std::optional<ondriLineRange>& range);

// The snapshot rules of a file question.
snapshotPolicy ondriFilePolicy(const ondriFileLimits& lim);

// Reads the file through `read` (given the snapshot rules), checks, masks and
// cuts it. `name` is the file's name; `where` its folder, which decides with
// the name whether it is a credential store. A credential store is answered
// blocked, and one known by its name is never read.
using ondriFileReader = std::function<std::expected<std::string, problem>(const snapshotPolicy&)>;
std::expected<ondriFile, problem> ondriFilePrepare(std::string_view where, std::string_view name,
                                                   const ondriFileReader& read,
                                                   const std::optional<ondriLineRange>& range,
                                                   const ondriFileLimits& lim = {});

}  // namespace tarvolin
