#pragma once
// Pure readers of what FTP servers say about files moved to and from them: the
// name rule of FTP files, the name a server chose for a unique upload, and the
// size answer (MDTM times are read by core/partial_download.h). No I/O; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin {

// True for a name that may go to or come from an FTP server: a usable path
// element (`validName`), valid UTF-8, without "\" and without control
// characters (U+0000 to U+001F, U+007F to U+009F).
bool validFTPName(std::string_view name);

// The first place where `part` occurs in `text`, ASCII letters compared
// without case; npos when it does not occur (0 for an empty part).
std::size_t indexASCIIFold(std::string_view text, std::string_view part);

// The file name one line of a unique-store preliminary reply names, or none.
// `requested` is the name sent with STOU ("" after a bare STOU); the
// "Opening ... for NAME (N bytes)" form is trusted only when it begins with it.
std::optional<std::string> ftpUniqueName(std::string_view line, std::string_view requested);

// The absolute server path of the file a unique store created, read from the
// whole preliminary reply (lines joined by "\n"), or none when the reply names
// no usable file, names two different ones, or names a file outside `folder`
// (the clean absolute folder the upload went to).
std::optional<std::string> ftpUniquePath(std::string_view folder, std::string_view replyText,
                                         std::string_view requested);

// The size in a 213 answer's last line: an unsigned decimal number once
// surrounding white space is trimmed; none for anything else.
std::optional<std::uint64_t> parseFTPSize(std::string_view line);

}  // namespace tarvolin
