#pragma once
// The zip reader, on libzip, and the writer, on zlib's deflate done by its
// caller. The reader gives each entry of the central directory as the archive
// work needs it and a stream of one entry's data that checks it against the
// size and checksum the archive records. One thread at a time per value.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/descriptor.h"
#include "net/error.h"

struct zip;
struct zip_file;
struct zip_source;

namespace tarvolin {

// What is wrong with an entry's data; carried as the `status` of a protocol
// error so that it survives wrapping.
enum class zipFault { format = 1, unexpectedEnd, checksum, unsupported, encrypted };
error zipError(zipFault fault, const std::string& what);
std::optional<zipFault> zipFaultOf(const error& e);

// The host that made an entry, from the upper byte of "version made by".
inline constexpr int zipHostDos = 0, zipHostUnix = 3, zipHostNtfs = 11, zipHostVfat = 14, zipHostMac = 19;

// One entry's mode: a Unix file type and permission bits where the host
// records them, MS-DOS attributes read as 0777/0666 (read-only: less 0222)
// for FAT and NTFS hosts, else 0 (a plain file without permissions).
std::uint32_t zipEntryMode(int host, std::uint32_t externalAttributes);

// The modification time an entry's extra fields record (extended timestamp,
// then NTFS, then Info-ZIP Unix), given the first field of each id.
std::optional<std::int64_t> recordedExtraTime(
    const std::function<std::optional<std::string_view>(std::uint16_t id)>& field);

struct zipEntry {
  std::uint64_t index = 0;
  std::string name;  // the stored name as text (see decodeStoredName)
  bool encrypted = false;
  std::uint16_t method = 0;
  std::uint64_t size = 0;                // declared uncompressed size
  std::optional<std::int64_t> modified;  // Unix seconds
  std::uint32_t mode = 0;
};

// Reads `n` bytes or fewer into `buf`; 0 at the end.
using byteSource = std::function<result<std::size_t>(char* buf, std::size_t n)>;

class zipReader {
 public:
  zipReader();
  ~zipReader();
  zipReader(zipReader&& other) noexcept;
  zipReader& operator=(zipReader&& other) noexcept;
  zipReader(const zipReader&) = delete;
  zipReader& operator=(const zipReader&) = delete;

  // The archive in the open file `fd` of `size` bytes (the reader reads it
  // with pread and keeps its own copy of the descriptor). A file the reader
  // refuses fails with an error of kind protocol.
  static result<zipReader> open(int fd, std::int64_t size);
  // The archive held in `bytes`, which must outlive the reader.
  static result<zipReader> openBytes(std::string_view bytes);

  std::uint64_t count() const;
  // Entry `i` (below count()), read from the central directory only.
  zipEntry entry(std::uint64_t i) const;

  // The uncompressed data of `e`: more data than declared is a format fault,
  // less an unexpected end, a wrong CRC-32 a checksum fault, an unknown method
  // unsupported.
  result<byteSource> openData(const zipEntry& e);

 private:
  struct fileSource;
  // Takes `src` over, also on failure.
  static result<zipReader> openSource(zip_source* src);
  zip* za_ = nullptr;
  std::unique_ptr<fileSource> file_;
};

// The entries of the archive in `fd` (of `size` bytes) read straight from its
// central directory, for an index that reads no data; nothing when that
// reading leaves the archive to zipReader (see central_directory.h), and
// nothing above `maxEntries` entries. `count` is the number of entries the
// directory declares once it was found, else 0.
std::optional<std::vector<zipEntry>> readListedEntries(int fd, std::int64_t size, std::uint64_t maxEntries,
                                                       std::uint64_t& count);

// What an entry written by `zipWriter` records of its item.
struct zipHeader {
  std::string name;  // "/"-joined; a folder ends in "/"
  std::int64_t modified = 0;
  mode_t mode = 0;  // permission bits
};

// Entries at or above this many bytes get Zip64 sizes in their local header
// already, leaving room for deflate's growth of incompressible data.
inline constexpr std::uint64_t zip64LocalFrom = 0xF0000000;

// Writes a new archive into a file its caller created (exclusively, under a
// temporary name); it never renames or replaces anything, so publishing
// stays the caller's. Files are deflated by the caller and handed over as
// raw deflate data, in order; the writer lays out local headers, Zip64
// records where sizes, offsets or the entry count need them, and the central
// directory. One thread at a time.
class zipWriter {
 public:
  // `zip64Always` gives every entry and the end of the archive Zip64 records,
  // for tests of readers on small archives.
  explicit zipWriter(int fd, bool zip64Always = false);

  status addFolder(const zipHeader& h);
  // Begins a deflated file entry; `expected` (the bytes the walk saw)
  // decides whether its local header carries Zip64 sizes.
  status beginFile(const zipHeader& h, std::uint64_t expected);
  status writeData(std::string_view deflated);
  // Whether the entry begun last can record `size` bytes of data (false when
  // it grew past what its local header holds).
  bool fits(std::uint64_t size) const;
  // Ends the entry begun last with the CRC-32 and byte count of its data.
  status endFile(std::uint32_t crc, std::uint64_t size);
  // Writes the central directory and the end records, then flushes the file
  // to the disk. On failure nothing more is written.
  status close();

 private:
  struct open {
    std::uint64_t offset = 0;  // of its local header
    std::uint64_t dataAt = 0;
    bool zip64 = false;
    zipHeader header;
  };
  status put(std::string_view bytes);
  status flush();
  void central(const zipHeader& h, bool folder, bool zip64, std::uint32_t crc, std::uint64_t compressed,
               std::uint64_t size, std::uint64_t offset);

  int fd_;
  bool zip64Always_;
  bool failed_ = false;
  std::string buffer_;
  std::uint64_t flushed_ = 0;  // file bytes written before the buffer
  std::string directory_;      // central records so far
  std::uint64_t entries_ = 0;
  std::optional<open> file_;
};

}  // namespace tarvolin
