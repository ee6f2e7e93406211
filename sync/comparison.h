#pragma once
// The folder comparison scan: a local and a server tree read side by side into
// two flat lists of entries named by their path below the scanned root, with
// the SHA-256 of every file of both sides when asked. The engine classifies
// nothing; the page does that from the lists, so the lists must be complete
// and unambiguous or not given at all: every folder read once at exactly the
// path asked for, every name one safe path element, both sides under one
// budget, and any change seen while hashing voiding every digest.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/bandwidth.h"
#include "core/fields.h"
#include "core/listing.h"
#include "core/name_filter.h"
#include "core/problem.h"
#include "net/context.h"
#include "sftp/wire.h"

namespace tarvolin {

#define TARVOLIN_FOLDER_COMPARISON_FIELDS(X) \
  X(listing, local, always)                  \
  X(listing, remote, always)                 \
  X(std::int64_t, started, always)           \
  X(std::int64_t, ended, always)             \
  X(bool, contentChecked, always)            \
  X(std::optional<excludedSummary>, excluded, omitEmpty)
struct folderComparison {
  TARVOLIN_FIELDS(folderComparison, TARVOLIN_FOLDER_COMPARISON_FIELDS)
};

struct comparisonLimits {
  std::size_t maxItems = 100000;  // listed entries of both sides together
  std::size_t maxDepth = 128;     // folder levels below each root
  std::chrono::milliseconds timeout{300000};
  std::uint64_t maxFileBytes = std::uint64_t{64} << 20;    // one hashed file
  std::uint64_t maxTotalBytes = std::uint64_t{256} << 20;  // every hashed file of both sides
  std::size_t serverLanes = 8;                             // server folders read at once, ahead of the walk
};

// What one scan may still list; shared by both sides of one request.
struct scanBudget {
  std::size_t items = 0;
  transferFilter* filter = nullptr;  // none: nothing is left out
  comparisonLimits lim;
};

template <typename T>
using scanResult = std::expected<T, problem>;

// Lists one folder of one side, reporting the path it really read.
using comparisonReader = std::function<scanResult<listing>(const std::string& folder)>;

// The whole tree below `root` as one listing: each entry named by its
// relative path ("/" between names), a folder's subtree right after it,
// links and special items listed but never entered. Every folder must be read
// at exactly the path asked for and once; every name must be one safe element
// whose entry path is the folder's joined with it. The calling thread; a stop
// of `ctx` is seen before each folder and each entry.
scanResult<listing> scanComparison(const context& ctx, const std::string& root, scanBudget& budget,
                                   const comparisonReader& read);

// The server reader: a folder that is a link or no folder any more is refused,
// and a name the listing cannot represent fails the folder.
scanResult<listing> readComparisonSFTP(sftp::wire& w, const std::string& folder);

// scanComparison of the server tree at `root` through readComparisonSFTP, with
// up to `budget.lim.serverLanes` folders read at once on lanes of `w` ahead of
// the walk, which still takes them in its own order: the same listing and
// the same problem as the walk reading one folder after another, without a
// round trip per request of every folder in turn. What is read ahead stays
// within the entries budget. The walk itself starts once `before` (when
// given) answered: its problem is the scan's, and no folder is walked. The
// session's thread.
scanResult<listing> scanComparisonSFTP(const context& ctx, sftp::wire& w, const std::string& root,
                                       scanBudget& budget,
                                       const std::function<std::optional<problem>()>& before = {});

// Hashes every file of both sides of `c` over `w` (this computer's side
// through one folder handle confined below its root). Every digest is set, and
// `contentChecked` true, only when every file hashed unchanged; any problem
// leaves none.
std::optional<problem> verifyComparisonContents(const context& ctx, folderComparison& c, sftp::wire& w,
                                                const bandwidthScope* bandwidth,
                                                const comparisonLimits& lim = {});

// The problem of a scan whose context ended: stopped or timed out.
problem comparisonInterrupted(const context& ctx);

}  // namespace tarvolin
