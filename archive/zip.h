#pragma once
// The zip reader and writer, on libzip. The reader gives each entry of the
// central directory as the archive work needs it and a stream of one entry's
// data that checks it against the size and checksum the archive records. The
// writer builds a new archive in a file its caller created (exclusively, under
// a temporary name) and never renames or replaces anything itself: libzip's
// own temporary file and rename are bypassed by handing it that file as its
// storage, so publishing stays the caller's. One thread at a time per value.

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

// Where one file entry's data comes from while the archive is written; every
// call runs inside `zipWriter::close`.
class zipFeed {
 public:
  virtual ~zipFeed() = default;
  virtual status open() = 0;
  virtual result<std::size_t> read(char* buf, std::size_t n) = 0;
  virtual void close() = 0;
};

class zipWriter {
 public:
  zipWriter();
  ~zipWriter();
  zipWriter(zipWriter&&) noexcept;
  zipWriter& operator=(zipWriter&&) noexcept;
  zipWriter(const zipWriter&) = delete;
  zipWriter& operator=(const zipWriter&) = delete;

  // A new, empty archive written into `fd` (an empty file open for writing)
  // through a `buffer`-byte write buffer, deflating at `level`.
  static result<zipWriter> create(int fd, std::size_t buffer = 4096, int level = 6);

  status addFolder(const zipHeader& h);
  // A deflated file of `size` bytes (as walked; its feed may give other counts).
  status addFile(const zipHeader& h, std::uint64_t size, std::unique_ptr<zipFeed> feed);
  // Writes every entry and the central directory, then flushes the file to
  // the disk. On failure nothing more is written.
  status close();

 private:
  struct target;
  status describe(std::int64_t index, const zipHeader& h, bool folder);
  zip* za_ = nullptr;
  std::unique_ptr<target> out_;
  int level_ = 6;
};

}  // namespace tarvolin
