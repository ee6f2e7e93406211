#pragma once
// The bytes of SFTP version 3: request bodies (`fields`), reply readers
// (`cursor`), attribute blocks, reply checks and the version reply. Pure: no
// I/O, so it can be fed any bytes a server sends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/request_words.h"
#include "net/error.h"

namespace tarvolin::sftp {

// Packet types of SFTP version 3.
enum packetType : std::uint8_t {
  INIT = 1,
  VERSION = 2,
  OPEN = 3,
  CLOSE = 4,
  READ = 5,
  WRITE = 6,
  LSTAT = 7,
  FSTAT = 8,
  SETSTAT = 9,
  FSETSTAT = 10,
  OPENDIR = 11,
  READDIR = 12,
  REMOVE = 13,
  MKDIR = 14,
  RMDIR = 15,
  REALPATH = 16,
  STAT = 17,
  RENAME = 18,
  EXTENDED = 200,
  STATUS = 101,
  HANDLE = 102,
  DATA = 103,
  NAME = 104,
  ATTRS = 105,
};

// Open flags.
inline constexpr std::uint32_t openRead = 0x01;
inline constexpr std::uint32_t openWrite = 0x02;
inline constexpr std::uint32_t openAppend = 0x04;
inline constexpr std::uint32_t openCreate = 0x08;
inline constexpr std::uint32_t openTruncate = 0x10;
inline constexpr std::uint32_t openExclusive = 0x20;

// Status codes the engine acts on.
inline constexpr std::uint32_t statusEOF = 1;
inline constexpr std::uint32_t statusNoSuchFile = 2;
inline constexpr std::uint32_t statusPermissionDenied = 3;
inline constexpr std::uint32_t statusFailure = 4;
inline constexpr std::uint32_t statusUnsupported = 8;
inline constexpr std::uint32_t statusFileExists = 11;

// Attribute flags of SETSTAT and FSETSTAT.
inline constexpr std::uint32_t attrPermissions = 0x4;
inline constexpr std::uint32_t attrTimes = 0x8;

// The largest packet length accepted from a server (type byte plus body).
inline constexpr std::uint32_t maxPacketLength = 4194304;

// A decoded attribute block.
struct attributes {
  std::uint64_t size = 0;
  bool sizeKnown = false;
  std::uint32_t mode = 0;  // file-type and permission bits as sent
  bool modeKnown = false;
  std::int64_t modified = 0;  // Unix seconds; 0 when absent

  // A folder, a file or other (links, devices, and a missing mode).
  itemKind kind() const;
  bool isLink() const { return modeKnown && (mode & 0xF000) == 0xA000; }
};

// One request body being built.
class fields {
 public:
  fields() = default;
  // Goes on after `start`, so that requests can be framed straight into an
  // output buffer.
  explicit fields(std::string start) : buf_(std::move(start)) {}
  fields& u32(std::uint32_t v);
  fields& u64(std::uint64_t v);
  fields& str(std::string_view text) { return blob(text); }
  fields& blob(std::string_view bytes);
  fields& byte(std::uint8_t v);
  // Bytes as they stand, without a length.
  fields& raw(std::string_view bytes) {
    buf_.append(bytes);
    return *this;
  }
  bool empty() const { return buf_.empty(); }
  const std::string& bytes() const { return buf_; }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
};

// The unread rest of one reply body and its error slot. A reader that finds too
// few bytes leaves the unexpected-end-of-input error in the slot (which is never
// cleared) and yields zero or empty; a record is good only when the slot is empty
// after it was read.
class cursor {
 public:
  cursor() = default;
  explicit cursor(std::string data, std::size_t from = 0) : data_(std::move(data)), pos_(from) {}

  std::uint32_t u32();
  std::uint64_t u64();
  std::uint8_t byte();
  std::string str();
  std::string blob() { return str(); }
  // A string left in place; valid while this cursor lives and is not moved.
  std::string_view view();
  attributes attrs();

  bool failed() const { return err_.has_value(); }
  const std::optional<error>& err() const { return err_; }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  bool need(std::size_t n);
  std::string data_;
  std::size_t pos_ = 0;
  std::optional<error> err_;
};

// The error of a cut-short reply.
error unexpectedEnd();
// A non-zero STATUS code: "SFTP status N".
error protocolError(std::uint32_t code);
// The status code when `e` is (or wraps) a STATUS error.
std::optional<std::uint32_t> statusOf(const error& e);
// True when the server said the file or folder is not there.
bool isNoSuchFile(const error& e);
// An error of this computer inside an SFTP data loop; same text, wraps `e`.
error localError(error e);
// True when `e` was made by `localError`.
bool isLocalError(const error& e);
// An error with one of the fixed texts of the SFTP layer.
error wireError(std::string text);

// Checks one reply of type `kind` whose body (after the id) is `body` against the
// wanted type: a non-zero STATUS gives protocolError, another type than wanted
// "unexpected SFTP response". Reads the status code from `body` when STATUS.
status expect(std::uint8_t kind, std::uint8_t want, cursor& body);

// What a server's VERSION reply offers.
struct versionInfo {
  bool hardlink = false;
  bool atomicRename = false;
  std::string copyData;
  bool lsetstat = false;  // lsetstat@openssh.com: attributes set without following a link
};
// Reads the server's first packet. Not VERSION 3: "SFTP v3 required"; a cut-short
// extension list: the cursor's error (though earlier extensions were seen).
result<versionInfo> parseVersion(std::uint8_t type, cursor body);

// Decodes one reply to a READ: the data (1 to `limit` bytes), or empty at end of
// file (STATUS 1). Too little or too much data: "invalid SFTP data length".
result<std::string> readData(std::uint8_t type, cursor& body, std::size_t limit);

}  // namespace tarvolin::sftp
