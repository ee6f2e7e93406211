/*
 * Turns what a server says in its FTP replies into values the transfer code can act on, giving
 * none wherever the text leaves doubt. A whole preliminary reply goes through ftpUniquePath, which
 * cuts it into lines, has ftpUniqueName read each one, and then holds the name found against
 * validFTPName and the upload folder. Keywords are matched through indexASCIIFold, since servers
 * differ in their use of capitals. Nothing is remembered between calls, so they can come in any
 * order.
 */
#include "ftp/transfer_parse.h"

#include <charconv>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"

namespace tarvolin {
namespace {

// Folds by hand instead of through the C locale; bytes of 0x80 and above, and so UTF-8 sequences,
// pass unchanged.
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Cutting the text to the prefix's length leaves the search one place to look, so a match further
// on does not count.
bool startsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && indexASCIIFold(text.substr(0, prefix.size()), prefix) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view dropLeadingBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view dropTrailingBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, "\xC2\x80" to
// "\xC2\x9F" in UTF-8). Only meaningful on valid UTF-8.
bool holdsControl(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // A C1 control takes two bytes: U+0085 is C2 85 and is caught, while the no-break space C2 A0
    // lies past the range and passes.
    if (b == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool validFTPName(std::string_view name) {
  // The UTF-8 check stands before holdsControl, which reads byte pairs and would mean nothing on
  // malformed text.
  return validName(name) && validUTF8(name) && name.find('\\') == std::string_view::npos &&
         !holdsControl(name);
}

std::size_t indexASCIIFold(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  if (part.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < part.size() && lowerASCII(text[i + j]) == lowerASCII(part[j])) ++j;
    if (j == part.size()) return i;
  }
  return std::string_view::npos;
}

std::optional<std::string> ftpUniqueName(std::string_view line, std::string_view requested) {
  std::string_view t = dropLeadingBlanks(line);
  // Drops a reply code such as "150 " or "150-". Inner lines of a multi-line reply may come
  // without one and are read as they are.
  if (t.size() > 4 && isDigit(t[0]) && isDigit(t[1]) && isDigit(t[2]) && (t[3] == ' ' || t[3] == '-'))
    t = dropLeadingBlanks(t.substr(4));
  if (t.size() > 5 && startsWithFold(t, "FILE:")) {
    std::string_view rest = t.substr(5);
    // Takes off one space, the separator, and no more: a further space belongs to the name, so
    // "FILE:  x" gives " x".
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  if (t.size() > 7 && startsWithFold(t, "opening ")) {
    auto at = indexASCIIFold(t, " for ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = t.substr(at + 5);
    if (auto q = rest.find('"'); q != std::string_view::npos) {
      auto close = rest.find('"', q + 1);
      if (close == std::string_view::npos || close == q + 1) return std::nullopt;
      return std::string(rest.substr(q + 1, close - q - 1));
    }
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    // For "report.txt.1 (1234 bytes)." the dot is already gone; the cut at the last "(" leaves
    // "report.txt.1 " and then the blank goes. Searching from the end spares parentheses inside
    // the name.
    if (rest.ends_with(" bytes)") || rest.ends_with(" bytes")) {
      auto paren = rest.rfind('(');
      if (paren != std::string_view::npos && paren != 0) rest = dropTrailingBlanks(rest.substr(0, paren));
    }
    // Without quotes nothing marks where prose ends and a name begins, so the requested name has
    // to vouch for it.
    if (requested.empty() || !rest.starts_with(requested)) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> ftpUniquePath(std::string_view folder, std::string_view replyText,
                                         std::string_view requested) {
  std::optional<std::string> name;
  while (true) {
    auto lf = replyText.find('\n');
    if (auto found = ftpUniqueName(replyText.substr(0, lf), requested)) {
      if (!name) {
        // A name repeated on several lines is fine; a second, different one makes the whole reply
        // unusable.
        name = std::move(found);
      } else if (*name != *found) {
        return std::nullopt;
      }
    }
    if (lf == std::string_view::npos) break;
    replyText.remove_prefix(lf + 1);
  }
  // Comparing with cleanPath refuses "/up//a.txt" and "/up/a.txt/" instead of repairing them. The
  // name is not empty here, as ftpUniqueName gives none for that, so front() below has a character
  // to read.
  if (!name || !validFTPName(baseName(*name)) || cleanPath(*name) != *name) return std::nullopt;
  if (name->front() == '/') {
    if (parentPath(*name) != folder) return std::nullopt;
    return name;
  }
  if (name->find('/') != std::string::npos) return std::nullopt;
  return joinPath(folder, *name);
}

std::optional<std::uint64_t> parseFTPSize(std::string_view line) {
  std::string_view t = trimSpace(line);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // For an unsigned value from_chars takes no sign and reports overflow in `ec`; the `end` test
  // refuses leftovers, as in "12 bytes".
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace tarvolin
