/*
 * Sends SFTP requests and reads their replies over two byte streams. Requests are framed into out_
 * and written together by flush, which also runs before a wait for a reply, so no wait depends on
 * a request still in the buffer. packetReader cuts the input into packets, and a VERSION reply
 * still due is taken before the first ordinary reply. call ties one request to its reply by id,
 * and operations such as stat and mkdir are built on it. A lane gets its ids and replies from the
 * mux and writes through it.
 */
#include "sftp/wire.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/names.h"
#include "core/text.h"
#include "sftp/lanes.h"

namespace tarvolin::sftp {

// The buffer has at least 8 bytes whatever size is asked for, so the four-byte length prefix that
// next reads first fits.
packetReader::packetReader(byteChannel& r, std::size_t bufferSize)
    : r_(r), buf_(std::max<std::size_t>(bufferSize, 8), '\0') {}

// The caller must hold four bytes from `at`. They are read as unsigned, so a byte above 127 is not
// sign-extended: 00 00 01 02 gives 258.
std::uint32_t packetReader::lengthAt(std::size_t at) const {
  const auto* b = reinterpret_cast<const unsigned char*>(buf_.data() + at);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

// A length of 10 needs 14 held bytes. A packet larger than the buffer is never ready here, since
// held() cannot grow that far; only next can read it.
bool packetReader::ready() const {
  if (!big_.empty() || held() < 4) return false;
  std::uint32_t length = lengthAt(start_);
  if (length == 0 || length > maxPacketLength) return true;
  return held() - 4 >= length;
}

bool packetReader::pull() {
  // While a large packet is half read, the next bytes of the stream belong to big_; taking them
  // into buf_ would put them out of order.
  if (!big_.empty()) return false;
  if (ready()) return true;
  if (start_ == end_) start_ = end_ = 0;
  // Unread bytes move to the front only when the tail has no room left, which saves a copy on the
  // other calls.
  if (end_ == buf_.size() && start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, held());
    end_ -= start_;
    start_ = 0;
  }
  if (end_ < buf_.size()) end_ += r_.readReady(buf_.data() + end_, buf_.size() - end_);
  return ready();
}

// `want` must not exceed the buffer size, or the loop would end up asking for 0 bytes. Bytes past
// `want` may be read too and stay for later packets.
status packetReader::fill(const context& ctx, std::size_t want) {
  if (start_ == end_) start_ = end_ = 0;
  // With a buffer of 100, start_ at 90 and 14 bytes wanted, only 10 fit behind start_, so the held
  // bytes move to the front first.
  if (buf_.size() - start_ < want) {
    std::memmove(buf_.data(), buf_.data() + start_, held());
    end_ -= start_;
    start_ = 0;
  }
  while (held() < want) {
    auto n = r_.readSome(ctx, buf_.data() + end_, buf_.size() - end_);
    if (!n) return fail(n.error());
    end_ += *n;
  }
  return {};
}

result<std::pair<std::uint8_t, cursor>> packetReader::next(const context& ctx) {
  // Nothing is taken before a packet is whole, so a wait that gave up (a stop,
  // then the drain of replies in flight) goes on where it left off.
  if (big_.empty()) {
    if (auto ok = fill(ctx, 4); !ok) return fail(ok.error());
    std::uint32_t length = lengthAt(start_);
    if (length == 0 || length > maxPacketLength) return fail(wireError("invalid SFTP packet length"));
    if (4 + std::size_t{length} <= buf_.size()) {
      if (auto ok = fill(ctx, 4 + std::size_t{length}); !ok) return fail(ok.error());
      std::string data(buf_.data() + start_ + 4, length);
      start_ += 4 + std::size_t{length};
      auto type = static_cast<std::uint8_t>(data[0]);
      return std::pair<std::uint8_t, cursor>{type, cursor(std::move(data), 1)};
    }
    // Larger than the buffer (a long NAME reply): the rest goes straight in.
    big_.resize(length);
    // The packet and its prefix exceed the buffer, so everything held after the prefix belongs to
    // this packet and is shorter than it; the copy cannot overrun big_.
    bigGot_ = held() - 4;
    std::memcpy(big_.data(), buf_.data() + start_ + 4, bigGot_);
    start_ = end_ = 0;
  }
  while (bigGot_ < big_.size()) {
    auto n = r_.readSome(ctx, big_.data() + bigGot_, big_.size() - bigGot_);
    if (!n) return fail(n.error());
    bigGot_ += *n;
  }
  // big_ must be truly empty afterwards, because that tells the next call to start at a new length
  // prefix; a plain move would not promise it.
  std::string data = std::exchange(big_, std::string());
  bigGot_ = 0;
  auto type = static_cast<std::uint8_t>(data[0]);
  return std::pair<std::uint8_t, cursor>{type, cursor(std::move(data), 1)};
}

// in_ takes its size from lim_, which works because lim_ is declared before in_ and so is
// initialised first.
wire::wire(byteChannel& r, byteChannel& w, context ctx, limits lim)
    : r_(r), w_(w), ctx_(std::move(ctx)), lim_(lim), in_(r, lim_.readBuffer) {}

// A lane reads through the mux, never through its own reader, so that one
// stays at its smallest.
wire::wire(wire& session, wireMux& mux)
    : hardlink(session.hardlink),
      atomicRename(session.atomicRename),
      copyData(session.copyData),
      lsetstat(session.lsetstat),
      r_(session.r_),
      w_(session.w_),
      ctx_(session.ctx_),
      lim_(session.lim_),
      in_(session.r_, 8),
      mux_(&mux),
      closes_(session.closes_) {}

bool wire::replyReady() const { return mux_ != nullptr ? mux_->ready(*this) : in_.ready(); }

// A lane's replies are routed to it by whichever lane waits for one, so
// only its inbox tells.
bool wire::replyArrived() { return mux_ != nullptr ? mux_->ready(*this) : in_.pull(); }

context wire::readContext() const {
  if (!ctx_.done()) return ctx_;
  // The session already stopped: replies in flight are still read for a short
  // while, and the session's end (which kills `ssh`) cuts that short too.
  return context().child(lim_.drainGrace);
}

namespace {

// Frames one packet at the end of `out`: `fill` writes what follows the type.
void frame(std::string& out, std::uint8_t kind, const std::function<void(fields&)>& fill) {
  // Packets already queued stay in front of the new one, so its length field sits at this offset
  // and not at 0.
  const std::size_t at = out.size();
  fields f(std::move(out));
  f.u32(0).byte(kind);
  fill(f);
  out = f.take();
  // The length covers the type and the body but not its own four bytes: INIT with its four-byte
  // version adds 9 bytes and carries the length 5. It is written over the placeholder once the
  // body is known.
  auto length = static_cast<std::uint32_t>(out.size() - at - 4);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(length >> (24 - 8 * i));
}

}  // namespace

status wire::send(std::uint8_t kind, std::string_view body) {
  frame(out_, kind, [&](fields& f) { f.raw(body); });
  return flush();
}

status wire::flush() {
  if (out_.empty()) return {};
  status ok;
  if (mux_ != nullptr) {
    ok = mux_->write(*this);
  } else {
    ok = w_.writeAll(ctx_, out_.data(), out_.size());
    // The buffer is emptied even when the write failed, so a later flush does not send part of the
    // same bytes twice.
    out_.clear();
  }
  // Closes count only once they are written, since waiters take a higher count to mean that the
  // server gets them before any later open. After a failed write they are dropped.
  if (ok && unsentCloses_ > 0) {
    std::lock_guard hold(closes_->mu);
    closes_->closes += std::exchange(unsentCloses_, 0);
    closes_->written.notify_all();
  }
  unsentCloses_ = 0;
  return ok;
}

std::uint64_t wire::closesSent() const {
  std::lock_guard hold(closes_->mu);
  return closes_->closes;
}

// A close written between reading `seen` and this call ends the wait at once, as the counts
// already differ. The reason for waking is not returned, so the caller has to look at the count or
// the stop itself.
void wire::awaitClose(std::uint64_t seen, std::chrono::milliseconds limit,
                      const std::optional<context>& stop) const {
  const std::stop_token token = stop ? stop->token() : ctx_.token();
  std::unique_lock hold(closes_->mu);
  closes_->written.wait_for(hold, token, limit, [&] { return closes_->closes != seen || ctx_.stopped(); });
}

result<std::pair<std::uint8_t, cursor>> wire::receiveWithin(const context& c) {
  if (auto ok = flush(); !ok) return fail(ok.error());
  auto packet = in_.next(c);
  // Once the session stopped, a wait that ends without a reply (the drain's
  // grace ran out, or `ssh` was killed) ends because of the stop: that is
  // what the caller hears, not the drain's own time-out.
  if (!packet && packet.error().kind != errorKind::protocol) {
    // A protocol error is kept even after a stop, because it tells of a malformed packet and not
    // of an interrupted wait.
    if (auto stop = ctx_.done()) return fail(*stop);
  }
  return packet;
}

result<std::pair<std::uint8_t, cursor>> wire::receive() { return receiveWithin(readContext()); }

status wire::initialize() {
  if (auto ok = initializeAhead(); !ok) return ok;
  return awaitVersion();
}

status wire::initializeAhead() {
  fields f;
  f.u32(3);
  if (auto ok = send(INIT, f.bytes()); !ok) return ok;
  // Set only after INIT was written, so a failed write leaves no reply to wait for.
  versionDue_ = true;
  return {};
}

status wire::awaitVersion() {
  if (versionDue_) return takeVersion(receive());
  if (versionFailure_) return fail(*versionFailure_);
  return {};
}

status wire::takeVersion(result<std::pair<std::uint8_t, cursor>> packet) {
  // Cleared before the packet is judged, so VERSION is taken once; a failure is stored and given
  // again to later callers.
  versionDue_ = false;
  if (!packet) {
    versionFailure_ = packet.error();
    return fail(packet.error());
  }
  auto info = parseVersion(packet->first, std::move(packet->second));
  // A cut-short extension list makes the whole VERSION reply malformed: the
  // session fails rather than trusting the extensions read before the cut.
  if (!info) {
    versionFailure_ = info.error();
    return fail(info.error());
  }
  hardlink = info->hardlink;
  atomicRename = info->atomicRename;
  copyData = info->copyData;
  lsetstat = info->lsetstat;
  return {};
}

result<std::uint32_t> wire::queue(std::uint8_t op, const std::function<void(fields&)>& fill) {
  std::uint32_t id = 0;
  if (mux_ != nullptr) {
    id = mux_->take(*this);
  } else {
    // The first request of a session gets id 1. A lane takes its id from the mux instead, so that
    // ids do not collide between lanes.
    id = ++next;
    ++requested_;
  }
  // Counted before the size check below, because that flush may already write this CLOSE.
  if (op == CLOSE) ++unsentCloses_;
  frame(out_, op, [&](fields& f) {
    f.u32(id);
    if (fill) fill(f);
  });
  if (out_.size() >= lim_.writeBatch) {
    if (auto ok = flush(); !ok) return fail(ok.error());
  }
  return id;
}

result<std::uint32_t> wire::start(std::uint8_t op, const std::function<void(fields&)>& fill) {
  auto id = queue(op, fill);
  if (!id) return id;
  if (auto ok = flush(); !ok) return fail(ok.error());
  return id;
}

result<reply> wire::replyWithin(const context& c) {
  if (mux_ != nullptr) {
    if (auto ok = flush(); !ok) return fail(ok.error());
    return mux_->replyFor(*this, c);
  }
  // The VERSION reply comes before every other; a session without one
  // answers nothing.
  if (versionDue_) {
    if (auto ok = takeVersion(receiveWithin(c)); !ok) return fail(ok.error());
  } else if (versionFailure_) {
    return fail(*versionFailure_);
  }
  auto packet = receiveWithin(c);
  if (!packet) return fail(packet.error());
  // Counted before the id is checked, so even a malformed reply settles its request.
  ++answered_;
  reply rep;
  rep.type = packet->first;
  rep.body = std::move(packet->second);
  if (rep.body.remaining() < 4) return fail(wireError("invalid SFTP response id"));
  rep.id = rep.body.u32();
  return rep;
}

result<reply> wire::nextReply() { return replyWithin(readContext()); }

// The next reply must be the one to this request. On a wire with earlier requests still
// unanswered, their reply would arrive first and fail the id test, so those must be read before.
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

// The cursor remembers a failed read, so one test after parsing covers a body cut short at any
// field.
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

// The attribute flags of 0 name no attribute, which leaves the mode of the new folder to the
// server.
status wire::mkdir(std::string_view path) {
  return done(call(MKDIR, STATUS, [&](fields& f) { f.str(path).u32(0); }));
}

result<std::string> wire::open(std::string_view path, std::uint32_t flags,
                               std::optional<std::uint32_t> mode) {
  return handleOf(call(OPEN, HANDLE, [&](fields& f) {
    f.str(path).u32(flags);
    // Flag 4 announces a permissions field and 0 an attribute block with nothing in it; the flags
    // and the fields after them have to agree.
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

// The mask drops the setuid, setgid and sticky bits: 04755 is sent as 0755, while setmode sends it
// unchanged.
status wire::fsetstat(std::string_view handle, std::uint32_t mode) {
  return done(call(FSETSTAT, STATUS, [&](fields& f) { f.blob(handle).u32(4).u32(mode & 0777); }));
}

status wire::setstat(std::string_view path, std::uint32_t mode) {
  return done(call(SETSTAT, STATUS, [&](fields& f) { f.str(path).u32(4).u32(mode & 0777); }));
}

status wire::setmode(std::string_view path, std::uint32_t mode) {
  return done(call(SETSTAT, STATUS, [&](fields& f) { f.str(path).u32(attrPermissions).u32(mode & 07777); }));
}

// The caller must take the reply through nextReply and match it by the returned id before it uses
// call again on this wire.
result<std::uint32_t> wire::queueLsetmode(std::string_view path, std::uint32_t mode) {
  return queue(EXTENDED, [&](fields& f) {
    f.str("lsetstat@openssh.com").str(path).u32(attrPermissions).u32(mode & 07777);
  });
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

// Does not go through call, which would turn the end-of-file STATUS into an error; readData gives
// an empty string for it.
result<std::string> wire::read(std::string_view handle, std::uint64_t offset) {
  auto id = start(READ, [&](fields& f) { f.blob(handle).u64(offset).u32(lim_.readSize); });
  if (!id) return fail(id.error());
  auto rep = nextReply();
  if (!rep) return fail(rep.error());
  if (rep->id != *id) return fail(wireError("invalid SFTP response id"));
  return readData(rep->type, rep->body, lim_.readSize);
}

// Neither this nor replace looks at the flag the server's VERSION reply set, so the caller checks
// `hardlink` or `atomicRename` first. A hard link fails when `to` exists and leaves `from` in
// place.
status wire::publish(std::string_view from, std::string_view to) {
  return done(call(EXTENDED, STATUS, [&](fields& f) { f.str("hardlink@openssh.com").str(from).str(to); }));
}

// An existing file at `to` is replaced in one step, so a reader finds either the old file or the
// new one.
status wire::replace(std::string_view from, std::string_view to) {
  return done(
      call(EXTENDED, STATUS, [&](fields& f) { f.str("posix-rename@openssh.com").str(from).str(to); }));
}

status wire::copyRange(std::string_view from, std::uint64_t readOffset, std::uint64_t length,
                       std::string_view to, std::uint64_t writeOffset) {
  if (copyData.empty()) return fail(protocolError(statusUnsupported));
  return done(call(EXTENDED, STATUS, [&](fields& f) {
    f.str(copyData).blob(from).u64(readOffset).u64(length).blob(to).u64(writeOffset);
  }));
}

status wire::fsetstatTimes(std::string_view handle, std::uint32_t mode, std::uint32_t accessed,
                           std::uint32_t modified) {
  return done(call(FSETSTAT, STATUS, [&](fields& f) {
    f.blob(handle);
    // Both times travel under one flag, so `accessed` is left out too when `modified` is 0, and
    // the file's times stay as they are.
    if (modified > 0) {
      f.u32(attrPermissions | attrTimes).u32(mode & 0777).u32(accessed).u32(modified);
    } else {
      f.u32(attrPermissions).u32(mode & 0777);
    }
  }));
}

result<std::string> wire::realpath(std::string_view path) {
  auto body = call(REALPATH, NAME, [&](fields& f) { f.str(path); });
  if (!body) return fail(body.error());
  // The count and the name are read before either is judged; a short body only marks the cursor as
  // failed, and the test below catches that.
  std::uint32_t count = body->u32();
  std::string name = body->str();
  if (body->failed() || count != 1 || name.empty() || !validUTF8(name))
    return fail(wireError("invalid canonical path"));
  return name;
}

// Fractions are cut toward zero, so 1999 milliseconds give 1.
std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace tarvolin::sftp
