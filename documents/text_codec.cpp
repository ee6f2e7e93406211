/*
 * Turns stored bytes into the editor's LF-only text and back. Decoding strips the byte-order mark,
 * refuses what is not text, and records the mark and the dominant line ending; encoding takes
 * those two values to rebuild the stored form. Size and digest describe the stored bytes.
 */
#include "documents/text_codec.h"

#include "core/digest.h"
#include "core/text.h"
#include "documents/problems.h"

namespace tarvolin {
namespace {

constexpr std::string_view byteOrderMark{"\xEF\xBB\xBF"};

}  // namespace

lineEndingCensus countLineEndings(std::string_view content) {
  lineEndingCensus c;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r') {
      if (i + 1 < content.size() && content[i + 1] == '\n') {
        ++c.crlf;
        // Steps over the LF of a pair so that it is not counted again: CR CR LF gives one cr and
        // one crlf.
        ++i;
      } else {
        ++c.cr;
      }
    } else if (content[i] == '\n') {
      ++c.lf;
    }
  }
  return c;
}

std::string toLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::expected<textDocument, problem> decodeText(std::string_view bytes) {
  if (static_cast<std::int64_t>(bytes.size()) > maxTextBytes)
    return std::unexpected(problems::textTooLarge());
  textDocument doc;
  std::string_view content = bytes;
  doc.bom = content.starts_with(byteOrderMark);
  if (doc.bom) content.remove_prefix(byteOrderMark.size());
  // NUL is valid UTF-8, so the check below would let it through.
  if (content.find('\0') != content.npos) return std::unexpected(problems::textBinary());
  if (!validUTF8(content)) return std::unexpected(problems::textEncoding());

  const lineEndingCensus c = countLineEndings(content);
  doc.mixed = (c.crlf > 0 ? 1 : 0) + (c.cr > 0 ? 1 : 0) + (c.lf > 0 ? 1 : 0) > 1;
  // One CRLF and two CR fail the first test and give CR; without any break the zero counts fall
  // through to LF.
  if (c.crlf > 0 && c.crlf >= c.lf && c.crlf >= c.cr)
    doc.lineEnding = "CRLF";
  else if (c.lf < c.cr)
    doc.lineEnding = "CR";
  else
    doc.lineEnding = "LF";
  doc.text = toLF(content);
  doc.sha256 = sha256Hex(bytes);
  doc.size = static_cast<std::int64_t>(bytes.size());
  doc.encoding = "UTF-8";
  return doc;
}

std::expected<std::string, problem> encodeText(std::string_view text, bool bom, std::string_view lineEnding) {
  std::string_view ending;
  if (lineEnding == "LF")
    ending = "\n";
  else if (lineEnding == "CRLF")
    ending = "\r\n";
  else if (lineEnding == "CR")
    ending = "\r";
  else
    return std::unexpected(problems::invalidText());
  if (text.find('\0') != text.npos || !validUTF8(text)) return std::unexpected(problems::textBinary());

  // Without this, a CR LF in the text would be stored as CR CR LF under CRLF.
  const std::string lf = toLF(text);
  std::string out;
  if (bom) out = byteOrderMark;
  if (ending == "\n") {
    out += lf;
  } else {
    out.reserve(out.size() + lf.size() + lf.size() / 8);
    for (char ch : lf) {
      if (ch == '\n')
        out += ending;
      else
        out += ch;
    }
  }
  // Measured after conversion, since the mark and two-byte endings can push a text that fitted
  // over the limit.
  if (static_cast<std::int64_t>(out.size()) > maxTextBytes) return std::unexpected(problems::textTooLarge());
  return out;
}

}  // namespace tarvolin
