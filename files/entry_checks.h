#pragma once
// The checks every action that changes, moves or reads one listed item runs
// before any disk or server is touched, and the name and path rules of local
// file operations. Pure functions of their arguments; any thread.
//
// Local names follow this system's rule: an existing item is refused only for
// what Linux itself refuses (empty, ".", "..", "/", NUL) and for bytes that are
// not UTF-8, so "aux.c", "a:b" and "notes?" are ordinary files here. A copy
// name follows the rule of the side it is written to (`validLocalCopyName`,
// `validServerCopyName`); only names written into archives keep the portable
// rule of `validArchiveItemName`, since an archive travels to any system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "core/request_words.h"

namespace tarvolin {

// The fields of a request that name one listed item.
struct entryFields {
  std::string_view action;         // only its first seven characters matter
  std::string_view path;           // the listed folder that holds the item
  std::string_view name;           // the item's name in it
  itemKind kind = itemKind::none;  // as listed
  std::string_view newName;        // a rename's new name
  std::string_view destination;    // a move's destination folder
  // A server item's existing name may hold control characters (its protocol
  // carries names as bytes); a new name never may.
  bool controlNames = false;
};

struct entryCheck {
  std::string stage;             // "Rename item" or "Delete item", also on success
  std::optional<problem> issue;  // INVALID_ENTRY or INVALID_NAME
};

// The shared check of one item; `local` for an item on this computer.
entryCheck validateEntryChange(bool local, const entryFields& req);
// The same under the stage "Move item", then the destination folder
// (INVALID_DESTINATION). Whether it exists is the move's own business.
std::optional<problem> validateMove(bool local, const entryFields& req);

// A name the user types for something new: below 256 bytes, UTF-8, no white
// space at either end, not beginning with ".", no "\" and no control character.
bool validFolderName(std::string_view name);
// A name this computer can hold: `validName` and UTF-8.
bool validLocalName(std::string_view name);
// A name a copy may take on this computer: `validLocalName` and at most 255
// bytes, the longest name Linux file systems hold.
bool validLocalCopyName(std::string_view name);
// A name a copy may take on a server: `validName`, UTF-8, at most 255 bytes and
// no control character, the rule of the server names this program changes.
bool validServerCopyName(std::string_view name);
// A name the program may create on any desktop system: also at most 255 bytes,
// no control character, none of < > : | ? * \ and the double quote, no trailing
// "." or blank, and no Windows device name (CON, NUL, COM1, "aux.txt", ...).
bool validArchiveItemName(std::string_view name);
// A Windows device name (CON, NUL, COM1, "aux.txt", "lpt1 " ...), with or
// without an extension or trailing blanks.
bool windowsDeviceName(std::string_view name);
// An absolute local path in its cleaned form, free of CR, LF and NUL.
bool validLocalFolderPath(std::string_view path);
// A server path that begins with "/", is cleaned and holds no CR, LF or NUL.
bool cleanServerPath(std::string_view path);

// 100000 as "100,000".
std::string groupDigits(std::uint64_t n);
// Whole GiB as "3 GiB", whole MiB as "1 MiB", anything else in bytes.
std::string describeBytes(std::uint64_t n);

}  // namespace tarvolin
