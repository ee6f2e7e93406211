#include "sftp/wire.h"

#include "core/names.h"
#include "core/text.h"

namespace tarvolin::sftp {

wire::wire(byteChannel& r, byteChannel& w, context ctx, limits lim)
    : r_(r), w_(w), ctx_(std::move(ctx)), lim_(lim) {}

context wire::readContext() const {
  if (!ctx_.done()) return ctx_;
  // The session already stopped: replies in flight are still read for a short
  // while, and the session's end (which kills `ssh`) cuts that short too.
  return context().child(lim_.drainGrace);
}

status wire::send(std::uint8_t kind, std::string_view body) {
  fields f;
  f.u32(static_cast<std::uint32_t>(body.size() + 1)).byte(kind);
  std::string packet = f.take();
  packet.append(body);
  return w_.writeAll(ctx_, packet.data(), packet.size());
}

result<std::pair<std::uint8_t, cursor>> wire::receiveWithin(const context& c) {
  char head[4];
  if (auto ok = r_.readFull(c, head, 4); !ok) return fail(ok.error());
  std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(head[0])} << 24) |
                         (std::uint32_t{static_cast<unsigned char>(head[1])} << 16) |
                         (std::uint32_t{static_cast<unsigned char>(head[2])} << 8) |
                         std::uint32_t{static_cast<unsigned char>(head[3])};
  if (length == 0 || length > maxPacketLength) return fail(wireError("invalid SFTP packet length"));
  std::string data(length, '\0');
  if (auto ok = r_.readFull(c, data.data(), length); !ok) return fail(ok.error());
  auto type = static_cast<std::uint8_t>(data[0]);
  return std::pair<std::uint8_t, cursor>{type, cursor(std::move(data), 1)};
}

result<std::pair<std::uint8_t, cursor>> wire::receive() { return receiveWithin(readContext()); }

status wire::initialize() {
  fields f;
  f.u32(3);
  if (auto ok = send(INIT, f.bytes()); !ok) return ok;
  auto packet = receive();
  if (!packet) return fail(packet.error());
  auto info = parseVersion(packet->first, std::move(packet->second));
  // A cut-short extension list makes the whole VERSION reply malformed: the
  // session fails rather than trusting the extensions read before the cut.
  if (!info) return fail(info.error());
  hardlink = info->hardlink;
  atomicRename = info->atomicRename;
  copyData = info->copyData;
  return {};
}

result<std::uint32_t> wire::start(std::uint8_t op, const std::function<void(fields&)>& fill) {
  std::uint32_t id = ++next;
  fields f;
  f.u32(id);
  if (fill) fill(f);
  if (auto ok = send(op, f.bytes()); !ok) return fail(ok.error());
  return id;
}

result<reply> wire::replyWithin(const context& c) {
  auto packet = receiveWithin(c);
  if (!packet) return fail(packet.error());
  reply rep;
  rep.type = packet->first;
  rep.body = std::move(packet->second);
  if (rep.body.remaining() < 4) return fail(wireError("invalid SFTP response id"));
  rep.id = rep.body.u32();
  return rep;
}

result<reply> wire::nextReply() { return replyWithin(readContext()); }

result<cursor> wire::call(std::uint8_t op, std::uint8_t want, const std::function<void(fields&)>& fill) {
  auto id = start(op, fill);
  if (!id) return fail(id.error());
  auto rep = nextReply();
  if (!rep) return fail(rep.error());
  if (rep->id != *id) return fail(wireError("invalid SFTP response id"));
  if (auto ok = expect(rep->type, want, rep->body); !ok) return fail(ok.error());
  return std::move(rep->body);
}

namespace {

result<attributes> attrsOf(result<cursor> body) {
  if (!body) return fail(body.error());
  attributes a = body->attrs();
  if (body->failed()) return fail(*body->err());
  return a;
}

result<std::string> handleOf(result<cursor> body) {
  if (!body) return fail(body.error());
  std::string h = body->str();
  if (body->failed()) return fail(*body->err());
  return h;
}

status done(result<cursor> body) {
  if (!body) return fail(body.error());
  return {};
}

}  // namespace

result<attributes> wire::stat(std::string_view path) {
  return attrsOf(call(LSTAT, ATTRS, [&](fields& f) { f.str(path); }));
}

result<attributes> wire::statFollow(std::string_view path) {
  return attrsOf(call(STAT, ATTRS, [&](fields& f) { f.str(path); }));
}

result<attributes> wire::fstat(std::string_view handle) {
  return attrsOf(call(FSTAT, ATTRS, [&](fields& f) { f.blob(handle); }));
}

status wire::mkdir(std::string_view path) {
  return done(call(MKDIR, STATUS, [&](fields& f) { f.str(path).u32(0); }));
}

result<std::string> wire::open(std::string_view path, std::uint32_t flags,
                               std::optional<std::uint32_t> mode) {
  return handleOf(call(OPEN, HANDLE, [&](fields& f) {
    f.str(path).u32(flags);
    if (flags & openCreate) {
      f.u32(4).u32(mode.value_or(0644) & 0777);
    } else {
      f.u32(0);
    }
  }));
}

result<std::string> wire::opendir(std::string_view path) {
  return handleOf(call(OPENDIR, HANDLE, [&](fields& f) { f.str(path); }));
}

status wire::fsetstat(std::string_view handle, std::uint32_t mode) {
  return done(call(FSETSTAT, STATUS, [&](fields& f) { f.blob(handle).u32(4).u32(mode & 0777); }));
}

status wire::setstat(std::string_view path, std::uint32_t mode) {
  return done(call(SETSTAT, STATUS, [&](fields& f) { f.str(path).u32(4).u32(mode & 0777); }));
}

status wire::closeHandle(std::string_view handle) {
  return done(call(CLOSE, STATUS, [&](fields& f) { f.blob(handle); }));
}

status wire::remove(std::string_view path) {
  return done(call(REMOVE, STATUS, [&](fields& f) { f.str(path); }));
}

status wire::rmdir(std::string_view path) {
  return done(call(RMDIR, STATUS, [&](fields& f) { f.str(path); }));
}

status wire::rename(std::string_view from, std::string_view to) {
  return done(call(RENAME, STATUS, [&](fields& f) { f.str(from).str(to); }));
}

result<std::string> wire::read(std::string_view handle, std::uint64_t offset) {
  auto id = start(READ, [&](fields& f) { f.blob(handle).u64(offset).u32(lim_.readSize); });
  if (!id) return fail(id.error());
  auto rep = nextReply();
  if (!rep) return fail(rep.error());
  if (rep->id != *id) return fail(wireError("invalid SFTP response id"));
  return readData(rep->type, rep->body, lim_.readSize);
}

status wire::publish(std::string_view from, std::string_view to) {
  return done(call(EXTENDED, STATUS, [&](fields& f) { f.str("hardlink@openssh.com").str(from).str(to); }));
}

status wire::replace(std::string_view from, std::string_view to) {
  return done(
      call(EXTENDED, STATUS, [&](fields& f) { f.str("posix-rename@openssh.com").str(from).str(to); }));
}

result<std::string> wire::realpath(std::string_view path) {
  auto body = call(REALPATH, NAME, [&](fields& f) { f.str(path); });
  if (!body) return fail(body.error());
  std::uint32_t count = body->u32();
  std::string name = body->str();
  if (body->failed() || count != 1 || name.empty() || !validUTF8(name))
    return fail(wireError("invalid canonical path"));
  return name;
}

std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace tarvolin::sftp
