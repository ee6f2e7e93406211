#pragma once
// The transfer history: one line of "history.jsonl" in the settings folder for
// every tracked transfer when it ends, however it ended. The file only grows
// by appended lines until it passes its limits; then it is rewritten with its
// newest part. The page reads it a page at a time, newest first, searches it,
// exports it as CSV and clears it. Recording never changes a transfer's
// outcome: a failure to record is only reported to the engine's log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "core/transfer_progress.h"
#include "net/error.h"
#include "transfer/tracked.h"

namespace tarvolin {

// One line of the file, its keys in written order.
#define TARVOLIN_HISTORY_ENTRY_FIELDS(X)      \
  X(std::int64_t, seq, always)                \
  X(std::int64_t, time, always) /* Unix ms */ \
  X(std::string, direction, always)           \
  X(std::string, protocol, always)            \
  X(std::string, host, always)                \
  X(std::string, user, always)                \
  X(std::string, source, always)              \
  X(std::string, destination, always)         \
  X(std::string, kind, always)                \
  X(std::uint64_t, bytes, always)             \
  X(std::int64_t, durationMs, always)         \
  X(std::uint64_t, bytesPerSecond, always)    \
  X(std::string, result, always)              \
  X(std::string, errorCode, omitEmpty)
struct historyEntry {
  TARVOLIN_FIELDS(historyEntry, TARVOLIN_HISTORY_ENTRY_FIELDS)
};

// The answer of "history": a page of matching entries, newest first.
#define TARVOLIN_HISTORY_PAGE_FIELDS(X)         \
  X(std::vector<historyEntry>, entries, always) \
  X(std::int64_t, total, always)                \
  X(bool, more, always)
struct historyPage {
  TARVOLIN_FIELDS(historyPage, TARVOLIN_HISTORY_PAGE_FIELDS)
};

struct historyLimits {
  std::size_t maxLines = 10000;      // lines kept before a rotation halves them
  std::uint64_t maxBytes = 5242880;  // bytes kept before a rotation halves them
  // The most the file is read into memory. Rotation keeps it far below; a
  // larger file was not written by this program and is refused, not read.
  std::uint64_t readBytes = 67108864;
  std::int64_t pageSize = 100;  // entries of a page when none is asked for
  std::int64_t pageMax = 500;   // entries of a page at most
};

inline constexpr std::string_view historyFileName = "history.jsonl";

// Every non-blank line of "history.jsonl" in `dir`, trimmed of surrounding
// white space, oldest first; a missing file gives none. A file over the read
// limit, or one that is not a regular file, fails.
result<std::vector<std::string>> readHistoryLines(const std::string& dir, const historyLimits& lim = {});

// The one history file of a process. Every call takes its lock for its whole
// run; any thread. The counters are taken from the file on the first append
// (and again after a failed write), not at start.
class historyLog {
 public:
  explicit historyLog(historyLimits lim = {}) : lim_(lim) {}
  historyLog(const historyLog&) = delete;
  historyLog& operator=(const historyLog&) = delete;

  // Appends `entry` with the next sequence number (set on `entry` too), then
  // rotates when the file passed a limit. A failed rotation is returned
  // although the line stays appended.
  status append(const std::string& dir, historyEntry& entry);
  // Every entry that decodes and has a result, newest first.
  result<std::vector<historyEntry>> entries(const std::string& dir);
  // Removes the file (a missing one is fine). Numbering goes on from the last
  // number handed out when the log had counted the file; otherwise the next
  // append counts the now empty file and starts at 1.
  status clear(const std::string& dir);

  const historyLimits& lim() const { return lim_; }

 private:
  status load(const std::string& dir);
  status rotate(const std::string& dir);

  historyLimits lim_;
  std::mutex mu_;
  bool loaded_ = false;
  std::size_t lines_ = 0;
  std::uint64_t size_ = 0;
  std::int64_t seq_ = 0;
  bool needNewline_ = false;
};

// Search and paging. Pure; any thread.

// The query lower-cased and split at white space.
std::vector<std::string> historyWords(std::string_view query);
// True when `result` is empty or the entry's result, and every word occurs
// within one of the entry's text fields, ignoring case.
bool historyMatches(const std::vector<std::string>& words, std::string_view result,
                    const historyEntry& entry);
// The matching entries, in the order given.
std::vector<historyEntry> historyFilter(const std::vector<historyEntry>& entries, std::string_view query,
                                        std::string_view result);
// One page of the matching entries (given newest first): at most `limit`
// (the page size when 0 or less, never above the maximum), only those below
// `before` when it is above 0; `total` counts every match.
historyPage historyQuery(const std::vector<historyEntry>& entries, std::string_view query,
                         std::string_view result, std::int64_t limit, std::int64_t before,
                         const historyLimits& lim = {});

// CSV export. Pure; any thread.

// A cell a spreadsheet would read as a formula ("=", "+", "-", "@", a tab or
// a carriage return first) with an apostrophe in front; others unchanged.
std::string csvSafe(std::string_view text);
// The header row and one row per entry, in the order given; rows end with a
// line feed, no byte-order mark.
std::string historyCSV(const std::vector<historyEntry>& entries);

// Recording a finished transfer.

// The entry's `result` and `errorCode` (no sequence number yet).
struct historyOutcomeOf {
  std::string result;
  std::string errorCode;
};
historyOutcomeOf historyOutcome(bool stopped, const transferRequest& req, const transferResult& res);

// The entry of a finished tracked transfer: `moved` bytes in all (the part it
// resumed from, `resumed`, included) over `took`, ended at `ended`; `stopped`
// when the user cancelled it. Pure.
historyEntry historyRecord(std::uint64_t moved, std::uint64_t resumed, std::chrono::nanoseconds took,
                           bool stopped, std::chrono::system_clock::time_point ended,
                           const transferRequest& req, const transferResult& res);

// Builds the entry of a transfer that ended now from its progress record and
// appends it to `log` in `dir`. Nothing happens without a folder. A failure,
// or any fault while building or appending, goes to `report` as the line's
// text ("transfer history not recorded: ..."), never further. Any thread.
void recordTransfer(historyLog& log, const std::string& dir, transferProgress& progress,
                    std::chrono::steady_clock::time_point began, const transferRequest& req,
                    const transferResult& res, const std::function<void(const std::string&)>& report);

}  // namespace tarvolin
