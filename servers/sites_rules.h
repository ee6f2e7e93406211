#pragma once
// The text rules of the saved-server book: server groups, bookmark names and
// the folder paths that the book, connecting and the imports accept. Pure;
// any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin {

struct groupLimits {
  std::size_t levels = 3;
  std::size_t bytes = 100;
};

// `s` without the bytes that are no valid UTF-8.
std::string withoutInvalidUTF8(std::string_view s);
// Valid UTF-8 `text` shortened by whole characters to at most `bytes` bytes.
std::string clipUTF8(std::string_view text, std::size_t bytes);

// A group path: levels split at "/", each trimmed of white space, empty
// levels dropped, joined by "/". Refused (none) for invalid UTF-8, a control
// character in a level, or more than the levels or bytes allowed. No levels
// give the empty group (no group), which is accepted.
std::optional<std::string> normalizeGroup(std::string_view text, const groupLimits& lim = {});
// A group made from another program's folder path: invalid UTF-8 and control
// characters removed, levels past the last allowed joined into it with " - ",
// shortened by whole characters to the byte limit. Never refuses; empty when
// nothing usable is left.
std::string groupFromFolder(std::string_view text, const groupLimits& lim = {});

inline constexpr std::size_t pathTextBytes = 4096;

// 1 to 4096 bytes of valid UTF-8 without control characters.
bool cleanPathText(std::string_view text);
// An absolute, already clean slash-separated path: no empty, "." or ".."
// element, no trailing "/" but the root "/" itself.
bool validRemoteFolder(std::string_view text);
// A folder of this computer by its own rules: on Linux the same form as a
// server folder.
bool validLocalFolder(std::string_view text);
// A start folder taken from an import: the trimmed text cleaned when it is an
// absolute clean path text, except the root; else empty.
std::string importStartPath(std::string_view text);

inline constexpr std::size_t bookmarkNameBytes = 120;

// The name a bookmark of `folder` is stored under: the trimmed `name`, or
// the folder's last element when it is empty. None when the given name is
// longer than 120 bytes or not clean text.
std::optional<std::string> bookmarkName(std::string_view name, std::string_view folder);

}  // namespace tarvolin
