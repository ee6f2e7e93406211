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
problem invalidDestination(std::string stage, std::string_view situation, std::string title,
                           std::string next);
// Stage "Create folder".
problem invalidFolderName();
// The item is no longer what the panel listed.
problem entryChanged(std::string stage);
// Stage "Delete item": nothing was deleted.
problem trashUnavailable();
// Stage "Rename item": on this computer the file system cannot rename without
// replacing; with `server`, an FTP or FTPS tab, whose renames may replace.
problem renameUnavailable(bool server = false);
// Stage "Move item": the destination lies on another file system, or with
// `server` the tab is FTP or FTPS.
problem moveUnavailable(bool server = false);
// Stage "Delete item": a server folder with something in it. `hidden`: it
// listed empty but the server refused to remove it, so it holds items the
// listing does not show.
problem folderNotEmpty(bool hidden);
// A move or duplicate destination that is not a folder of the server itself.
problem folderRequired(std::string stage);
// Stage "Create folder": an FTP server refused MKD with 550 (FTP_550).
problem mkdirRefused();
// A folder copied (stage "Copy items") or moved (stage "Move item") into itself.
problem intoItself(std::string stage, bool move);

// Copy jobs: `stage` is the action's.
problem copyCancelled(std::string stage);
problem copyStalled(std::string stage);
problem copyTimeLimit(std::string stage, std::chrono::milliseconds limit);
problem copyInvalid(std::string stage = "Copy items");
problem copyNothing();
problem copyTooLarge(std::uint64_t maxEntries, std::uint64_t maxBytes);
problem copyNameUnavailable(std::string stage = "Copy items");
// Stage "Duplicate": a folder, link or special item asked to be duplicated on a server.
problem duplicateFilesOnly();

}  // namespace tarvolin::problems
