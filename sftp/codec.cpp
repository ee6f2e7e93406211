/*
 * Builds SFTP request bodies and takes replies apart. `fields` appends big-endian numbers and
 * counted strings; `cursor` reads them back and remembers its first failure, so a caller can read
 * a whole record and check once. `expect`, `readData` and `parseVersion` turn bad replies into
 * errors, and `statusOf` and `isLocalError` later find the origin of an error through its
 * wrappers.
 */
#include "sftp/codec.h"

namespace tarvolin::sftp {

itemKind attributes::kind() const {
  if (!modeKnown) return itemKind::other;
  // The top four bits hold the file type: 0100644 is 0x81A4, which masks to 0x8000, a file. A
  // link, 0xA000, falls to other.
  switch (mode & 0xF000) {
    case 0x4000:
      return itemKind::folder;
    case 0x8000:
      return itemKind::file;
    default:
      return itemKind::other;
  }
}

fields& fields::u32(std::uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  buf_.append(b, 4);
  return *this;
}

fields& fields::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

fields& fields::blob(std::string_view bytes) {
  u32(static_cast<std::uint32_t>(bytes.size()));
  buf_.append(bytes);
  return *this;
}

fields& fields::byte(std::uint8_t v) {
  buf_.push_back(static_cast<char>(v));
  return *this;
}

bool cursor::need(std::size_t n) {
  if (remaining() >= n) return true;
  if (!err_) err_ = unexpectedEnd();
  // Jumping to the end makes later reads of one byte or more fail too, so nothing is decoded from
  // the middle of a broken record.
  pos_ = data_.size();
  return false;
}

std::uint32_t cursor::u32() {
  if (!need(4)) return 0;
  // Unsigned bytes, because a plain char above 0x7F may be negative and would spread its sign into
  // the higher bits.
  const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
  pos_ += 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t cursor::u64() {
  // All eight bytes are checked first, so a cut number gives zero and not just its high half.
  if (!need(8)) return 0;
  std::uint64_t hi = u32();
  return (hi << 32) | u32();
}

std::uint8_t cursor::byte() {
  if (!need(1)) return 0;
  return static_cast<std::uint8_t>(data_[pos_++]);
}

std::string_view cursor::view() {
  if (!need(4)) return {};
  std::uint32_t n = u32();
  // The count comes from the server and is checked against the bytes present before it is used, so
  // a huge one fails without any allocation.
  if (!need(n)) return {};
  std::string_view s(data_.data() + pos_, n);
  pos_ += n;
  return s;
}

std::string cursor::str() { return std::string(view()); }

attributes cursor::attrs() {
  attributes a;
  // The flags tell which parts follow, in a fixed order. Parts that are not kept must still be
  // read, or the next would start at the wrong byte.
  std::uint32_t flags = u32();
  if (failed()) return a;
  if (flags & 0x00000001) {
    a.size = u64();
    a.sizeKnown = !failed();
    if (!a.sizeKnown) a.size = 0;
  }
  if (flags & 0x00000002) {
    u32();
    u32();
  }
  if (flags & 0x00000004) {
    a.mode = u32();
    a.modeKnown = !failed();
    if (!a.modeKnown) a.mode = 0;
  }
  if (flags & 0x00000008) {
    // The access time comes first and is dropped.
    u32();
    std::uint32_t m = u32();
    a.modified = failed() ? 0 : static_cast<std::int64_t>(m);
  }
  if (flags & 0x80000000) {
    std::uint32_t count = u32();
    // Stopping at the first failure matters: a short reply can claim four billion pairs.
    for (std::uint32_t i = 0; i < count && !failed(); ++i) {
      view();
      view();
    }
  }
  return a;
}

error unexpectedEnd() { return makeError(errorKind::endOfInput, "unexpected end of input"); }

error protocolError(std::uint32_t code) {
  error e = makeError(errorKind::sftpStatus, "SFTP status " + std::to_string(code));
  e.status = static_cast<int>(code);
  return e;
}

std::optional<std::uint32_t> statusOf(const error& e) {
  for (const error* p = &e; p != nullptr; p = p->cause.get()) {
    if (p->kind == errorKind::sftpStatus) return static_cast<std::uint32_t>(p->status);
  }
  return std::nullopt;
}

// An error without a status gives an empty optional, which does not equal the code, so the answer
// is false.
bool isNoSuchFile(const error& e) { return statusOf(e) == statusNoSuchFile; }

namespace {
// Tags the wrapper that `localError` makes, so it can be told apart from any
// other wrapping of the same error.
class localCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sftp-local"; }
  std::string message(int) const override { return "local failure"; }
};
const std::error_category& localTag() {
  // Error categories compare by address, so there must be a single instance.
  static const localCategory c;
  return c;
}
}  // namespace

error localError(error e) {
  error w;
  w.kind = errorKind::other;
  // The text is copied before `e` is moved into the cause.
  w.message = e.message;
  w.code = std::error_code(1, localTag());
  w.cause = std::make_shared<const error>(std::move(e));
  return w;
}

bool isLocalError(const error& e) {
  return e.wraps(
      [](const error& p) { return p.kind == errorKind::other && p.code.category() == localTag(); });
}

error wireError(std::string text) { return makeError(errorKind::protocol, std::move(text)); }

status expect(std::uint8_t kind, std::uint8_t want, cursor& body) {
  if (kind == STATUS) {
    std::uint32_t code = body.u32();
    if (body.failed()) return fail(*body.err());
    if (code != 0) return fail(protocolError(code));
  }
  // A zero STATUS arrives here too: it is good when STATUS was wanted and unexpected otherwise.
  if (kind == want) return {};
  return fail(wireError("unexpected SFTP response"));
}

result<versionInfo> parseVersion(std::uint8_t type, cursor body) {
  if (type != VERSION) return fail(wireError("SFTP v3 required"));
  std::uint32_t version = body.u32();
  if (body.failed() || version != 3) return fail(wireError("SFTP v3 required"));
  versionInfo info;
  while (body.remaining() > 0 && !body.failed()) {
    std::string name = body.str();
    std::string data = body.str();
    // After a failed read this returns to the loop test, which ends the loop; the error is
    // reported below it.
    if (body.failed() || data != "1") continue;
    if (name == "hardlink@openssh.com") {
      info.hardlink = true;
    } else if (name == "posix-rename@openssh.com") {
      info.atomicRename = true;
    } else if (name == "copy-data" || name == "copy-data@openssh.com") {
      // Keeps the spelling the server offered; if both are offered, the later one stays.
      info.copyData = name;
    } else if (name == "lsetstat@openssh.com") {
      info.lsetstat = true;
    }
  }
  if (body.failed()) return fail(*body.err());
  return info;
}

result<std::string> readData(std::uint8_t type, cursor& body, std::size_t limit) {
  if (auto ok = expect(type, DATA, body); !ok) {
    if (statusOf(ok.error()) == statusEOF) return std::string();
    return fail(ok.error());
  }
  std::string data = body.str();
  if (body.failed()) return fail(*body.err());
  // An empty DATA reply is refused because an empty result already means end of file.
  if (data.empty() || data.size() > limit) return fail(wireError("invalid SFTP data length"));
  return data;
}

}  // namespace tarvolin::sftp
