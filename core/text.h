#pragma once
// Small text rules shared by parsers and listings. Pure; any thread.

#include <string>
#include <string_view>

namespace tarvolin {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
bool validUTF8(std::string_view s);

// True when `s` holds a CR, LF or NUL: a byte that would end a command of a
// line protocol (FTP, the askpass channel) early or cut a C string short.
bool breaksLine(std::string_view s);

// True when UTF-8 text `s` holds a control character of C0 or C1
// (U+0000-U+001F, U+007F-U+009F).
bool hasControlCharacter(std::string_view s);

// `s` without the white space (as Unicode defines it: ASCII blanks and line
// ends, NEL, no-break and the other space separators) at either end. Bytes
// that are no valid UTF-8 are not white space.
std::string_view trimUnicodeSpace(std::string_view s);

// Whether every byte of `s` is ASCII (below 0x80).
bool asciiOnly(std::string_view s);

// `s` with the ASCII capitals A-Z made small; every other byte stays as it is,
// so UTF-8 text keeps its meaning.
std::string asciiLower(std::string_view s);

// `s` with every letter that has a small form made small, by the Unicode case
// tables of the system's "C.UTF-8" locale (A-Z alone where it is missing).
// Bytes outside valid UTF-8 stay as they are.
std::string unicodeLower(std::string_view s);

// `s` under Unicode's full case folding, for comparing names without regard
// to case: two texts that differ only in case fold to the same text ("Straße"
// and "STRASSE", "İ" and "i̇"). Bytes outside valid UTF-8 stay as they are
// (A-Z made small). Not for display.
std::string unicodeFold(std::string_view s);

// The number of code points of valid UTF-8 text `s`.
std::size_t codePoints(std::string_view s);

}  // namespace tarvolin
