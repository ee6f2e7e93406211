#pragma once
// The constructors of the problems only file operations raise (item changes on
// both sides, local copies and server duplicates), one per code of
// core/problem_codes.h.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/problem.h"

namespace tarvolin::problems {

// A listed item the request does not name usably; never says which check failed.
problem invalidEntry(std::string stage);
// The new name of a rename (stage "Rename item").
problem invalidNewName();
// A move or copy destination that is not a usable folder path.
problem invalidDestination(std::string stage, std::string title, std::string next);
// Stage "Create folder".
problem invalidFolderName();
// The item is no longer what the panel listed.
problem entryChanged(std::string stage);
// Stage "Delete item": nothing was deleted.
problem trashUnavailable();
// Stage "Rename item".
problem renameUnavailable();
// Stage "Move item": the destination lies on another file system.
problem moveUnavailable();
// A folder copied (stage "Copy items") or moved (stage "Move item") into itself.
problem intoItself(std::string stage, bool move);

// Copy jobs: `stage` is the action's.
problem copyCancelled(std::string stage);
problem copyStalled(std::string stage);
problem copyTimeLimit(std::string stage, std::chrono::milliseconds limit);
problem copyInvalid();
problem copyNothing();
problem copyTooLarge(std::uint64_t maxEntries, std::uint64_t maxBytes);
problem copyNameUnavailable();

}  // namespace tarvolin::problems
