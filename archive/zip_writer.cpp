/*
 * Builds a zip archive in one pass through a 64 KiB buffer and positional writes, so the
 * descriptor's own file offset is never used. Throughout, `flushed_ + buffer_.size()` is the
 * archive position of the next byte, and every recorded offset and compressed size derives from
 * it. A file goes through beginFile, writeData as often as needed, then endFile, which goes back
 * to fill in the checksum and sizes; a folder is complete after addFolder. Both kinds add a record
 * to `directory_`, which stays in memory until close() writes it behind the data. A failed write
 * sets `failed_`, and put() then refuses everything after it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "archive/zip.h"
#include "core/text.h"

namespace tarvolin {
namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034b50, centralHeaderSignature = 0x02014b50,
                        endRecordSignature = 0x06054b50, zip64EndRecordSignature = 0x06064b50,
                        zip64LocatorRecordSignature = 0x07064b50;
constexpr std::uint16_t writerZip64Field = 0x0001, writerTimestampField = 0x5455;
constexpr std::uint16_t plainVersion = 20, zip64Version = 45;
// Unix as the host, so readers take the mode bits from the upper half of the
// external attributes.
constexpr std::uint16_t madeByUnix = (3 << 8) | zip64Version;
constexpr std::uint16_t utf8NameFlag = 0x0800;
// As a 32-bit size or offset this value means "look in the Zip64 field", so a real value equal to
// it already needs Zip64.
constexpr std::uint32_t full32 = 0xffffffff;
constexpr std::size_t writerBufferBytes = 64 * 1024;
// Signature (4 bytes), then version, flags, method, time and date (2 each) come before it: 4 + 5 *
// 2 = 14.
constexpr std::size_t headerPatchAt = 14;  // CRC-32 and both sizes of a local header

// Zip numbers are little-endian; writing byte by byte keeps that true on any processor. The wider
// versions build on this one, low half first.
void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void putU32(std::string& out, std::uint32_t v) {
  putU16(out, static_cast<std::uint16_t>(v & 0xffff));
  putU16(out, static_cast<std::uint16_t>(v >> 16));
}
void putU64(std::string& out, std::uint64_t v) {
  putU32(out, static_cast<std::uint32_t>(v & full32));
  putU32(out, static_cast<std::uint32_t>(v >> 32));
}
// Caps instead of truncating: 5 GiB becomes 0xffffffff, where a bare cast would leave a plausible
// but wrong 0x40000000.
std::uint32_t low32(std::uint64_t v) { return v >= full32 ? full32 : static_cast<std::uint32_t>(v); }

// The MS-DOS date and time fields in local time, as other tools write and
// show them; the exact time travels in the timestamp field beside them.
std::pair<std::uint16_t, std::uint16_t> dosFields(std::int64_t modified) {
  std::tm tm{};
  const auto t = static_cast<time_t>(modified);
  // The date counts years from 1980, so anything earlier, or a time that cannot be converted,
  // becomes 1980-01-01 00:00. Day and month are 1 because zero is no valid value for either.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {0, (1 << 5) | 1};
  // Seven bits of year end at 1980 + 127 = 2107; later times are held at 2107-12-31 23:59:58.
  if (tm.tm_year > 207)
    return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
            static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
  // Seconds are halved to fit five bits, so odd ones round down: 14:30:11 is stored as 14, 30, 5
  // and reads back as 14:30:10.
  const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

// The extended timestamp field with the modification time in UTC, where the
// time fits its 32 bits.
std::string timestampField(std::int64_t modified) {
  std::string f;
  // Out of range gives an empty string, which callers append as it is; the entry then has only its
  // MS-DOS time.
  if (modified < INT32_MIN || modified > INT32_MAX) return f;
  putU16(f, writerTimestampField);
  // Five bytes follow: one of flags, whose lowest bit announces a modification time, and four of
  // time. The whole field takes 9 bytes.
  putU16(f, 5);
  f += '\x01';
  putU32(f, static_cast<std::uint32_t>(static_cast<std::int32_t>(modified)));
  return f;
}

}  // namespace

zipWriter::zipWriter(int fd, bool zip64Always) : fd_(fd), zip64Always_(zip64Always) {
  buffer_.reserve(writerBufferBytes);
}

// Writes the whole buffer at `flushed_`, carrying on after short writes and interrupts. A write of
// zero bytes counts as EIO, since errno says nothing then and looping on could go on forever.
status zipWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n =
        ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(flushed_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return fail(systemError(n < 0 ? errno : EIO, "write archive"));
    }
    done += static_cast<std::size_t>(n);
  }
  // Moves only once everything is written; until then the buffer's first byte still belongs at the
  // old `flushed_`.
  flushed_ += buffer_.size();
  buffer_.clear();
  return {};
}

// Keeps the buffer at or below its reserved size. With 60000 bytes held, 10000 more would exceed
// 65536, so the 60000 are written out and the 10000 start a fresh buffer.
status zipWriter::put(std::string_view bytes) {
  if (failed_) return fail(makeError(errorKind::other, "write archive: failed before"));
  if (buffer_.size() + bytes.size() <= writerBufferBytes) {
    buffer_.append(bytes);
    return {};
  }
  // Must come before the direct write below, which starts at `flushed_` and would otherwise land
  // where the buffered bytes belong.
  if (auto ok = flush(); !ok) return ok;
  if (bytes.size() < writerBufferBytes) {
    buffer_.append(bytes);
    return {};
  }
  // Large blocks of data go straight to the file.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(flushed_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return fail(systemError(n < 0 ? errno : EIO, "write archive"));
    }
    done += static_cast<std::size_t>(n);
  }
  flushed_ += bytes.size();
  return {};
}

// Adds one record to `directory_` and counts the entry. Callers have already limited the name to
// 0xffff bytes, so its 16-bit length holds.
void zipWriter::central(const zipHeader& h, bool folder, bool zip64, std::uint32_t crc,
                        std::uint64_t compressed, std::uint64_t size, std::uint64_t offset) {
  const auto [time, date] = dosFields(h.modified);
  // Sizes in the Zip64 field whenever the local header has them there, so
  // both headers tell the same.
  const bool bigSizes = zip64 || size >= full32 || compressed >= full32;
  const bool bigOffset = zip64Always_ || offset >= full32;
  std::string extra;
  if (bigSizes || bigOffset) {
    putU16(extra, writerZip64Field);
    // The field carries just the values whose 32-bit slots are set to 0xffffffff, in the fixed
    // order size, compressed size, offset. A small file at offset 5 GiB gets a length of 8 and the
    // offset alone.
    putU16(extra, static_cast<std::uint16_t>((bigSizes ? 16 : 0) + (bigOffset ? 8 : 0)));
    if (bigSizes) {
      putU64(extra, size);
      putU64(extra, compressed);
    }
    if (bigOffset) putU64(extra, offset);
  }
  extra += timestampField(h.modified);
  const mode_t type = folder ? S_IFDIR : S_IFREG;
  // The mask drops file type bits in `mode`, so `folder` alone decides the type. A folder with
  // 0755 gives 040755 = 0x41ED in the upper half and the MS-DOS directory bit below: 0x41ED0010.
  const std::uint32_t attributes =
      (static_cast<std::uint32_t>(type | (h.mode & 07777)) << 16) | (folder ? 0x10 : 0);
  std::string& d = directory_;
  putU32(d, centralHeaderSignature);
  putU16(d, madeByUnix);
  putU16(d, bigSizes || bigOffset ? zip64Version : plainVersion);
  putU16(d, asciiOnly(h.name) ? 0 : utf8NameFlag);
  putU16(d, folder ? 0 : 8);
  putU16(d, time);
  putU16(d, date);
  putU32(d, crc);
  putU32(d, bigSizes ? full32 : static_cast<std::uint32_t>(compressed));
  putU32(d, bigSizes ? full32 : static_cast<std::uint32_t>(size));
  putU16(d, static_cast<std::uint16_t>(h.name.size()));
  putU16(d, static_cast<std::uint16_t>(extra.size()));
  putU16(d, 0);  // comment
  putU16(d, 0);  // disk
  putU16(d, 0);  // internal attributes
  putU32(d, attributes);
  putU32(d, bigOffset ? full32 : static_cast<std::uint32_t>(offset));
  d += h.name;
  d += extra;
  ++entries_;
}

status zipWriter::addFolder(const zipHeader& h) {
  if (file_) return fail(makeError(errorKind::other, "write archive: an entry is open"));
  if (h.name.size() > 0xffff) return fail(makeError(errorKind::other, "write archive: name too long"));
  const std::uint64_t offset = flushed_ + buffer_.size();
  const auto [time, date] = dosFields(h.modified);
  const std::string stamp = timestampField(h.modified);
  std::string l;
  putU32(l, localHeaderSignature);
  putU16(l, plainVersion);
  putU16(l, asciiOnly(h.name) ? 0 : utf8NameFlag);
  putU16(l, 0);  // stored
  putU16(l, time);
  putU16(l, date);
  putU32(l, 0);
  putU32(l, 0);
  putU32(l, 0);
  putU16(l, static_cast<std::uint16_t>(h.name.size()));
  putU16(l, static_cast<std::uint16_t>(stamp.size()));
  l += h.name;
  l += stamp;
  if (auto ok = put(l); !ok) return ok;
  // Runs only after the local header was accepted, so the directory lists no entry whose header
  // failed.
  central(h, true, false, 0, 0, 0, offset);
  return {};
}

status zipWriter::beginFile(const zipHeader& h, std::uint64_t expected) {
  if (file_) return fail(makeError(errorKind::other, "write archive: an entry is open"));
  if (h.name.size() > 0xffff) return fail(makeError(errorKind::other, "write archive: name too long"));
  open o;
  o.offset = flushed_ + buffer_.size();
  // Decided now because the header cannot grow once data follows it. The choice rests on
  // `expected`; a file that grows beyond it is caught by fits().
  o.zip64 = zip64Always_ || expected >= zip64LocalFrom;
  o.header = h;
  const auto [time, date] = dosFields(h.modified);
  std::string extra;
  // Reserves 16 zero bytes for the two sizes. This field has to stay first among the extras, as
  // endFile computes its position from the name length alone.
  if (o.zip64) {
    putU16(extra, writerZip64Field);
    putU16(extra, 16);
    putU64(extra, 0);
    putU64(extra, 0);
  }
  extra += timestampField(h.modified);
  std::string l;
  putU32(l, localHeaderSignature);
  putU16(l, o.zip64 ? zip64Version : plainVersion);
  putU16(l, asciiOnly(h.name) ? 0 : utf8NameFlag);
  putU16(l, 8);
  putU16(l, time);
  putU16(l, date);
  // CRC-32 and sizes are filled in when the entry ends.
  putU32(l, 0);
  // With Zip64 these markers stay for good and endFile fills the reserved field instead; otherwise
  // it overwrites the zeros.
  putU32(l, o.zip64 ? full32 : 0);
  putU32(l, o.zip64 ? full32 : 0);
  putU16(l, static_cast<std::uint16_t>(h.name.size()));
  putU16(l, static_cast<std::uint16_t>(extra.size()));
  l += h.name;
  l += extra;
  if (auto ok = put(l); !ok) return ok;
  // Taken after put(), so it marks the first data byte; compressed sizes are measured from here.
  // `file_` is set only now, so a failed header leaves no entry open.
  o.dataAt = flushed_ + buffer_.size();
  file_ = std::move(o);
  return {};
}

status zipWriter::writeData(std::string_view deflated) {
  if (!file_) return fail(makeError(errorKind::other, "write archive: no entry is open"));
  return put(deflated);
}

// Checks the compressed size so far as well as `size`, since incompressible data can come out
// larger than it went in.
bool zipWriter::fits(std::uint64_t size) const {
  if (!file_) return false;
  const std::uint64_t compressed = flushed_ + buffer_.size() - file_->dataAt;
  return file_->zip64 || (size < full32 && compressed < full32);
}

status zipWriter::endFile(std::uint32_t crc, std::uint64_t size) {
  if (!file_) return fail(makeError(errorKind::other, "write archive: no entry is open"));
  // Returns with the entry still open, so close() refuses as well and no archive ends with sizes
  // cut to 32 bits.
  if (!fits(size)) return fail(makeError(errorKind::other, "write archive: entry too large for its header"));
  open o = std::move(*file_);
  file_.reset();
  const std::uint64_t compressed = flushed_ + buffer_.size() - o.dataAt;
  std::string patch;
  putU32(patch, crc);
  if (!o.zip64) {
    putU32(patch, static_cast<std::uint32_t>(compressed));
    putU32(patch, static_cast<std::uint32_t>(size));
  }
  std::string sizes;
  if (o.zip64) {
    putU64(sizes, size);
    putU64(sizes, compressed);
  }
  // The Zip64 field is the first of the local header's extra fields.
  const std::uint64_t sizesAt = o.offset + 30 + o.header.name.size() + 4;
  // Overwrites bytes already handed to put(), in the buffer if they are still there, else in the
  // file. The length never changes, so nothing behind them moves and `flushed_` stays as it is.
  const auto patchAt = [&](std::uint64_t at, const std::string& bytes) -> status {
    if (bytes.empty()) return {};
    if (at >= flushed_) {
      buffer_.replace(static_cast<std::size_t>(at - flushed_), bytes.size(), bytes);
      return {};
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return fail(systemError(n < 0 ? errno : EIO, "write archive"));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  };
  // A header that straddles the buffer's start is written out first.
  if (o.offset < flushed_ && o.offset + 30 + o.header.name.size() + 24 > flushed_) {
    // Afterwards `flushed_` lies behind the whole header, so both patches take the file branch and
    // neither is split between file and buffer.
    if (auto ok = flush(); !ok) return ok;
  }
  if (auto ok = patchAt(o.offset + headerPatchAt, patch); !ok) return ok;
  if (auto ok = patchAt(sizesAt, sizes); !ok) return ok;
  central(o.header, false, o.zip64, crc, compressed, size, o.offset);
  return {};
}

status zipWriter::close() {
  if (file_) return fail(makeError(errorKind::other, "write archive: an entry is open"));
  const std::uint64_t directoryAt = flushed_ + buffer_.size();
  const std::uint64_t directorySize = directory_.size();
  if (auto ok = put(directory_); !ok) return ok;
  directory_.clear();
  directory_.shrink_to_fit();
  std::string end;
  // One value too large for the ordinary end record is enough: 70000 entries need Zip64 even in an
  // archive of a few megabytes.
  const bool zip64 = zip64Always_ || entries_ >= 0xffff || directoryAt >= full32 || directorySize >= full32;
  if (zip64) {
    // The Zip64 end record directly follows the directory; the locator carries this offset so that
    // readers coming from the end of the file can find it.
    const std::uint64_t recordAt = directoryAt + directorySize;
    putU32(end, zip64EndRecordSignature);
    putU64(end, 44);  // the record's size after this field
    putU16(end, madeByUnix);
    putU16(end, zip64Version);
    putU32(end, 0);  // this disk
    putU32(end, 0);  // the directory's disk
    putU64(end, entries_);
    putU64(end, entries_);
    putU64(end, directorySize);
    putU64(end, directoryAt);
    putU32(end, zip64LocatorRecordSignature);
    putU32(end, 0);
    putU64(end, recordAt);
    putU32(end, 1);  // disks
  }
  // For 70000 entries this is 65535, the marker that sends readers to the Zip64 record for the
  // real count.
  const auto count16 = static_cast<std::uint16_t>(entries_ >= 0xffff ? 0xffff : entries_);
  putU32(end, endRecordSignature);
  putU16(end, 0);
  putU16(end, 0);
  putU16(end, count16);
  putU16(end, count16);
  putU32(end, low32(directorySize));
  putU32(end, low32(directoryAt));
  putU16(end, 0);  // comment
  if (auto ok = put(end); !ok) return ok;
  // Has to precede the truncation, which cuts at `flushed_` and does not count bytes still in the
  // buffer.
  if (auto ok = flush(); !ok) return ok;
  // Positional writes never shorten a file, so anything it held beyond the archive's end is cut
  // off here; readers look for the end record at the tail.
  if (::ftruncate(fd_, static_cast<off_t>(flushed_)) != 0 || ::fsync(fd_) != 0) {
    failed_ = true;
    return fail(systemError(errno, "write archive"));
  }
  return {};
}

}  // namespace tarvolin
