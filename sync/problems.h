#pragma once
// The constructors of the problems only folder comparisons and update plans
// raise, one per code of core/problem_codes.h.

#include <cstdint>
#include <string>

#include "core/problem.h"

namespace tarvolin::problems {

// Stage "Compare folders": the two roots of a scan cannot be used.
problem comparisonPath();
// Stage "Compare folders": contents are hashed over SFTP only.
problem contentUnavailable();
// Stage "Compare folders": more nested levels, or more entries of both sides
// together, than one scan reads.
problem comparisonDepthLimit(std::size_t depth);
problem comparisonEntriesLimit(std::size_t entries);
// Stage "Compare folders": a folder read at another path than asked or read
// twice (`walk`), or a server folder that is a link or no folder any more.
problem comparisonRedirect(bool walk);
// Stage "Compare folders": a listed name that is not one safe path element,
// or a name listed twice in one folder.
problem comparisonInvalidEntry();
// Stage "Compare folders": sizes unknown or beyond what a content check reads.
problem contentLimit(std::uint64_t fileBytes, std::uint64_t totalBytes);

// The checks of an update plan request, by what they found (stage "Update files").
enum class planCheck {
  noPlan,
  planId,
  direction,
  roots,
  noItems,
  tooManyItems,
  unsafeName,
  nameTwice,
  unknownAction,
  wrongShape,
  deletionNotLast,
  deletedAncestor,
  createdAncestor
};
// `count` is the item limit; `first` and `second` are quoted names: the item,
// or for a created ancestor the folder and then the item, for a deleted
// ancestor the item and then the folder.
problem planInvalid(planCheck check, std::size_t count = 0, const std::string& first = {},
                    const std::string& second = {});
// The confirmed replacements (or with `deletions` the confirmed deletions)
// are not exactly the plan's.
problem planUnconfirmed(bool deletions);
// Plans run over SFTP only.
problem planUnavailable();

}  // namespace tarvolin::problems
