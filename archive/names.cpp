/*
 * Translates between display paths, names stored in archives and local paths, without touching the
 * disk. screenArchiveName is the core: one pass over the elements gives both the normalized name
 * and the verdict on local use, and normalizeArchiveName and zipEntryPath each hand out one half.
 * splitArchivePath sends the inner part of a display path through the same pass, so typed and
 * stored names obey the same rules. Stored bytes need decodeStoredName first, as the screening
 * refuses invalid UTF-8.
 */
#include "archive/names.h"

#include <array>
#include <vector>

#include "core/names.h"
#include "core/text.h"
#include "files/entry_checks.h"

namespace tarvolin {
namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool endsWithZip(std::string_view s) { return s.size() >= 4 && asciiLower(s.substr(s.size() - 4)) == ".zip"; }

// Code page 437's upper half, U+0080 onwards, as the IBM PC drew it.
constexpr std::array<char16_t, 128> cp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough because the table holds only 16-bit values outside the surrogate range:
// U+2310 becomes E2 8C 90.
void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 character at the start of `s`, 0 when
// none begins there.
std::size_t characterLength(std::string_view s) {
  // Shorter prefixes are tried first, so the first valid one is exactly one character.
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    if (validUTF8(s.substr(0, n))) return n;
  }
  return 0;
}

}  // namespace

std::optional<archivePlace> splitArchivePath(std::string_view display) {
  if (!validUTF8(display) || breaksLine(display)) return std::nullopt;
  std::size_t at = display.find(archiveSeparator);
  // A separator counts only right after ".zip", since a folder name may hold one too: in "/home/a
  // ›/x.zip › y" the first follows "/home/a" and is passed over.
  while (at != display.npos && !(at >= 4 && endsWithZip(display.substr(0, at))))
    at = display.find(archiveSeparator, at + 1);
  if (at == display.npos) return std::nullopt;
  archivePlace place;
  place.archive = std::string(display.substr(0, at));
  std::string_view rest = display.substr(at + archiveSeparator.size());
  if (!rest.empty()) {
    // Text glued to the separator, as in "x.zip ›docs", names no place; a lone blank after it
    // still means the root.
    if (rest.front() != ' ') return std::nullopt;
    auto inner = normalizeArchiveName(rest.substr(1));
    if (!inner) return std::nullopt;
    place.inner = std::move(*inner);
  }
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the last
  // element.
  const std::string_view last = std::string_view(place.archive).substr(place.archive.rfind('/') + 1);
  // The archive is a file of this computer, so its name follows the local rule.
  if (!validLocalFolderPath(place.archive) || !validLocalCopyName(last)) return std::nullopt;
  return place;
}

std::string archiveDisplayPath(std::string_view archive, std::string_view inner, bool folder) {
  std::string out(archive);
  out += archiveSeparator;
  // The root gets no trailing slash, even when `folder` is set.
  if (inner.empty()) return out;
  out += ' ';
  out += inner;
  if (folder) out += '/';
  return out;
}

screenedArchiveName screenArchiveName(std::string_view name) {
  screenedArchiveName r;
  if (name.find('\0') != name.npos || !validUTF8(name)) return r;
  // Checked on the raw name, because the loop drops empty elements and would turn "/x" into "x"
  // with no trace of the root.
  bool safe = !name.empty() && name.front() != '/' && name.front() != '\\';
  std::string out;
  out.reserve(name.size());
  // The bound includes name.size(), so an empty name or a trailing slash yields one last empty
  // element, which is skipped; `start` then passes the end and the loop stops.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == name.npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." is refused outright, never resolved against earlier elements. Returning here leaves
    // `normal` unset and `entryPath` false.
    if (part == ".." || part.size() >= 256 || hasControlCharacter(part)) return r;
    // A drive is refused wherever the first real element stands: "./c:/x"
    // names the same place as "c:/x" once the dots are gone.
    if (out.empty() && part.size() == 2 && asciiLetter(part[0]) && part[1] == ':') safe = false;
    // An unsafe element only clears the flag and the loop goes on, so "d/aux.txt" keeps its
    // normalized name but gets no local path.
    if (safe && windowsDeviceName(part)) safe = false;
    if (!out.empty()) out += '/';
    out += part;
  }
  // Must come before the move below, which empties `out`. A name of slashes and dots alone
  // normalizes to "" and is no entry path.
  r.entryPath = safe && !out.empty();
  r.normal = std::move(out);
  return r;
}

std::optional<std::string> normalizeArchiveName(std::string_view name) {
  return screenArchiveName(name).normal;
}

std::optional<std::string> zipEntryPath(std::string_view name) {
  auto screened = screenArchiveName(name);
  if (!screened.entryPath) return std::nullopt;
  return std::move(screened.normal);
}

std::string decodeStoredName(std::string_view raw, bool utf8Flag) {
  // Flagged bytes are passed on even when they are not valid UTF-8.
  if (utf8Flag || validUTF8(raw)) return std::string(raw);
  std::string out;
  // The bytes must be unsigned for the comparison and the index: 0x86 picks entry 6, U+00E5.
  for (unsigned char c : raw) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      appendUTF8(out, cp437High[c - 0x80]);
  }
  return out;
}

std::string shownArchiveName(std::string_view name, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t n = characterLength(name.substr(i));
    // A bad byte costs one "?" and one step, so reading resumes at the very next byte.
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    std::string_view c = name.substr(i, n);
    out += hasControlCharacter(c) ? std::string_view("?") : c;
    i += n;
  }
  if (out.size() <= limit) return out;
  // Steps back while the first byte to be dropped is a continuation byte. For two two-byte
  // characters and limit 3, cut goes from 3 to 2 and one whole character stays. The ellipsis comes
  // on top of `limit`.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out += "\u2026";
  return out;
}

std::string_view localExtension(std::string_view path) {
  std::string_view last =
      path.substr(path.find_last_of("/\\") == path.npos ? 0 : path.find_last_of("/\\") + 1);
  // Searching the last element alone keeps a dot in a folder name from counting. The result is a
  // view into `path` and is valid only as long as that text.
  std::size_t dot = last.rfind('.');
  return dot == last.npos ? std::string_view() : last.substr(dot);
}

}  // namespace tarvolin
