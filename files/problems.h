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
// How a server folder was seen to hold something: items in its listing,
// items its listing left out because it could not name them, or only the
// server's refusal to remove a folder that listed empty.
enum class heldItems { listed, unnamed, hidden };
// Stage "Delete item": a server folder with something in it.
problem folderNotEmpty(heldItems seen);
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

// Searches (stage "Search"): a request the search cannot start with.
problem searchInvalid(std::string_view situation, std::string title, std::string next);
// Stage "Search": the folder to search is missing or unusable.
problem searchFolderInvalid();
problem searchEmpty();
// Control characters or invalid UTF-8, or with `wildcard` a malformed wildcard pattern.
problem searchInvalidPattern(bool wildcard);
problem searchPatternTooLong(std::size_t limit);
// `message` is the expression parser's own.
problem searchInvalidRegex(const std::string& message);
problem searchInvalidMode();
// A server search whose session failed after its stop or its time limit.
problem searchStopped();
problem searchTimeout();
// Stage "Transfer folder": a folder to walk that is a link or no folder.
problem linkedFolder();
// Stage "Calculate size": any check of the request.
problem sizeInvalid();

// Permission changes (stage "Change permissions").
problem chmodInvalidEntry(bool recursiveFile);
problem invalidMode();
problem chmodSpecialBits();
problem invalidApplyTo();
problem chmodLimit(std::size_t items, std::size_t levels);
problem chmodUnavailable();
// A listed folder that resolves elsewhere or was met twice.
problem chmodRedirect();
// A name below `folder` that cannot be changed.
problem chmodInvalidName(const std::string& folder);

}  // namespace tarvolin::problems
