#pragma once
// The line diff of two texts: whole lines with their breaks, compared as
// small integers by the bidirectional middle-snake search of Myers' O(ND)
// algorithm under a work counter, answered as hunks with context lines or as
// one of four verdicts (identical, only the line breaks differ, the final
// break differs too, too different to diff within the work limit). Pure
// functions of untrusted text but for the stop of the caller's context,
// looked at every few thousand units of work; any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "net/context.h"

namespace tarvolin {

struct diffLimits {
  std::int64_t maxBytes = 2097152;   // per side
  std::int64_t maxLines = 50000;     // per side
  std::int64_t work = 60000000;      // units before the verdict "too different"
  std::int64_t cancelEvery = 16384;  // units between two looks at the stop
  std::int64_t context = 3;          // unchanged lines around a change
};

// `op` is "-" (only in the local text), "+" (only in the server's) or " ";
// `eol` is "CRLF", "LF", "CR" or "" for a line without a break; `local` and
// `remote` are 1-based line numbers, 0 (left out) on the side without it.
#define TARVOLIN_DIFF_LINE_FIELDS(X) \
  X(std::string, op, always)         \
  X(std::string, text, always)       \
  X(std::string, eol, always)        \
  X(std::int64_t, local, omitEmpty)  \
  X(std::int64_t, remote, omitEmpty)
struct diffLine {
  TARVOLIN_FIELDS(diffLine, TARVOLIN_DIFF_LINE_FIELDS)
};

// Starts are 1-based; a side with count 0 gives the 0-based position after
// which its lines would stand, as unified diff headers do.
#define TARVOLIN_DIFF_HUNK_FIELDS(X)   \
  X(std::int64_t, localStart, always)  \
  X(std::int64_t, localCount, always)  \
  X(std::int64_t, remoteStart, always) \
  X(std::int64_t, remoteCount, always) \
  X(std::vector<diffLine>, lines, always)
struct diffHunk {
  TARVOLIN_FIELDS(diffHunk, TARVOLIN_DIFF_HUNK_FIELDS)
};

#define TARVOLIN_TEXT_DIFF_FIELDS(X)   \
  X(std::int64_t, localSize, always)   \
  X(std::int64_t, remoteSize, always)  \
  X(std::int64_t, localLines, always)  \
  X(std::int64_t, remoteLines, always) \
  X(std::int64_t, added, always)       \
  X(std::int64_t, removed, always)     \
  X(bool, identical, omitEmpty)        \
  X(bool, onlyLineEndings, omitEmpty)  \
  X(bool, onlyFinalNewline, omitEmpty) \
  X(bool, tooDifferent, omitEmpty)     \
  X(std::string, localEol, always)     \
  X(std::string, remoteEol, always)    \
  X(std::vector<diffHunk>, hunks, always)
struct textDiff {
  TARVOLIN_FIELDS(textDiff, TARVOLIN_TEXT_DIFF_FIELDS)
};

// The lines of a text, each with its break: "\n", "\r\n" (one break) or a
// "\r" not followed by "\n"; what follows the last break is a last line
// without one. An empty text has no lines.
std::vector<std::string_view> splitLines(std::string_view text);
// A line's text without its break, and the break's name ("CRLF", "LF", "CR",
// or "" for none).
std::pair<std::string_view, std::string_view> lineBreak(std::string_view line);
// "None" for no break at all, the one name when every break is alike, else "Mixed".
std::string fileEOL(const std::vector<std::string_view>& lines);
// One final "\r\n", else one final "\n" or "\r", removed.
std::string_view trimFinalBreak(std::string_view text);

// Why a diff gave up.
enum class diffError { tooDifferent, cancelled };

// Per line of each side: removed (only in `a`) and added (only in `b`).
struct diffFlags {
  std::vector<bool> removed;
  std::vector<bool> added;
};
std::expected<diffFlags, diffError> diffLines(const context& ctx, const std::vector<std::string_view>& a,
                                              const std::vector<std::string_view>& b, std::int64_t workLimit,
                                              std::int64_t cancelEvery = diffLimits{}.cancelEvery);

struct builtHunks {
  std::vector<diffHunk> hunks;
  std::int64_t added = 0;
  std::int64_t removed = 0;
};
// The hunks of a diff with `context` unchanged lines around each change;
// changes apart by at most twice that share a hunk, and where lines were
// replaced the removed ones come first.
builtHunks buildHunks(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                      const diffFlags& flags, std::int64_t context);

// DIFF_BINARY for the side (`local` or the server's) when `bytes` hold a NUL
// or are not UTF-8.
std::optional<problem> checkDiffText(bool local, std::string_view bytes);

// The diff of a local and a server text, or DIFF_TOO_LARGE, DIFF_BINARY, or
// DIFF_CANCELLED when `ctx` stopped while it ran.
std::expected<textDiff, problem> compareText(const context& ctx, std::string_view local,
                                             std::string_view remote, const diffLimits& lim = {});

}  // namespace tarvolin
