/*
 * Turns the text of SSH public keys into checked values and back, working on strings alone without
 * touching files. A key line is split into type, base64 text and comment; the decoded bytes must
 * confirm the type before a fingerprint and a normalized line are made from them. Comments go
 * through one cleaning function, which also defines which comments are valid: those it would leave
 * unchanged. Two further functions search the text of an authorized keys file for a key and append
 * a line to it.
 */
#include "sftp/ssh_key_parse.h"

#include <algorithm>
#include <cstdint>

#include "core/paths.h"
#include "core/text.h"
#include "sftp/keyscan.h"

namespace tarvolin::sftp {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
// Counts a carriage return as space, so that a file with CRLF line ends still matches its last
// word.
bool fieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The length of the well-formed UTF-8 sequence at the start of `s` and its
// code point, or 0 when the bytes there are no such sequence.
std::size_t decodeOne(std::string_view s, char32_t& cp) {
  // Reads the first byte unchecked, so `s` must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  // The smallest code point that needs this many bytes. It catches overlong forms: C0 80 decodes
  // to 0, below the 0x80 a two-byte sequence must reach.
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool controlCodePoint(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool acceptedType(std::string_view type) {
  return std::find(sshPublicKeyTypes.begin(), sshPublicKeyTypes.end(), type) != sshPublicKeyTypes.end();
}

// Needs at least four bytes. 00 00 00 0B gives 11, the length of "ssh-ed25519".
std::uint32_t bigEndian32(std::string_view b) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

}  // namespace

bool validKeyName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  auto alnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // The stricter first character keeps out hidden names and names that a program would take for an
  // option.
  if (!alnum(name.front())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return !name.ends_with(".pub");
}

std::optional<sshKeyInfo> parsePublicKey(std::string_view line, const limits& lim) {
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  line = trimSpace(line);
  auto cut = std::find_if(line.begin(), line.end(), blank) - line.begin();
  std::string_view type = line.substr(0, static_cast<std::size_t>(cut));
  std::string_view rest = line.substr(static_cast<std::size_t>(cut));
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  cut = std::find_if(rest.begin(), rest.end(), blank) - rest.begin();
  std::string_view text = rest.substr(0, static_cast<std::size_t>(cut));
  std::string_view remainder = rest.substr(static_cast<std::size_t>(cut));

  if (!acceptedType(type) || text.empty()) return std::nullopt;
  std::string bytes;
  // The size check must come before the type check, which reads a four-byte length and the type
  // behind it; it relies on `minKeyBlob` being at least 4.
  if (!decodeBase64(text, bytes) || bytes.size() < lim.minKeyBlob || bytes.size() > lim.maxKeyBlob)
    return std::nullopt;
  // The key's own bytes name its type; a line that says otherwise is not this key.
  if (bigEndian32(bytes) != type.size() || std::string_view(bytes).substr(4, type.size()) != type)
    return std::nullopt;

  sshKeyInfo k;
  k.type = std::string(type);
  k.blob = std::string(text);
  k.comment = cleanKeyComment(remainder, lim);
  k.fingerprint = fingerprintOf(bytes);
  // Rebuilt from the parts, so runs of blanks and dropped comment characters do not survive.
  k.publicLine = k.type + " " + k.blob;
  if (!k.comment.empty()) k.publicLine += " " + k.comment;
  return k;
}

std::string cleanKeyComment(std::string_view text, const limits& lim) {
  // Bytes that are no UTF-8 would read as replacement characters, which are
  // dropped too.
  std::string kept;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decodeOne(text.substr(i), cp);
    if (n == 0) {
      // Only one byte is skipped, so valid text right after a broken sequence is kept: C3 followed
      // by "A" leaves "A".
      ++i;
      continue;
    }
    if (!controlCodePoint(cp) && cp != 0xFFFD) kept.append(text.substr(i, n));
    i += n;
  }
  std::string out(trimUnicodeSpace(kept));
  if (out.size() > lim.maxKeyComment) {
    // Steps back to the start of a character so that none is cut in half. With a limit of 4,
    // "abcé" has five bytes and byte 4 is the second half of "é", so the cut moves to 3 and leaves
    // "abc".
    std::size_t end = lim.maxKeyComment;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    // A cut may leave white space at the end, which cleaning never keeps.
    out = std::string(trimUnicodeSpace(out));
  }
  return out;
}

bool validKeyComment(std::string_view text, const limits& lim) {
  return text.size() <= lim.maxKeyComment && validUTF8(text) && cleanKeyComment(text, lim) == text;
}

bool validPassphrase(std::string_view text, const limits& lim) {
  return text.size() <= lim.maxPassphrase && validUTF8(text) && !hasControlCharacter(text);
}

bool hasAuthorizedKey(std::string_view content, std::string_view type, std::string_view blob) {
  while (!content.empty()) {
    const auto nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && fieldSpace(line[i])) ++i;
      std::size_t start = i;
      while (i < line.size() && !fieldSpace(line[i])) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.empty() || words.front().starts_with('#')) continue;
    // Tries every neighbouring pair because options may stand before the type. Quoted options with
    // spaces fall into several words, but type and key stay next to each other.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == type && words[i + 1] == blob) return true;
    }
  }
  return false;
}

std::string withAuthorizedKey(std::string_view content, std::string_view line) {
  std::string out(content);
  // Without this the new key would run on from an unfinished last line and spoil both. Duplicates
  // are not looked for here; hasAuthorizedKey answers that.
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out.append(line);
  out.push_back('\n');
  return out;
}

}  // namespace tarvolin::sftp
