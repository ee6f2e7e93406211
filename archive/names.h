#pragma once
// How a place inside a local .zip file is written, and which names stored in
// an archive may become items on this computer. Pure; any thread.
//
// A display path is the archive's absolute path, " ›" (a blank and U+203A),
// and for anything below the root one more blank and the inner path with "/"
// between elements; a folder's path ends in "/".

#include <optional>
#include <string>
#include <string_view>

namespace tarvolin {

inline constexpr std::string_view archiveSeparator = " \u203A";

struct archivePlace {
  std::string archive;  // the .zip file's local path
  std::string inner;    // "/"-joined elements, empty at the root
};

// The archive and inner path of a display path; none when it names no place
// inside a .zip file.
std::optional<archivePlace> splitArchivePath(std::string_view display);
// The display path of `inner` in `archive`; `folder` adds the final "/".
std::string archiveDisplayPath(std::string_view archive, std::string_view inner, bool folder);

// A stored or typed inner name as "/"-joined elements ("\" counts as "/",
// empty and "." elements dropped); none for NUL, invalid UTF-8, "..", an
// element of 256 bytes or more, or a control character. May be empty.
std::optional<std::string> normalizeArchiveName(std::string_view name);

// The safe relative local path ("/"-joined) of a stored entry name, or none:
// refused are empty names, NUL, invalid UTF-8, a rooted name or a drive prefix
// ("C:" with a slash or nothing after it), "..", an element longer than 255
// bytes or holding a control character, and Windows device names. Other
// characters follow this system's own rule, so "a:b" is an ordinary name.
std::optional<std::string> zipEntryPath(std::string_view name);

// Both readings of a stored name in one pass: `normalizeArchiveName`'s, and
// whether `zipEntryPath` takes it (its path is then `normal`).
struct screenedArchiveName {
  std::optional<std::string> normal;
  bool entryPath = false;
};
screenedArchiveName screenArchiveName(std::string_view name);

// A stored name as text: the bytes themselves when they are UTF-8 or when the
// archive flags them as UTF-8, else read as code page 437, the encoding older
// tools used without saying so.
std::string decodeStoredName(std::string_view raw, bool utf8Flag);

// A name for messages: control characters and invalid UTF-8 as "?", cut to
// `limit` bytes (at a character boundary) plus "…" when longer.
std::string shownArchiveName(std::string_view name, std::size_t limit = 200);

// The text from the last "." of the last element, or "" without one.
std::string_view localExtension(std::string_view path);

}  // namespace tarvolin
