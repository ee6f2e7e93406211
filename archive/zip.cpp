/*
 * Reads zip archives through libzip, from a file descriptor or from bytes in memory, and maps
 * libzip's failures to a small set of faults. Both ways of opening meet in openSource; entry then
 * describes an item and openData turns that description into a stream of its bytes. A stream reads
 * through the archive handle, so the reader has to outlive it. readListedEntries is a separate
 * path that gets the entries from the central directory without libzip. A fault travels as the
 * status number of an error, and zipFaultOf gets it back.
 */
#include "archive/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "archive/central_directory.h"
#include "archive/names.h"
#include "core/text.h"

namespace tarvolin {
namespace {

// Extra fields that carry a modification time in Unix seconds or NTFS ticks.
constexpr zip_uint16_t extendedTimestamp = 0x5455, ntfsTimes = 0x000a, infoZipUnix = 0x5855;

// Bytes are stored lowest first, so 78 56 34 12 gives 0x12345678. Each is widened before its
// shift, since a top byte moved by 24 can overflow a signed int.
std::uint32_t le32(const zip_uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const zip_uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::optional<std::int64_t> extraTime(zip_t* za, zip_uint64_t i) {
  return recordedExtraTime([za, i](std::uint16_t id) -> std::optional<std::string_view> {
    zip_uint16_t len = 0;
    const zip_uint8_t* d = zip_file_extra_field_get_by_id(za, i, id, 0, &len, ZIP_FL_CENTRAL);
    if (d == nullptr) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(d), len);
  });
}

error libzipError(zip_error_t* e, const std::string& what) {
  return makeError(errorKind::protocol, what + ": " + zip_error_strerror(e));
}

zipFault faultOf(int code) {
  switch (code) {
    case ZIP_ER_CRC:
      return zipFault::checksum;
    case ZIP_ER_EOF:
      return zipFault::unexpectedEnd;
    case ZIP_ER_COMPNOTSUPP:
      return zipFault::unsupported;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return zipFault::encrypted;
    default:
      return zipFault::format;
  }
}

}  // namespace

error zipError(zipFault fault, const std::string& what) {
  error e = makeError(errorKind::protocol, what);
  e.status = static_cast<int>(fault);
  return e;
}

std::optional<zipFault> zipFaultOf(const error& e) {
  std::optional<zipFault> found;
  // Looks through wrapped errors too. The range check comes before the cast, so a protocol error
  // whose status is 0 or 404 is not taken for a fault.
  e.wraps([&](const error& x) {
    if (x.kind == errorKind::protocol && x.status >= 1 && x.status <= 5)
      found = static_cast<zipFault>(x.status);
    return found.has_value();
  });
  return found;
}

std::optional<std::int64_t> recordedExtraTime(
    const std::function<std::optional<std::string_view>(std::uint16_t id)>& field) {
  const auto bytes = [](std::string_view f) { return reinterpret_cast<const zip_uint8_t*>(f.data()); };
  // The first field that holds a usable time wins. Here that takes a flag byte with bit 0 set, for
  // a modification time, and four bytes of seconds. They are signed, so FF FF FF FF is -1, one
  // second before the Unix epoch.
  if (auto f = field(extendedTimestamp); f && f->size() >= 5 && (bytes(*f)[0] & 1) != 0)
    return static_cast<std::int32_t>(le32(bytes(*f) + 1));
  // The 32 bytes are 4 reserved, a tag of 1, a length of at least 24 and three 8-byte times, of
  // which the first is the modification time. Ticks are 100 ns counted from 1601:
  // 116444736000000000 of them make 11644473600 seconds, which comes out as 0.
  if (auto f = field(ntfsTimes);
      f && f->size() >= 32 && le16(bytes(*f) + 4) == 1 && le16(bytes(*f) + 6) >= 24) {
    const zip_uint8_t* d = bytes(*f);
    const std::uint64_t ticks = std::uint64_t{le32(d + 8)} | std::uint64_t{le32(d + 12)} << 32;
    return static_cast<std::int64_t>(ticks / 10000000) - 11644473600;
  }
  if (auto f = field(infoZipUnix); f && f->size() >= 8) return static_cast<std::int32_t>(le32(bytes(*f) + 4));
  return std::nullopt;
}

std::uint32_t zipEntryMode(int host, std::uint32_t attributes) {
  switch (host) {
    case zipHostUnix:
    case zipHostMac:
      // Unix permissions and file type sit in the upper half: 0x81A40000 becomes octal 100644, a
      // regular file.
      return attributes >> 16;
    case zipHostDos:
    case zipHostNtfs:
    case zipHostVfat: {
      // DOS attributes have a folder bit and a read-only bit but no Unix permissions, so a mode is
      // made up; a read-only file gets 0666 without 0222, which is 0444.
      if ((attributes & 0x10) != 0) return S_IFDIR | 0777;
      std::uint32_t m = S_IFREG | 0666;
      if ((attributes & 0x01) != 0) m &= ~std::uint32_t{0222};
      return m;
    }
    default:
      return 0;
  }
}

// The archive file, read with pread so that the descriptor's offset is no
// shared state.
struct zipReader::fileSource {
  static constexpr std::size_t readAhead = 64 * 1024;
  descriptor fd;
  std::int64_t size = 0;
  std::int64_t pos = 0;
  std::string buffer;  // the read-ahead block at `bufferAt`
  std::int64_t bufferAt = 0;
  zip_error_t err{};

  zip_int64_t readBuffered(void* data, std::size_t want) {
    const auto end = bufferAt + static_cast<std::int64_t>(buffer.size());
    // Refills unless the whole range lies in the block. With 65536 bytes held from offset 0, 46
    // bytes at 65530 end at 65576, so a new block is read from 65530.
    if (pos < bufferAt || pos + static_cast<std::int64_t>(want) > end) {
      buffer.resize(readAhead);
      ssize_t n;
      do {
        n = ::pread(fd.get(), buffer.data(), buffer.size(), pos);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        buffer.clear();
        zip_error_set(&err, ZIP_ER_READ, errno);
        return -1;
      }
      buffer.resize(static_cast<std::size_t>(n));
      bufferAt = pos;
    }
    const auto from = static_cast<std::size_t>(pos - bufferAt);
    const std::size_t n = std::min(want, buffer.size() - from);
    std::memcpy(data, buffer.data() + from, n);
    pos += static_cast<std::int64_t>(n);
    return static_cast<zip_int64_t>(n);
  }

  static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto& s = *static_cast<fileSource*>(self);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        s.pos = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        if (s.pos >= s.size) return 0;
        // Cut to the size given at opening: at 990 of 1000 a request for 64 bytes reads 10.
        const auto want =
            static_cast<std::size_t>(std::min<zip_uint64_t>(len, static_cast<zip_uint64_t>(s.size - s.pos)));
        // libzip reads a large central directory record by record: small
        // reads are served from one read-ahead block.
        if (want < readAhead / 4) return s.readBuffered(data, want);
        // Large reads go straight into libzip's buffer and leave the block alone. A short read is
        // fine, as pos moves only by what arrived.
        ssize_t n;
        do {
          n = ::pread(s.fd.get(), data, want, s.pos);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          zip_error_set(&s.err, ZIP_ER_READ, errno);
          return -1;
        }
        s.pos += n;
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.err);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(s.size);
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s.err, data, len);
      // Nothing is freed, because the zipReader owns this object through file_.
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(
            static_cast<zip_uint64_t>(s.pos), static_cast<zip_uint64_t>(s.size), data, len, &s.err);
        if (to < 0) return -1;
        s.pos = to;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return s.pos;
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&s.err, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

zipReader::zipReader() = default;
// The body runs before the members are destroyed, so libzip can still call into file_ while it
// lets go of the archive.
zipReader::~zipReader() {
  if (za_ != nullptr) zip_discard(za_);
}
zipReader::zipReader(zipReader&& o) noexcept : za_(o.za_), file_(std::move(o.file_)) { o.za_ = nullptr; }
// The old archive is discarded before its file_ is replaced, for the same reason as in the
// destructor. libzip keeps the bare address of a fileSource, which a move leaves unchanged.
zipReader& zipReader::operator=(zipReader&& o) noexcept {
  if (this != &o) {
    if (za_ != nullptr) zip_discard(za_);
    za_ = o.za_;
    file_ = std::move(o.file_);
    o.za_ = nullptr;
  }
  return *this;
}

result<zipReader> zipReader::open(int fd, std::int64_t size) {
  auto f = std::make_unique<fileSource>();
  // A duplicate, so the caller keeps and closes its own descriptor.
  f->fd = descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!f->fd) return fail(systemError(errno, "read archive"));
  f->size = size < 0 ? 0 : size;
  zip_error_init(&f->err);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(&fileSource::call, f.get(), &err);
  if (src == nullptr) return fail(libzipError(&err, "read archive"));
  auto r = openSource(src);
  if (r) r->file_ = std::move(f);
  return r;
}

namespace {

// All `n` bytes at `offset` of `fd`, or false.
bool readWhole(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// count is set once the directory is located, so nullopt with count above maxEntries means too
// many entries and not an unreadable file.
std::optional<std::vector<zipEntry>> readListedEntries(int fd, std::int64_t size, std::uint64_t maxEntries,
                                                       std::uint64_t& count) {
  count = 0;
  if (size <= 0) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(size);
  const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, centralTailBytes));
  std::string tail;
  if (!readWhole(fd, fileSize - tailSize, tailSize, tail)) return std::nullopt;
  auto at = findCentralDirectory(tail, fileSize);
  if (!at) return std::nullopt;
  count = at->entries;
  if (at->entries > maxEntries) return std::nullopt;
  // With a file of 1000 bytes and a tail of 300, the tail starts at 700, so a directory at offset
  // 750 begins 50 bytes into it.
  std::string directory;
  // The directory usually lies within the end already read.
  if (at->offset >= fileSize - tailSize)
    directory = tail.substr(static_cast<std::size_t>(at->offset - (fileSize - tailSize)),
                            static_cast<std::size_t>(at->size));
  else if (!readWhole(fd, at->offset, static_cast<std::size_t>(at->size), directory))
    return std::nullopt;
  return readCentralDirectory(directory, *at);
}

result<zipReader> zipReader::openBytes(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The zero tells libzip not to free the bytes. They are not copied either, so the caller has to
  // keep them alive as long as the reader.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) return fail(libzipError(&err, "read archive"));
  return openSource(src);
}

result<zipReader> zipReader::openSource(zip_source* src) {
  zip_error_t err;
  zip_error_init(&err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    // libzip takes src over only when opening succeeds.
    zip_source_free(src);
    error e = libzipError(&err, "read archive");
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  zipReader r;
  r.za_ = za;
  return r;
}

std::uint64_t zipReader::count() const {
  const zip_int64_t n = zip_get_num_entries(za_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

zipEntry zipReader::entry(std::uint64_t i) const {
  zipEntry e;
  e.index = i;
  const char* raw = zip_get_name(za_, i, ZIP_FL_ENC_RAW);
  const std::string_view rawName = raw == nullptr ? std::string_view() : raw;
  // libzip converts from code page 437 unless the entry is flagged UTF-8, so
  // an unchanged name that is not UTF-8 means the flag is set.
  bool flagged = false;
  if (!validUTF8(rawName)) {
    // For example, byte 0x82 turns into the two UTF-8 bytes of é when converted, so the strict
    // name then differs and flagged stays false.
    const char* strict = zip_get_name(za_, i, ZIP_FL_ENC_STRICT);
    flagged = strict != nullptr && rawName == strict;
  }
  e.name = decodeStoredName(rawName, flagged);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, i, ZIP_FL_UNCHANGED, &st) == 0) {
    if ((st.valid & ZIP_STAT_SIZE) != 0) e.size = st.size;
    if ((st.valid & ZIP_STAT_COMP_METHOD) != 0) e.method = st.comp_method;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0) e.encrypted = st.encryption_method != ZIP_EM_NONE;
    e.modified = extraTime(za_, i);
    if (!e.modified && (st.valid & ZIP_STAT_MTIME) != 0) {
      // libzip read the MS-DOS fields as local time; they are taken as UTC.
      std::tm tm{};
      // localtime_r undoes the local reading and timegm takes the same clock fields as UTC: a
      // stored 12:00 read on a UTC+2 machine is 10:00 UTC to libzip and 12:00 UTC again here.
      if (localtime_r(&st.mtime, &tm) != nullptr) e.modified = static_cast<std::int64_t>(timegm(&tm));
    }
  }
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za_, i, ZIP_FL_UNCHANGED, &host, &attributes) == 0)
    e.mode = zipEntryMode(host, attributes);
  return e;
}

result<byteSource> zipReader::openData(const zipEntry& e) {
  if (e.encrypted) return fail(zipError(zipFault::encrypted, "read entry: encrypted"));
  if (e.method != ZIP_CM_STORE && e.method != ZIP_CM_DEFLATE)
    return fail(zipError(zipFault::unsupported, "read entry: unsupported method"));
  zip_file_t* f = zip_fopen_index(za_, e.index, 0);
  if (f == nullptr) {
    zip_error_t* err = zip_get_error(za_);
    return fail(
        zipError(faultOf(zip_error_code_zip(err)), std::string("read entry: ") + zip_error_strerror(err)));
  }
  struct closer {
    void operator()(zip_file_t* z) const { zip_fclose(z); }
  };
  auto held = std::shared_ptr<zip_file_t>(f, closer{});
  const std::uint64_t declared = e.size;
  // Shared, so that copies of the source count the same stream together.
  auto seen = std::make_shared<std::uint64_t>(0);
  return byteSource([held, declared, seen](char* buf, std::size_t n) -> result<std::size_t> {
    const zip_int64_t got = zip_fread(held.get(), buf, n);
    if (got < 0) {
      zip_error_t* err = zip_file_get_error(held.get());
      return fail(
          zipError(faultOf(zip_error_code_zip(err)), std::string("read entry: ") + zip_error_strerror(err)));
    }
    *seen += static_cast<std::uint64_t>(got);
    // The declared size is a ceiling and a floor: for 100 bytes, reads of 64 and 40 fail at 104,
    // and an end at 64 fails in the next check. A read with n of zero proves no end.
    if (*seen > declared) return fail(zipError(zipFault::format, "read entry: more data than declared"));
    if (got == 0 && n > 0 && *seen < declared)
      return fail(zipError(zipFault::unexpectedEnd, "read entry: data ends early"));
    return static_cast<std::size_t>(got);
  });
}

}  // namespace tarvolin
