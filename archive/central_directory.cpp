#include "archive/central_directory.h"

#include <ctime>
#include <string>

#include "archive/names.h"

namespace tarvolin {
namespace {

constexpr std::uint32_t endSignature = 0x06054b50, zip64EndSignature = 0x06064b50,
                        zip64LocatorSignature = 0x07064b50, centralSignature = 0x02014b50;
constexpr std::uint16_t zip64Field = 0x0001, unicodePathField = 0x7075;
constexpr std::uint16_t winzipAes = 99;
constexpr std::uint32_t all32 = 0xffffffff;
constexpr std::uint16_t all16 = 0xffff;

// Little-endian fields at `at` of `b`; the callers check the bounds.
std::uint16_t cdU16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}
std::uint32_t cdU32(std::string_view b, std::size_t at) {
  return std::uint32_t{cdU16(b, at)} | std::uint32_t{cdU16(b, at + 2)} << 16;
}
std::uint64_t cdU64(std::string_view b, std::size_t at) {
  return std::uint64_t{cdU32(b, at)} | std::uint64_t{cdU32(b, at + 4)} << 32;
}

// An entry's extra fields; false when they do not parse as libzip parses them
// (it lets up to three zero bytes of padding stand at the end).
bool splitExtraFields(std::string_view extra, std::vector<std::pair<std::uint16_t, std::string_view>>& out) {
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint16_t id = cdU16(extra, at);
    const std::uint16_t len = cdU16(extra, at + 2);
    if (extra.size() - at - 4 < len) return false;
    out.emplace_back(id, extra.substr(at + 4, len));
    at += 4 + std::size_t{len};
  }
  for (; at < extra.size(); ++at)
    if (extra[at] != '\0') return false;
  return true;
}

// The MS-DOS date and time read as UTC, as the archive work takes them.
std::int64_t dosTime(std::uint16_t time, std::uint16_t date) {
  std::tm tm{};
  tm.tm_year = ((date >> 9) & 127) + 1980 - 1900;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = (time >> 11) & 31;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time << 1) & 62;
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

std::optional<centralLocation> findCentralDirectory(std::string_view tail, std::uint64_t fileSize) {
  if (tail.size() < 22 || tail.size() > fileSize) return std::nullopt;
  const std::uint64_t tailStart = fileSize - tail.size();
  // The end record whose comment reaches exactly to the end of the file.
  std::size_t end = tail.size() - 22;
  for (;; --end) {
    if (cdU32(tail, end) == endSignature && end + 22 + cdU16(tail, end + 20) == tail.size()) break;
    if (end == 0) return std::nullopt;
  }
  // libzip weighs every end record it meets and may take another one; a
  // second record anywhere in the tail leaves the choice to it.
  const std::string_view signature("PK\x05\x06", 4);
  if (tail.find(signature) != end || tail.find(signature, end + 1) != tail.npos) return std::nullopt;
  const std::uint16_t disk = cdU16(tail, end + 4), cdDisk = cdU16(tail, end + 6);
  const std::uint16_t here = cdU16(tail, end + 8), total = cdU16(tail, end + 10);
  centralLocation at{total, cdU32(tail, end + 16), cdU32(tail, end + 12)};
  std::uint64_t before = tailStart + end;  // the directory must end before this
  const bool hasLocator = end >= 20 && cdU32(tail, end - 20) == zip64LocatorSignature;
  if (hasLocator) {
    if (cdU32(tail, end - 16) != 0 || cdU32(tail, end - 4) != 1) return std::nullopt;
    const std::uint64_t record = cdU64(tail, end - 12);
    if (record < tailStart || record - tailStart > end - 20 || end - 20 - (record - tailStart) < 56)
      return std::nullopt;
    const std::size_t r = record - tailStart;
    if (cdU32(tail, r) != zip64EndSignature || cdU32(tail, r + 16) != 0 || cdU32(tail, r + 20) != 0)
      return std::nullopt;
    if (cdU64(tail, r + 24) != cdU64(tail, r + 32)) return std::nullopt;
    at = centralLocation{cdU64(tail, r + 32), cdU64(tail, r + 48), cdU64(tail, r + 40)};
    before = record;
  } else {
    if (disk != 0 || cdDisk != 0 || here != total) return std::nullopt;
    if (total == all16 || at.offset == all32 || at.size == all32) return std::nullopt;
  }
  if (at.size > centralMaxBytes || at.offset > before || before - at.offset < at.size) return std::nullopt;
  // A directory that does not end where its end record begins carries
  // something else between them; libzip judges that.
  if (at.offset + at.size != before) return std::nullopt;
  return at;
}

std::optional<std::vector<zipEntry>> readCentralDirectory(std::string_view bytes, const centralLocation& at) {
  if (bytes.size() != at.size || at.entries > at.size / 46) return std::nullopt;
  std::vector<zipEntry> entries;
  entries.reserve(at.entries);
  std::vector<std::pair<std::uint16_t, std::string_view>> fields;
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < at.entries; ++i) {
    if (bytes.size() - p < 46 || cdU32(bytes, p) != centralSignature) return std::nullopt;
    const std::uint16_t madeBy = cdU16(bytes, p + 4), flags = cdU16(bytes, p + 8),
                        method = cdU16(bytes, p + 10);
    const std::uint16_t time = cdU16(bytes, p + 12), date = cdU16(bytes, p + 14);
    std::uint64_t compressed = cdU32(bytes, p + 20), size = cdU32(bytes, p + 24),
                  offset = cdU32(bytes, p + 42);
    const std::size_t nameLen = cdU16(bytes, p + 28), extraLen = cdU16(bytes, p + 30),
                      commentLen = cdU16(bytes, p + 32);
    const std::uint16_t disk = cdU16(bytes, p + 34);
    const std::uint32_t attributes = cdU32(bytes, p + 38);
    if (bytes.size() - p - 46 < nameLen + extraLen + commentLen) return std::nullopt;
    const std::string_view raw = bytes.substr(p + 46, nameLen);
    fields.clear();
    if (!splitExtraFields(bytes.substr(p + 46 + nameLen, extraLen), fields)) return std::nullopt;
    p += 46 + nameLen + extraLen + commentLen;
    // A name in a Unicode extra field, a name holding a NUL byte (which
    // libzip reads as a blank) and WinZip's encryption are read by libzip.
    if (method == winzipAes || raw.find('\0') != raw.npos) return std::nullopt;
    for (const auto& [id, data] : fields)
      if (id == unicodePathField) return std::nullopt;
    if (disk == all16) return std::nullopt;
    if (size == all32 || compressed == all32 || offset == all32) {
      std::string_view big;
      for (const auto& [id, data] : fields)
        if (id == zip64Field) {
          big = data;
          break;
        }
      std::size_t q = 0;
      for (std::uint64_t* v : {&size, &compressed, &offset}) {
        if (*v != all32) continue;
        if (big.size() - q < 8) return std::nullopt;
        *v = cdU64(big, q);
        q += 8;
      }
    }
    zipEntry e;
    e.index = i;
    e.name = decodeStoredName(raw, (flags & 0x0800) != 0);
    e.encrypted = (flags & 0x0001) != 0;
    e.method = method;
    e.size = size;
    e.modified = recordedExtraTime([&fields](std::uint16_t id) -> std::optional<std::string_view> {
      for (const auto& [fid, data] : fields)
        if (fid == id) return data;
      return std::nullopt;
    });
    if (!e.modified) e.modified = dosTime(time, date);
    e.mode = zipEntryMode(madeBy >> 8, attributes);
    entries.push_back(std::move(e));
  }
  if (p != bytes.size()) return std::nullopt;
  return entries;
}

}  // namespace tarvolin
