#pragma once
// Transfer filters: the user's stored name patterns (".git", "*.tmp",
// "build/"), a job's own patterns, and the compiled filter one folder job
// carries, which counts what it left out. Filters apply only to the contents
// of folders; an item the user selected is always sent.
//
// How a folder job uses it: `transferFilterFor` once at its start (none: no
// filtering), then `skip` for every item it meets below the selected folder,
// with the path relative to it; a skipped folder is not entered. With include
// patterns, the job takes only files matching one of them and everything
// inside folders matching one (`matchFilterPatterns` on `include`).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "core/glob.h"
#include "core/problem.h"

namespace tarvolin {

struct transferFilterLimits {
  std::size_t storedPatterns = 100;     // in the stored list
  std::size_t jobPatterns = 20;         // in one job's exclude or include list
  std::size_t patternCharacters = 128;  // one pattern, in characters
  std::size_t shownPatternBytes = 40;   // of a refused pattern in its problem's title
  std::size_t excludedItems = 200;      // paths listed in an excluded summary
};

inline constexpr std::string_view transferFiltersKey = "transferFilters";

// ".git", "node_modules", ".DS_Store", "Thumbs.db", "*.tmp", "*.swp".
const std::vector<std::string>& defaultTransferFilters();

// "transfer-filters" answers and "set-transfer-filters" takes this; only
// `enabled` and `patterns` are ever stored, `defaults` is filled in answers.
#define TARVOLIN_TRANSFER_FILTER_SETTINGS_FIELDS(X) \
  X(bool, enabled, always)                          \
  X(std::vector<std::string>, patterns, always)     \
  X(std::vector<std::string>, defaults, omitEmpty)
struct transferFilterSettings {
  TARVOLIN_FIELDS(transferFilterSettings, TARVOLIN_TRANSFER_FILTER_SETTINGS_FIELDS)
};

// The form under the settings key "transferFilters".
#define TARVOLIN_STORED_TRANSFER_FILTERS_FIELDS(X) \
  X(bool, enabled, always)                         \
  X(std::vector<std::string>, patterns, always)
struct storedFilters {
  TARVOLIN_FIELDS(storedFilters, TARVOLIN_STORED_TRANSFER_FILTERS_FIELDS)
};

// What a job's filters left out: how many distinct items, and the relative
// paths of the first ones (folders with a trailing "/").
#define TARVOLIN_EXCLUDED_SUMMARY_FIELDS(X) \
  X(std::int64_t, count, always)            \
  X(std::vector<std::string>, items, omitEmpty)
struct excludedSummary {
  TARVOLIN_FIELDS(excludedSummary, TARVOLIN_EXCLUDED_SUMMARY_FIELDS)
};

// One compiled pattern: the name pattern without its trailing "/", and
// whether that "/" made it match folders only.
struct filterPattern {
  globPattern glob;
  bool folderOnly = false;
};

// True when `pattern` can be stored or used: 1 to the limit's characters of
// valid UTF-8, no backslash, no control character, no U+FFFD, not empty and
// free of "/" once one trailing "/" is taken off, and well formed.
bool validTransferFilter(std::string_view pattern, const transferFilterLimits& lim = {});

// A list to be stored: each pattern trimmed, checked, repeats dropped (the
// first kept, order kept). A problem refuses the whole list.
std::pair<std::vector<std::string>, std::optional<problem>> checkTransferFilters(
    const std::vector<std::string>& patterns, const transferFilterLimits& lim = {});

// A job's own list (`jobExclude`, `jobInclude`): nothing is trimmed, a
// pattern with white space at either end is refused like an invalid one.
std::optional<problem> checkJobExclude(const std::vector<std::string>& patterns,
                                       const transferFilterLimits& lim = {});

// The stored settings of `settingsFolder`; a missing, unreadable or damaged
// key gives the defaults, switched on. Never fails; `defaults` stays empty.
transferFilterSettings storedTransferFilters(const std::string& settingsFolder);

// Stores `enabled` and the checked `patterns`. Gives the settings store's
// notice when it had to set an unreadable settings file aside, or its error.
result<std::optional<problem>> storeTransferFilters(const std::string& settingsFolder, bool enabled,
                                                    const std::vector<std::string>& patterns);

// Patterns already checked, compiled ("/" at the end becomes folderOnly).
std::vector<filterPattern> compileFilterPatterns(const std::vector<std::string>& patterns);
// True when `name` matches one of `patterns`; folder-only patterns take part
// only for a folder.
bool matchFilterPatterns(const std::vector<filterPattern>& patterns, std::string_view name, bool isFolder);

// The filter of one job, owned by it and filled by its planning thread.
class transferFilter {
 public:
  std::vector<filterPattern> patterns;  // exclusions: the stored ones when on, then the job's
  std::vector<filterPattern> include;   // the job's include patterns
  excludedSummary excluded;

  // True when the item at `relative` (slash-separated, below the selected
  // folder) is left out; it is then counted once, however often it is asked.
  bool skip(std::string_view relative, bool isFolder, const transferFilterLimits& lim = {});
  // Counts the item at `relative` as left out (once), whatever the patterns say.
  void exclude(std::string_view relative, bool isFolder, const transferFilterLimits& lim = {});

 private:
  std::set<std::string, std::less<>> seen_;
};

// The filter of a job: the stored patterns unless `noFilters` (or switched
// off), then the job's `jobExclude`; `jobInclude` as include patterns. Job
// lists that fail `checkJobExclude` are left out (the dispatcher has refused
// such requests already). None when nothing would be filtered.
std::optional<transferFilter> transferFilterFor(const std::string& settingsFolder, bool noFilters,
                                                const std::vector<std::string>& jobExclude,
                                                const std::vector<std::string>& jobInclude);

}  // namespace tarvolin
