#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/local_publish.h"
#include "core/paths.h"
#include "sftp/pipeline.h"
#include "sftp/problems.h"
#include "transfer/lane_run.h"
#include "transfer/range_share.h"
#include "transfer/sftp_files.h"

namespace tarvolin {

using sftp::attributes;

status pacedGate(sftp::wire& w, const context& ctx, const bandwidthScope* bandwidth, flowDirection d,
                 std::uint32_t n) {
  if (bandwidth != nullptr && bandwidth->limiter != nullptr && bandwidth->limiter->rate(d) > 0)
    (void)w.flush();
  return throttle(ctx, bandwidth, d, n);
}

bool resumableSFTPError(const error& e) {
  if (e.cancelledOrTimedOut()) return true;
  if (sftp::isLocalError(e) || sftp::statusOf(e) || sftp::isSizeChanged(e)) return false;
  return true;
}

result<bool> verifySFTPTail(sftp::wire& w, const std::string& handle, partialDownload& part) {
  auto t = part.tail();
  if (!t) return false;
  const std::uint64_t end = part.start();
  std::string server;
  std::uint64_t at = t->first;
  while (at < end) {
    auto piece = w.read(handle, at);
    if (!piece) {
      if (sftp::statusOf(piece.error())) return false;
      return fail(piece.error());
    }
    if (piece->empty()) return false;
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), end - at));
    server.append(piece->data(), keep);
    at += keep;
  }
  return server == t->second;
}

namespace {

// The attributes of a batched STAT, LSTAT or FSTAT answer, or its error.
result<attributes> attributesOf(sftp::batchReply& r) {
  if (r.err) return fail(*r.err);
  attributes a = r.body->attrs();
  if (r.body->failed()) return fail(*r.body->err());
  return a;
}

// The server file is still the one first looked at: a regular file of the
// same size and modification time. Checked when it is opened and once all its
// bytes arrived, so a file replaced or rewritten meanwhile is never published.
bool sameServerFile(const attributes& ref, const attributes& a) {
  return a.kind() == itemKind::file && a.size == ref.size && a.sizeKnown == ref.sizeKnown &&
         a.modified == ref.modified;
}

// Before the server is asked: a name this computer can hold, and a
// destination that may be written (free, or confirmed for replacing).
std::optional<problem> checkLocalSide(const std::string& source, const std::string& folder,
                                      const transferOptions& o, std::string& dest) {
  std::string name = baseName(source);
  if (auto bad = checkLocalName(name, "Prepare download")) return bad;
  dest = joinPath(folder, name);
  if (!o.planned) return checkLocalDestination(dest, o.replaces());
  return std::nullopt;
}

// The first look at the server file: only a regular file is downloaded, so
// that nothing is opened that could block the server (a pipe) or is a folder.
std::optional<problem> judgeFirstLook(const result<attributes>& first) {
  if (!first) return explain("Open server file", first.error());
  if (first->kind() != itemKind::file)
    return problems::fileRequired("Open server file", situations::fileRequired::download,
                                  "Choose a file to download",
                                  "Open a folder and select an individual file.");
  return std::nullopt;
}

// The problem of reads that ended with `e`. The part is kept only when a later
// attempt can get past the failure (a stop, a lost connection, a broken
// session); a server's refusal, this computer's own failure or a changed file
// would end a resume the same way, so their part goes.
problem readFailure(const error& e, const std::optional<error>& writeFailure, partialDownload& part) {
  if (sftp::isSizeChanged(e)) return problems::serverFileChanged();
  if (resumableSFTPError(e)) {
    problem p = explain("Read server file", e);
    if (part.keep()) markResumable(p);
    return p;
  }
  if (writeFailure) return explain("Write local file", *writeFailure);
  return explain("Read server file", e);
}

// The closing checks, sent as one batch (FSTAT, CLOSE, LSTAT of the path) and
// judged in that order: the open file unchanged, closed cleanly, and the path
// still naming a file that looks the same.
std::optional<problem> judgeClosing(const attributes& ref, std::span<sftp::batchReply> closing) {
  auto again = attributesOf(closing[0]);
  if (!again) return explain("Read server file", again.error());
  if (!sameServerFile(ref, *again)) return problems::serverFileChanged();
  if (closing[1].err) return explain("Close server file", *closing[1].err);
  auto last = attributesOf(closing[2]);
  if (!last) {
    if (sftp::isNoSuchFile(last.error())) return problems::serverFileChanged();
    return explain("Read server file", last.error());
  }
  if (!sameServerFile(ref, *last)) return problems::serverFileChanged();
  return std::nullopt;
}

std::vector<sftp::sftpRequest> closingRequests(const std::string& handle, const std::string& source) {
  using sftp::fields;
  return {{sftp::FSTAT, sftp::ATTRS, [&handle](fields& f) { f.blob(handle); }},
          {sftp::CLOSE, sftp::STATUS, [&handle](fields& f) { f.blob(handle); }},
          {sftp::LSTAT, sftp::ATTRS, [&source](fields& f) { f.str(source); }}};
}

// An open server file that is closed on every way out.
struct handleCloser {
  sftp::wire& w;
  std::string& handle;
  bool& open;
  ~handleCloser() {
    if (open) (void)w.closeHandle(handle);
  }
};

// One session's share of a ranged read: pieces over `w` until none is left.
// A session halted by another's failure, or by the end, adds no failure.
void readPieces(rangeShare& share, sftp::wire& w, const std::string& handle, const context& ctx,
                const bandwidthScope* bandwidth, const sftp::blockStore& store) {
  bool halted = false;
  auto haltedError = [&] {
    halted = true;
    return fail(makeError(errorKind::other, "the ranged read stopped"));
  };
  auto gate = [&](std::uint32_t n) -> status {
    if (share.stopped()) return haltedError();
    return pacedGate(w, ctx, bandwidth, flowDirection::download, n);
  };
  auto put = [&](std::uint64_t offset, std::string_view bytes) -> status {
    if (share.failure()) return haltedError();
    return store(offset, bytes);
  };
  while (auto p = share.take()) {
    auto ok = sftp::readFileRange(w, handle, p->first, p->second, share.size(), gate, put);
    share.ended();
    if (!ok) {
      if (!halted) share.fail(ok.error());
      return;
    }
  }
}

// Reads the bytes from the part's start to the end of the server file, open
// as `handle` on `w`, over `w` and the extra sessions `o.ranges` gives. Each
// extra session opens the file itself and checks that it is the one first
// looked at; one that cannot open it just does not help. Every session is
// done before this returns, so the part is whole or its failure is known.
status readRanges(sftp::wire& w, const std::string& handle, const std::string& source, const attributes& ref,
                  partialDownload& part, transferProgress* progress, const bandwidthScope* bandwidth,
                  const transferOptions& o, const context& gateCtx, std::optional<error>& writeFailure) {
  std::mutex failing;  // writeFailure
  auto store = [&](std::uint64_t offset, std::string_view bytes) -> status {
    if (o.ctx) {
      if (auto e = o.ctx->done()) return fail(*e);
    }
    // The part takes writes of several sessions at once, so none waits
    // while another's write flushes the part for its record.
    if (auto ok = part.writeAt(bytes, offset); !ok) {
      std::lock_guard l(failing);
      if (!writeFailure) writeFailure = ok.error();
      return ok;
    }
    if (progress != nullptr) progress->add(bytes.size());
    return {};
  };
  const context crew = gateCtx.child();
  rangeShare share(part.start(), ref.size, o.ranged.piece, o.ranged.sessions, crew);
  const rangeWork beside = [&](sftp::wire& side) -> std::optional<problem> {
    if (!share.enter()) return std::nullopt;
    rangeVisit visit{share};
    auto opened = side.open(source, sftp::openRead);
    if (!opened) return explain("Open server file", opened.error());
    std::string sideHandle = *opened;
    bool open = true;
    handleCloser closer{side, sideHandle, open};
    auto st = side.fstat(sideHandle);
    if (!st) return explain("Read server file", st.error());
    if (!sameServerFile(ref, *st)) {
      share.fail(sftp::errSizeChanged());
      return problems::serverFileChanged();
    }
    readPieces(share, side, sideHandle, side.ctx(), bandwidth, store);
    // A session whose read broke off may hold replies nobody reads: not lent again.
    if (auto e = share.failure()) return explain("Read server file", *e);
    return std::nullopt;
  };
  // Declared after everything they use, so they are joined before it goes.
  std::vector<std::jthread> sessions = o.ranges(crew, o.ranged.sessions - 1, beside);
  if (sessions.empty()) {
    // No slot was free: one stream, without a drained window at every piece.
    auto gate = [&](std::uint32_t n) { return pacedGate(w, gateCtx, bandwidth, flowDirection::download, n); };
    return sftp::readFileFrom(w, handle, part.start(), ref.size, gate, store);
  }
  readPieces(share, w, handle, gateCtx, bandwidth, store);
  if (share.settle(gateCtx, sessions.size())) crew.cancel();
  sessions.clear();
  if (auto e = share.failure()) return fail(*e);
  if (auto e = gateCtx.done()) return fail(sftp::localError(*e));
  return {};
}

// The local end of a download whose server checks all passed: the part
// closed, the caller's last word, then the publish under the final name.
std::optional<problem> publishPart(partialDownload& part, transferOptions& o, const std::string& dest) {
  if (auto ok = part.closeFile(); !ok) return explain("Close local file", ok.error());
  if (o.beforePublish) {
    if (auto refused = o.beforePublish(part.part())) return refused;
  }
  o.publishSent = true;
  if (auto ok = part.publish(dest, o.replaces(), o.publishMode); !ok)
    return explain("Complete download", ok.error());
  return std::nullopt;
}

// Lets the part go; one whose name could not be removed is named in the
// options, so the caller can tell the person what stays behind.
void dropPart(std::unique_ptr<partialDownload>& part, transferOptions& o) {
  if (part && !part->discard()) o.localLeftover = part->part();
  part.reset();
}

}  // namespace

fileOutcome downloadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                         transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& o) {
  fileOutcome out;
  auto failWith = [&](problem p) {
    out.issue = std::move(p);
    return out;
  };
  std::string dest;
  if (auto refused = checkLocalSide(source, folder, o, dest)) return failWith(std::move(*refused));
  auto first = w.stat(source);
  if (auto refused = judgeFirstLook(first)) return failWith(std::move(*refused));
  if (o.judgeSource) {
    if (auto refused = o.judgeSource(*first)) return failWith(std::move(*refused));
  }
  const attributes ref = *first;
  if (progress != nullptr) progress->setTotal(ref.size);

  auto prepared =
      prepareDownload(folder, dest, o.resume, source, ref.size, ref.sizeKnown, ref.modified, o.partial);
  if (!prepared) return failWith(explain("Open local destination", prepared.error()));
  partialDownload& part = **prepared;  // discarded on every way out unless kept
  struct dropOnExit {
    std::unique_ptr<partialDownload>& part;
    transferOptions& o;
    ~dropOnExit() { dropPart(part, o); }
  } dropper{*prepared, o};

  auto opened = w.open(source, sftp::openRead);
  if (!opened) return failWith(explain("Open server file", opened.error()));
  std::string handle = *opened;
  bool handleOpen = true;
  struct closeOnExit {
    sftp::wire& w;
    std::string& h;
    bool& open;
    ~closeOnExit() {
      if (open) (void)w.closeHandle(h);
    }
  } closer{w, handle, handleOpen};

  auto st = w.fstat(handle);
  if (!st) return failWith(explain("Read server file", st.error()));
  if (!sameServerFile(ref, *st)) return failWith(problems::serverFileChanged());
  if (!o.resume.empty() && progress != nullptr) progress->resumeFrom(part.start());
  if (part.start() > 0) {
    auto match = verifySFTPTail(w, handle, part);
    if (!match) return failWith(readFailure(match.error(), std::nullopt, part));
    if (!*match) {
      if (auto ok = part.restart(); !ok) return failWith(explain("Write local file", ok.error()));
      if (progress != nullptr) progress->resumeFrom(0);
    }
  }

  context gateCtx = o.ctx ? *o.ctx : w.ctx();
  auto gate = [&](std::uint32_t n) { return pacedGate(w, gateCtx, bandwidth, flowDirection::download, n); };
  std::optional<error> writeFailure;
  auto store = [&](std::uint64_t offset, std::string_view bytes) -> status {
    if (o.ctx) {
      if (auto e = o.ctx->done()) return fail(*e);
    }
    if (auto ok = part.writeAt(bytes, offset); !ok) {
      writeFailure = ok.error();
      return ok;
    }
    if (progress != nullptr) progress->add(bytes.size());
    return {};
  };
  const bool ranged = o.ranges && o.ranged.sessions > 1 && ref.size > part.start() &&
                      ref.size - part.start() >= o.ranged.threshold;
  if (auto ok = ranged
                    ? readRanges(w, handle, source, ref, part, progress, bandwidth, o, gateCtx, writeFailure)
                    : sftp::readFileFrom(w, handle, part.start(), ref.size, gate, store);
      !ok)
    return failWith(readFailure(ok.error(), writeFailure, part));
  // The closing checks go out as one batch: the server answers them in order
  // and each is still judged in that order, so a small file costs one round
  // trip here instead of three.
  std::optional<error> overall;
  auto closing = sftp::exchange(w, closingRequests(handle, source), overall);
  handleOpen = false;
  if (auto refused = judgeClosing(ref, closing)) return failWith(std::move(*refused));
  if (auto refused = publishPart(part, o, dest)) return failWith(std::move(*refused));
  out.path = dest;
  return out;
}

namespace {

// One download of a lane's run on its way. A small file's steps each send
// their requests in a round shared with the other files in flight: the look
// (STAT), the open, then the reads with the check of the open file before
// them and the closing checks behind them. Its bytes go straight into its
// part file. Once its checks passed it waits to be the lane's first file and
// is published there, so files end in the order taken. A file that is large, of unknown size,
// under a speed limit or resumed downloads on its own once it is the first.
// One READ: where it starts and how much it asks for.
struct pendingRead {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

struct runDownload {
  enum class step { look, open, read, more, close, release, publish, alone, finished };

  queuedDownload job;
  std::string dest;
  attributes ref;
  std::unique_ptr<partialDownload> part;
  std::string handle;
  step next = step::look;
  step sent = step::finished;
  std::size_t first = 0;
  std::vector<pendingRead> reads;  // the READs of this round, in order
  std::vector<pendingRead> again;  // the rest of short answers
  bool withCheck = false;          // this round's reads follow an FSTAT
  bool recheck = false;            // opened again: the next reads follow an FSTAT
  bool closingSent = false;        // this round's reads are followed by the closing checks
  bool closeApart = false;         // the closing checks wait for every byte (after short answers)
  bool endSeen = false;
  std::optional<error> writeFailure;
  bool abandoned = false;
  openRefusals refusals;  // opens the server refused for want of room
  fileOutcome out;
};

class downloadRunner : public laneRun<downloadRunner, runDownload, queuedDownload> {
 public:
  downloadRunner(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
                 const bandwidthScope* bandwidth, const std::function<std::optional<queuedDownload>()>& next)
      : laneRun(w, lim, progress, bandwidth, next) {
    // The next window's files are looked at while this one's are read, so
    // their opens can go right behind this window's closes.
    takenPerWindow_ = 2;
  }

 private:
  friend class laneRun<downloadRunner, runDownload, queuedDownload>;
  using step = runDownload::step;

  bool limited() const {
    return bandwidth_ != nullptr && bandwidth_->limiter != nullptr &&
           bandwidth_->limiter->rate(flowDirection::download) > 0;
  }

  void admit() {
    while (roomForMore()) {
      auto job = next_();
      if (!job) {
        exhausted_ = true;
        return;
      }
      auto f = std::make_unique<runDownload>();
      f->job = std::move(*job);
      transferOptions& o = f->job.options;
      if (auto refused = checkLocalSide(f->job.source, f->job.folder, o, f->dest)) {
        finish(*f, std::move(*refused));
        files_.push_back(std::move(f));
        failedLocally_ = true;  // its delivery ends the run: nothing is taken after it
        return;
      }
      // Under a speed limit each block should leave when the limit lets it,
      // and a resume checks the kept bytes first: the loop of a file on its
      // own does both.
      if (limited() || !o.resume.empty()) f->next = step::alone;
      files_.push_back(std::move(f));
    }
  }

  // Publishes and hands over files in the order taken. Only the first file
  // publishes or downloads on its own, so it never waits for one behind it.
  void deliver() {
    while (!files_.empty()) {
      runDownload& front = *files_.front();
      if (front.next == step::alone) {
        front.out =
            downloadWith(w_, front.job.source, front.job.folder, progress_, bandwidth_, front.job.options);
        front.next = step::finished;
      } else if (front.next == step::publish) {
        // Not yet its turn: the lane's other files go on meanwhile, and it
        // waits for its turn only once they have nothing to send.
        const auto& due = front.job.options.publishDue;
        if (due && !due() && anySends()) return;
        if (auto refused = publishPart(*front.part, front.job.options, front.dest)) {
          front.out.issue = std::move(refused);
        } else {
          front.out.path = front.dest;
        }
        dropPart(front.part, front.job.options);
        front.next = step::finished;
      }
      if (front.next != step::finished) return;
      auto f = std::move(files_.front());
      files_.pop_front();
      const bool failed = f->out.issue.has_value() && !f->abandoned;
      dropPart(f->part, f->job.options);  // a part not kept goes before the next file is told
      if (f->job.done) f->job.done(f->job, f->out, f->abandoned);
      if (failed && !stopping_) {
        stopping_ = true;
        for (auto& later : files_) abandon(*later);
      }
    }
  }

  // A file after a failed one never reaches its final name: its part goes
  // and an open handle is closed.
  static void abandon(runDownload& f) {
    if (f.next == step::finished) return;
    f.abandoned = true;
    f.out = fileOutcome{};
    const bool open =
        f.next == step::read || f.next == step::more || f.next == step::close || f.next == step::release;
    f.next = open ? step::release : step::finished;
    f.part.reset();
  }

  static void finish(runDownload& f, problem p) {
    f.out.issue = std::move(p);
    f.next = step::finished;
  }

  // Ends `f` with `p` once its handle is closed.
  static void releaseWith(runDownload& f, problem p) {
    f.out.issue = std::move(p);
    f.next = step::release;
  }

  // Files whose server handles are open (or being closed): they always go
  // on, so that a shrunken window frees its room.
  static bool holdsHandle(const runDownload& f) {
    return f.next == step::read || f.next == step::more || f.next == step::close || f.next == step::release;
  }
  static bool opening(const runDownload& f) { return f.next == step::look || f.next == step::open; }
  // Whether the requests `f` sent this round close its handle.
  static bool closedIn(const runDownload& f) {
    return (f.sent == step::read && f.closingSent) || f.sent == step::close || f.sent == step::release;
  }

  // Whether any file has requests for the next round.
  bool anySends() const {
    return std::any_of(files_.begin(), files_.end(),
                       [](const auto& f) { return holdsHandle(*f) || opening(*f); });
  }

  void round() {
    std::vector<sftp::sftpRequest> requests;
    std::uint64_t data = 0;
    // New opens only while the window has room beside the handles held. A
    // look holds nothing, and a handle whose CLOSE goes out this round is
    // free for the opens written after it: the server takes them in order.
    std::size_t open = static_cast<std::size_t>(
        std::count_if(files_.begin(), files_.end(), [](const auto& f) { return holdsHandle(*f); }));
    for (auto& each : files_) {
      runDownload& f = *each;
      f.first = requests.size();
      f.sent = step::finished;
      if (f.next == step::open) {
        if (open >= window_) continue;
        ++open;
      } else if (!holdsHandle(f) && !opening(f)) {
        continue;
      }
      if (f.next == step::read && !dataFits(data, f.ref.size)) continue;
      compose(f, requests);
      if (closedIn(f) && open > 0) --open;
    }
    if (requests.empty()) return;
    std::optional<error> overall;
    auto replies = sftp::exchange(w_, requests, overall);
    for (auto& f : files_) {
      if (f->sent != step::finished) take(*f, std::span<sftp::batchReply>(replies).subspan(f->first));
    }
  }

  void compose(runDownload& f, std::vector<sftp::sftpRequest>& out) {
    using sftp::fields;
    const transferOptions& o = f.job.options;
    const bool reading = f.next == step::read || f.next == step::more;
    if (reading && o.ctx) {
      if (auto e = o.ctx->done()) {
        f.writeFailure.reset();
        return releaseWith(f, readFailure(sftp::localError(*e), std::nullopt, *f.part));
      }
    }
    switch (f.next) {
      case step::look:
        out.push_back({sftp::STAT, sftp::ATTRS, [&f](fields& b) { b.str(f.job.source); }});
        break;
      case step::open:
        out.push_back(
            {sftp::OPEN, sftp::HANDLE, [&f](fields& b) { b.str(f.job.source).u32(sftp::openRead).u32(0); }});
        break;
      case step::read: {
        f.withCheck = true;
        out.push_back({sftp::FSTAT, sftp::ATTRS, [&f](fields& b) { b.blob(f.handle); }});
        f.reads.clear();
        const std::uint32_t block = std::max<std::uint32_t>(w_.lim().blockSize, 1);
        for (std::uint64_t at = 0; at < f.ref.size; at += block) f.reads.push_back({at, block});
        f.reads.push_back({f.ref.size, block});  // must answer end of file: a grown file shows
        addReads(f, out);
        // The server answers in order, so the closing checks right behind
        // the reads see the file after them, as in a round of their own.
        f.closingSent = !f.closeApart;
        if (f.closingSent) {
          for (auto& r : closingRequests(f.handle, f.job.source)) out.push_back(std::move(r));
        }
        break;
      }
      case step::more:
        f.withCheck = std::exchange(f.recheck, false);
        if (f.withCheck) out.push_back({sftp::FSTAT, sftp::ATTRS, [&f](fields& b) { b.blob(f.handle); }});
        f.closingSent = false;
        f.reads = std::exchange(f.again, {});
        addReads(f, out);
        break;
      case step::close:
        for (auto& r : closingRequests(f.handle, f.job.source)) out.push_back(std::move(r));
        break;
      case step::release:
        out.push_back({sftp::CLOSE, sftp::STATUS, [&f](fields& b) { b.blob(f.handle); }});
        break;
      default:
        return;
    }
    f.sent = f.next;
  }

  static void addReads(runDownload& f, std::vector<sftp::sftpRequest>& out) {
    for (const auto& r : f.reads)
      out.push_back({sftp::READ, sftp::DATA,
                     [&f, r](sftp::fields& b) { b.blob(f.handle).u64(r.offset).u32(r.length); }});
  }

  void take(runDownload& f, std::span<sftp::batchReply> r) {
    transferOptions& o = f.job.options;
    switch (f.sent) {
      case step::look: {
        result<attributes> first = attributesOf(r[0]);
        if (auto refused = judgeFirstLook(first)) return finish(f, std::move(*refused));
        if (o.judgeSource) {
          if (auto refused = o.judgeSource(*first)) return finish(f, std::move(*refused));
        }
        f.ref = *first;
        if (progress_ != nullptr) progress_->setTotal(f.ref.size);
        if (!f.ref.sizeKnown || f.ref.size > lim_.smallFile) {
          f.next = step::alone;  // looked at again on its own: nothing is prepared yet
          return;
        }
        // Its part file is made once the server opened the file, so a file
        // looked at ahead of the window holds no descriptor.
        f.next = step::open;
        return;
      }
      case step::open:
        if (r[0].err) {
          if (shrinkOnRefusal(*r[0].err, f.refusals, o.ctx)) return;  // opened again once the window has room
          return finish(f, explain("Open server file", *r[0].err));
        }
        f.handle = r[0].body->str();
        if (!f.part) {
          // The files of this round before it have put their bytes down and
          // closed their parts by now: a lane holds about a window of them.
          auto prepared = prepareDownload(f.job.folder, f.dest, o.resume, f.job.source, f.ref.size,
                                          f.ref.sizeKnown, f.ref.modified, o.partial);
          if (!prepared) return releaseWith(f, explain("Open local destination", prepared.error()));
          f.part = std::move(*prepared);
        }
        f.next = f.again.empty() ? step::read : step::more;
        return;
      case step::read:
      case step::more:
        return takeReads(f, r);
      case step::close:
        if (auto refused = judgeClosing(f.ref, r)) return finish(f, std::move(*refused));
        return awaitPublish(f);
      case step::release:
        f.next = step::finished;
        return;
      default:
        return;
    }
  }

  // Ends `f` with `p` after a round of its reads. Once the closing checks
  // went out with them the handle is gone: closing it again could close a
  // handle the server has given out since.
  static void endReads(runDownload& f, problem p) {
    if (f.closingSent) return finish(f, std::move(p));
    releaseWith(f, std::move(p));
  }

  // Judges the answers of a round of reads in the order they were sent, as
  // the pipelined loop judges them as they arrive: the first failure decides.
  void takeReads(runDownload& f, std::span<sftp::batchReply> r) {
    const transferOptions& o = f.job.options;
    std::size_t at = 0;
    if (f.withCheck) {
      auto st = attributesOf(r[at++]);
      if (!st) return endReads(f, explain("Read server file", st.error()));
      if (!sameServerFile(f.ref, *st)) return endReads(f, problems::serverFileChanged());
    }
    const std::uint64_t size = f.ref.size;
    std::optional<error> failure;
    for (std::size_t i = 0; i < f.reads.size() && !failure; ++i) {
      const pendingRead& q = f.reads[i];
      sftp::batchReply& rep = r[at + i];
      if (rep.err) {
        if (sftp::statusOf(*rep.err) == sftp::statusEOF) {
          f.endSeen = true;
          if (q.offset != size) failure = sftp::errSizeChanged();
        } else {
          failure = *rep.err;
        }
        continue;
      }
      std::string_view data = rep.body->view();
      if (rep.body->failed()) {
        failure = *rep.body->err();
        continue;
      }
      if (data.empty() || data.size() > q.length) {
        failure = sftp::wireError("invalid SFTP data length");
        continue;
      }
      if (q.offset >= size || data.size() > size - q.offset) {
        failure = sftp::errSizeChanged();
        continue;
      }
      if (o.ctx) {
        if (auto e = o.ctx->done()) {
          failure = sftp::localError(*e);
          continue;
        }
      }
      if (auto ok = f.part->writeAt(data, q.offset); !ok) {
        f.writeFailure = ok.error();
        failure = sftp::localError(ok.error());
        continue;
      }
      if (progress_ != nullptr) progress_->add(data.size());
      const std::uint64_t end = q.offset + data.size();
      if (data.size() < q.length && end < size)
        f.again.push_back({end, static_cast<std::uint32_t>(q.length - data.size())});
    }
    if (!failure && f.again.empty() && !f.endSeen) failure = sftp::errSizeChanged();
    if (failure) return endReads(f, readFailure(*failure, f.writeFailure, *f.part));
    if (!f.closingSent) {
      f.next = f.again.empty() ? step::close : step::more;
      return;
    }
    if (!f.again.empty()) {
      // Short answers after the handle was closed: the file is opened again
      // for the rest, checked again first, and its closing checks wait for
      // every byte this time. Its end was already seen.
      f.closeApart = true;
      f.recheck = true;
      f.next = step::open;
      return;
    }
    if (auto refused = judgeClosing(f.ref, r.subspan(at + f.reads.size())))
      return finish(f, std::move(*refused));
    awaitPublish(f);
  }

  // Every byte is down and checked: the part's descriptor goes now, not at
  // its publish, since files waiting for their turn would otherwise hold
  // descriptors beside those of the next window's.
  static void awaitPublish(runDownload& f) {
    if (auto ok = f.part->closeFile(); !ok) return finish(f, explain("Close local file", ok.error()));
    f.next = step::publish;
  }
};

}  // namespace

void downloadRun(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
                 const bandwidthScope* bandwidth,
                 const std::function<std::optional<queuedDownload>()>& next) {
  downloadRunner(w, lim, progress, bandwidth, next).run();
}

}  // namespace tarvolin
