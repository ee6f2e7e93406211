#pragma once
// The built-in editor's text documents: file bytes turned into a text with LF
// line breaks and back, with the byte-order mark, the line ending a save
// writes and the census behind it. Pure functions of untrusted bytes; any
// thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/fields.h"
#include "core/problem.h"

namespace tarvolin {

// The largest text document, as stored (byte-order mark and stored line
// endings included), on reading and on writing.
inline constexpr std::int64_t maxTextBytes = 1048576;

// `text` holds LF breaks only and no byte-order mark; `size` and `sha256` are
// of the bytes as stored. `modified` is in Unix microseconds.
#define TARVOLIN_TEXT_DOCUMENT_FIELDS(X) \
  X(std::string, text, always)           \
  X(std::int64_t, size, always)          \
  X(std::int64_t, modified, always)      \
  X(std::string, sha256, always)         \
  X(bool, bom, always)                   \
  X(std::string, lineEnding, always)     \
  X(bool, mixed, omitEmpty)              \
  X(std::string, encoding, always)       \
  X(bool, readOnly, omitEmpty)
struct textDocument {
  TARVOLIN_FIELDS(textDocument, TARVOLIN_TEXT_DOCUMENT_FIELDS)
};

// How many line breaks of each kind a text holds; a CR LF pair counts once,
// as crlf only.
struct lineEndingCensus {
  std::int64_t crlf = 0;
  std::int64_t cr = 0;
  std::int64_t lf = 0;
};
lineEndingCensus countLineEndings(std::string_view content);

// Every CR LF, then every lone CR, made LF.
std::string toLF(std::string_view text);

// The document of a file's bytes, all but `modified` and `readOnly`:
// TEXT_TOO_LARGE above the limit, TEXT_BINARY for a NUL, TEXT_ENCODING for
// bytes that are not UTF-8. The ending a save writes is the most frequent
// one, ties going to CRLF over the others and to LF over CR.
std::expected<textDocument, problem> decodeText(std::string_view bytes);

// The bytes a save writes for the editor's `text`: INVALID_TEXT for an
// unknown `lineEnding`, TEXT_BINARY for a NUL or invalid UTF-8, TEXT_TOO_LARGE
// when the stored form is above the limit.
std::expected<std::string, problem> encodeText(std::string_view text, bool bom, std::string_view lineEnding);

}  // namespace tarvolin
