#pragma once
// One SFTP version 3 session over two byte streams (the output and input of
// `ssh`, or of any SFTP server in tests): framing, request numbering, single
// requests, folder reading, listings and link resolution.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/listing.h"
#include "net/context.h"
#include "sftp/codec.h"
#include "sftp/limits.h"

namespace tarvolin::sftp {

// The two directions a session runs over. Implementations do the I/O.
class byteChannel {
 public:
  virtual ~byteChannel() = default;
  // Reads at least one and at most `n` bytes (`n` > 0), waiting for the first.
  // Fails with the stream's error; the end of input is an endOfInput error.
  // Gives up when `ctx` stops or expires.
  virtual result<std::size_t> readSome(const context& ctx, char* buf, std::size_t n) = 0;
  // Writes all `n` bytes, or fails; gives up when `ctx` stops or expires.
  virtual status writeAll(const context& ctx, const char* buf, std::size_t n) = 0;
  // Takes bytes that have already arrived, without waiting: 0 when none are
  // ready or the channel cannot tell (the default).
  virtual std::size_t readReady(char* buf, std::size_t n) noexcept {
    (void)buf;
    (void)n;
    return 0;
  }
};

// Cuts packets out of a channel. Each read asks for as much as the buffer
// holds, so one read of a busy stream carries many replies and a reply's
// length prefix costs no read of its own. Not thread-safe.
class packetReader {
 public:
  // `r` must outlive the reader. `bufferSize` bounds the bytes read ahead; a
  // packet larger than the buffer is read straight into its own storage.
  packetReader(byteChannel& r, std::size_t bufferSize);

  // The next packet: its type and a cursor on its body. A length of 0 or above
  // maxPacketLength: "invalid SFTP packet length". The end of input inside a
  // packet is the channel's endOfInput error. Waits within `ctx`.
  result<std::pair<std::uint8_t, cursor>> next(const context& ctx);
  // True when a whole packet (or a length next() refuses) is buffered, so that
  // next() answers without waiting.
  bool ready() const;
  // Takes what the channel already holds without waiting, then says `ready`.
  bool pull();

 private:
  std::size_t held() const { return end_ - start_; }
  std::uint32_t lengthAt(std::size_t at) const;
  status fill(const context& ctx, std::size_t want);

  byteChannel& r_;
  std::string buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string big_;  // a packet larger than the buffer, being read
  std::size_t bigGot_ = 0;
};

// One reply: its id, its type and the body after the id.
struct reply {
  std::uint32_t id = 0;
  std::uint8_t type = 0;
  cursor body;
};

class wireMux;

class wire {
 public:
  // Reads from `r`, writes to `w`; `ctx` is the session's cancellation and
  // deadline. Both channels must outlive the wire.
  wire(byteChannel& r, byteChannel& w, context ctx, limits lim = {});

  // Frame and send one packet, with anything queued before it, in one write.
  status send(std::uint8_t kind, std::string_view body);
  // One packet: its type and a cursor on its body. A length of 0 or above 4 MiB:
  // "invalid SFTP packet length".
  result<std::pair<std::uint8_t, cursor>> receive();
  // The version exchange; sets the extension flags. Call once, first.
  status initialize();
  // The version exchange without waiting for its answer: INIT goes out and
  // the VERSION reply is read ahead of the first reply the session waits for
  // (on this wire or any of its lanes), so the first requests travel right
  // behind INIT. Until a reply came back the extension flags are unknown:
  // `awaitVersion` reads them. Call once, first, instead of `initialize`.
  status initializeAhead();
  // Reads the VERSION reply still due, if any; the version's failure, on this
  // and every later call. Session's thread, while no lanes run.
  status awaitVersion();
  // True while the VERSION reply is still to be read.
  bool versionDue() const { return versionDue_; }
  // Takes the next id, sends `op` with the id and what `fill` writes; gives the id.
  result<std::uint32_t> start(std::uint8_t op, const std::function<void(fields&)>& fill);
  // As `start`, but the request waits in the output buffer until `flush`, the
  // next wait for a reply, or the buffer passing limits::writeBatch, so that a
  // window of requests goes out in one write. A failure here or later is the
  // stream's.
  result<std::uint32_t> queue(std::uint8_t op, const std::function<void(fields&)>& fill);
  // Writes every queued request.
  status flush();
  // True when the next reply is already read, so that nextReply will not wait.
  bool replyReady() const;
  // True when every request sent on this session has had its reply read
  // through it (replies taken by `receive` are not counted, so they leave it
  // false). Session's thread, between uses.
  bool settled() const { return requested_ == answered_; }
  // As `replyReady`, after taking without waiting what the stream already
  // holds: a loop that was held back (by a speed limit) sees the replies that
  // came meanwhile. Costs a read of the stream, so not for every request.
  bool replyArrived();
  // The next reply on the stream.
  result<reply> nextReply();
  // One request and its reply: the reply must carry the request's id and be of
  // type `want` (a non-zero STATUS gives protocolError). Gives the body after the id.
  result<cursor> call(std::uint8_t op, std::uint8_t want, const std::function<void(fields&)>& fill);
  // Gives the session a new cancellation and deadline: that of its next user,
  // when a kept session is lent again. Between uses only.
  void rebind(context ctx) { ctx_ = std::move(ctx); }
  // The session's cancellation or deadline error once it fired, else none.
  std::optional<error> stopped() const { return ctx_.done(); }

  // Single requests. Every failure is an error: the transport's, a wrong id, an
  // unexpected reply, or protocolError with the server's code.
  result<attributes> stat(std::string_view path);        // LSTAT: a link is not followed
  result<attributes> statFollow(std::string_view path);  // STAT: a link is followed
  result<attributes> fstat(std::string_view handle);
  status mkdir(std::string_view path);
  // Mode is sent only with openCreate: 0644 unless given, masked to 0777.
  result<std::string> open(std::string_view path, std::uint32_t flags,
                           std::optional<std::uint32_t> mode = {});
  result<std::string> opendir(std::string_view path);
  status fsetstat(std::string_view handle, std::uint32_t mode);
  status setstat(std::string_view path, std::uint32_t mode);
  // SETSTAT of the permission bits with setuid, setgid and sticky kept
  // (mode AND 07777); a link at `path` is followed by the server.
  status setmode(std::string_view path, std::uint32_t mode);
  // The same through lsetstat@openssh.com, which never follows a link, as a
  // queued request (see `queue`) so that several may be in flight; its reply
  // is a STATUS. Only when the server announced it (`lsetstat`).
  result<std::uint32_t> queueLsetmode(std::string_view path, std::uint32_t mode);
  status closeHandle(std::string_view handle);
  status remove(std::string_view path);
  status rmdir(std::string_view path);
  status rename(std::string_view from, std::string_view to);
  // 1 to readSize bytes at `offset`, or empty at end of file.
  result<std::string> read(std::string_view handle, std::uint64_t offset);
  status publish(std::string_view from, std::string_view to);  // hardlink@openssh.com
  status replace(std::string_view from, std::string_view to);  // posix-rename@openssh.com
  // The server copies `length` bytes (0: up to the end of the file) from the
  // open file `from` at `readOffset` into the open file `to` at
  // `writeOffset`, through the copy-data extension under the name it was
  // announced with. Without it: protocolError 8 (operation unsupported),
  // nothing sent.
  status copyRange(std::string_view from, std::uint64_t readOffset, std::uint64_t length, std::string_view to,
                   std::uint64_t writeOffset);
  // FSETSTAT of the permission bits (masked to 0777) and, when `modified` is
  // above 0, of the access and modification times too (Unix seconds).
  status fsetstatTimes(std::string_view handle, std::uint32_t mode, std::uint32_t accessed,
                       std::uint32_t modified);
  // The server's canonical form of `path` (one name, non-empty, valid UTF-8).
  result<std::string> realpath(std::string_view path);

  // Reads an open folder handle to its end with a small window of READDIR
  // requests, handing each NAME body to `batch`; replies in flight are still
  // read after a failure, so the stream stays usable.
  status readDir(std::string_view handle, const std::function<status(cursor&)>& batch);
  // The sorted listing of a server folder. `strict` refuses names that cannot be
  // represented instead of leaving them out. With `look`, the folder's LSTAT
  // goes out in the listing's first round trip and lands there; when it failed
  // or shows no folder, nothing is read and the listing fails.
  result<listing> list(std::string_view folder, bool strict = false, result<attributes>* look = nullptr);
  // `count` requests, each of one path, with up to linkWindow in flight; `handle`
  // sees every reply in arrival order with its protocolError, if any.
  using pipelinedRequest = std::function<std::tuple<std::uint8_t, std::uint8_t, std::string>(std::size_t)>;
  using pipelinedHandle = std::function<void(std::size_t, cursor&, const std::optional<error>&)>;
  status pipelined(std::size_t count, const pipelinedRequest& request, const pipelinedHandle& handle);
  // Resolves the symbolic links of a finished listing in place and sorts it again.
  status followLinks(listing& l);

  // Runs `use` on `n` lanes of this session at once, each on a thread of its
  // own, and returns when every one has returned. A lane is a wire of its own
  // over this session's stream: every request works on it unchanged, ids come
  // from one counter and each reply goes to the lane that asked. Below 2, `use`
  // runs on this wire on the calling thread. The first failure to read the
  // stream reaches every lane; the session's stop reaches them all at once.
  // Afterwards this wire's ids go on after the lanes' last. While the
  // session's VERSION reply is still due, a lane's extension flags hold only
  // once a reply came back to it. Session's thread.
  void lanes(std::size_t n, const std::function<void(wire&)>& use);

  bool hardlink = false;
  bool atomicRename = false;
  std::string copyData;
  bool lsetstat = false;
  std::uint32_t next = 0;  // the last request id used

  const limits& lim() const { return lim_; }
  const context& ctx() const { return ctx_; }
  // CLOSE requests written on the session so far, its lanes' included: a
  // server that refused an open for want of room may have room once this
  // has grown, and an open written after it reaches the server after them.
  std::uint64_t closesSent() const;
  // Waits until closesSent() is past `seen`, for at most `limit`, or until
  // `stop` or the session stops. Any lane's thread.
  void awaitClose(std::uint64_t seen, std::chrono::milliseconds limit,
                  const std::optional<context>& stop) const;

 private:
  friend class wireMux;
  wire(wire& session, wireMux& mux);  // a lane of `session`
  result<reply> replyWithin(const context& c);
  // Takes the VERSION reply (or the failure to read one) and sets the flags.
  status takeVersion(result<std::pair<std::uint8_t, cursor>> packet);
  bool versionDue_ = false;
  std::optional<error> versionFailure_;
  std::uint64_t requested_ = 0;  // requests framed on the session, lanes' too
  std::uint64_t answered_ = 0;   // replies read for them
  result<std::pair<std::uint8_t, cursor>> receiveWithin(const context& c);
  // The context for reading replies still in flight after a stop.
  context readContext() const;

  byteChannel& r_;
  byteChannel& w_;
  context ctx_;
  limits lim_;
  packetReader in_;
  std::string out_;         // queued requests, framed
  wireMux* mux_ = nullptr;  // set on a lane
  // The session's CLOSE requests written, shared with its lanes.
  struct closeCount {
    std::mutex mu;
    std::condition_variable_any written;
    std::uint64_t closes = 0;  // under mu
  };
  std::shared_ptr<closeCount> closes_ = std::make_shared<closeCount>();
  std::uint64_t unsentCloses_ = 0;  // CLOSE requests queued in out_
  std::deque<reply> inbox_;         // a lane's routed replies, under the mux's lock
};

// The target of a link from its REALPATH reply: one clean absolute UTF-8 name
// other than the link's own path, else nothing.
std::optional<std::string> canonicalTarget(cursor* body, const std::optional<error>& err,
                                           std::string_view linkPath);

// Unix seconds of a time point; 0 for the zero (epoch) time.
std::int64_t unixSeconds(std::chrono::system_clock::time_point t);

}  // namespace tarvolin::sftp
