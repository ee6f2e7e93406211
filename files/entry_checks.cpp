/*
 * Decides from the text of a request alone whether one listed item may be deleted, renamed or
 * moved. validateEntryChange tests the folder path, name and kind, then a rename's new name;
 * validateMove runs it first and adds the destination. The name rules build on validName and
 * validUTF8, which have to pass before the helpers here decode or index the text. Two formatters
 * turn counts and sizes into message text.
 */
#include "files/entry_checks.h"

#include <fmt/format.h>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/problems.h"

namespace tarvolin {
namespace {

// Counted in bytes, not characters: 128 two-byte letters make 256 and are too long.
constexpr std::size_t maxNameBytes = 255;

// One decoded code point and the bytes it took; the text is valid UTF-8.
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  // The first byte tells the length, and the mask keeps its payload bits: 0x1F for two bytes, 0x0F
  // for three, 0x07 for four. C2 A0 gives 2, then 2 * 64 + 0x20 = U+00A0.
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  char32_t cp = c & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

// The Unicode White_Space property.
bool whiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True for white space at either end. Needs valid UTF-8, as decodeAt reads the following bytes
// unchecked.
bool endsInWhiteSpace(std::string_view s) {
  if (s.empty()) return false;
  if (whiteSpace(decodeAt(s, 0).first)) return true;
  // Steps back over continuation bytes to the start of the last character: in "b" followed by C2
  // A0 it goes from index 2 to 1.
  std::size_t last = s.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
  return whiteSpace(decodeAt(s, last).first);
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// cleanPath must change nothing, so "/home/ann/" and "/home//ann" are refused rather than
// repaired.
bool cleanAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/' && !breaksLine(path) && cleanPath(path) == path;
}

}  // namespace

// Without the system's own test at hand every candidate counts as reserved.
bool windowsDeviceName(std::string_view name) {
  // "nul .txt" is cut to "nul " and then to "nul", which matches.
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view fixed : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (asciiEqualFold(stem, fixed)) return true;
  }
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3);
  if (!asciiEqualFold(head, "COM") && !asciiEqualFold(head, "LPT")) return false;
  std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscripts one, two and three take two bytes each, so they miss the one-byte test;
  // "com10" also gets here and fails.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

bool validLocalName(std::string_view name) { return validName(name) && validUTF8(name); }

bool validLocalCopyName(std::string_view name) { return validLocalName(name) && name.size() <= maxNameBytes; }

bool validServerCopyName(std::string_view name) {
  return validName(name) && name.size() <= maxNameBytes && validUTF8(name) && !hasControlCharacter(name);
}

bool validFolderName(std::string_view name) {
  // validName comes first because front() needs a name that is not empty.
  return validName(name) && name.size() <= maxNameBytes && validUTF8(name) && !endsInWhiteSpace(name) &&
         name.front() != '.' && name.find('\\') == name.npos && !hasControlCharacter(name);
}

bool validArchiveItemName(std::string_view name) {
  if (!validName(name) || name.size() > maxNameBytes || !validUTF8(name) || hasControlCharacter(name))
    return false;
  if (name.find_first_of("<>:|?*\\\"") != name.npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return !windowsDeviceName(name);
}

bool validLocalFolderPath(std::string_view path) { return cleanAbsolute(path); }

bool cleanServerPath(std::string_view path) { return cleanAbsolute(path); }

entryCheck validateEntryChange(bool local, const entryFields& req) {
  entryCheck c;
  const bool rename = req.action.substr(0, 7) == "rename-";
  c.stage = rename ? "Rename item" : "Delete item";
  const bool pathOK = local ? validLocalFolderPath(req.path) : cleanServerPath(req.path);
  // A local name holds what this system allows, control characters included;
  // the page shows them visibly. Server names keep the stricter rule unless
  // the caller's protocol carries them safely.
  const bool nameOK = validName(req.name) && validUTF8(req.name) &&
                      (local ? validLocalName(req.name) : req.controlNames || !hasControlCharacter(req.name));
  // The old name is judged before the new one, so a request with both wrong reports the entry.
  if (!pathOK || !nameOK || (req.kind != itemKind::file && req.kind != itemKind::folder)) {
    c.issue = problems::invalidEntry(c.stage);
    return c;
  }
  if (rename && !(validFolderName(req.newName) && (!local || validLocalName(req.newName))))
    c.issue = problems::invalidNewName();
  return c;
}

std::optional<problem> validateMove(bool local, const entryFields& req) {
  entryCheck c = validateEntryChange(local, req);
  if (c.issue) {
    // The shared check has no stage for moves and gives "Delete item" for an action such as
    // "move-local".
    c.issue->stage = "Move item";
    return c.issue;
  }
  if (!(local ? validLocalFolderPath(req.destination) : cleanServerPath(req.destination)))
    return problems::invalidDestination(
        "Move item", situations::invalidDestination::folder, "Choose a destination folder",
        "Enter the full path of an existing folder on the same computer or server.");
  return std::nullopt;
}

std::string groupDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 1234567 before index 1 (6 left)
    // and index 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string describeBytes(std::uint64_t n) {
  constexpr std::uint64_t gib = std::uint64_t{1} << 30, mib = std::uint64_t{1} << 20;
  // The lower bound keeps 0, which divides evenly, out of the GiB and MiB forms. 1.5 GiB is no
  // whole GiB and comes out as "1536 MiB".
  if (n >= gib && n % gib == 0) return fmt::format("{} GiB", n / gib);
  if (n >= mib && n % mib == 0) return fmt::format("{} MiB", n / mib);
  return fmt::format("{} bytes", n);
}

}  // namespace tarvolin
