#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "net/descriptor.h"
#include "sftp/pipeline.h"
#include "sftp/problems.h"
#include "transfer/lane_run.h"
#include "transfer/range_share.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

problem localFileChanged(std::string stage, std::string_view situation, std::string next) {
  return problems::sourceChanged(std::move(stage), situation, "The local file changed", std::move(next));
}

// Read while it was being written: its size was not the one it was opened with.
problem sizeChangedWhileRead() {
  return localFileChanged("Read local file", situations::sourceChanged::retryUpload,
                          "Wait for the file to finish saving, then try the upload again.");
}

// Saved again while it was read: its size or time moved on since it was opened.
problem changedWhileRead() {
  return localFileChanged("Read local file", situations::sourceChanged::saving,
                          "Wait for it to finish saving, then try again.");
}

bool isRegular(const sftp::attributes& a) { return a.modeKnown && (a.mode & 0xF000) == 0x8000; }

bool sameSizeAndTime(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

result<std::uint32_t> judgeDestination(const checkedDestination& seen, bool replaceOrPlanned,
                                       std::optional<problem>& refused) {
  if (!seen) {
    if (sftp::isNoSuchFile(seen.error())) return 0644u;
    refused = explain("Check server destination", seen.error());
    return 0u;
  }
  if (replaceOrPlanned) {
    if (!isRegular(*seen)) {
      refused = problems::fileRequired("Check server destination");
      return 0u;
    }
    return seen->mode & 0777;
  }
  refused = problems::destinationExists();
  return 0u;
}

namespace {

// The local side of an upload once opened: a regular file, the same one the
// name showed when it was looked at, and the size and time it had then.
struct uploadSource {
  descriptor file;
  struct stat opened {};
  std::uint64_t size = 0;
};

std::expected<uploadSource, problem> openUploadSource(const std::string& source) {
  struct stat first {};
  if (::lstat(source.c_str(), &first) != 0)
    return std::unexpected(explain("Open local file", systemError(errno, "look at " + source)));
  if (!S_ISREG(first.st_mode))
    return std::unexpected(problems::fileRequired("Open local file", situations::fileRequired::regularUpload,
                                                  "Choose a regular file to upload",
                                                  "Links and special files are not transferred."));
  auto opened = openFile(source, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(explain("Open local file", opened.error()));
  uploadSource src;
  src.file = std::move(*opened);
  if (::fstat(src.file.get(), &src.opened) != 0 || !S_ISREG(src.opened.st_mode))
    return std::unexpected(problems::fileRequired("Open local file", situations::fileRequired::upload,
                                                  "Choose a file to upload",
                                                  "Open a folder and select an individual file."));
  if (src.opened.st_dev != first.st_dev || src.opened.st_ino != first.st_ino)
    return std::unexpected(localFileChanged("Open local file", situations::sourceChanged::reselect,
                                            "Select the file again before uploading."));
  src.size = static_cast<std::uint64_t>(src.opened.st_size);
  return src;
}

// The local file still shows the size and time it had when it was opened.
bool unchangedSince(const uploadSource& src) {
  struct stat now {};
  return ::fstat(src.file.get(), &now) == 0 && sameSizeAndTime(now, src.opened);
}

// Reads from the local file, at `at` when given (the one descriptor serves
// several sessions at once), first giving the scope's error once it ended.
result<std::size_t> readSource(const uploadSource& src, const std::string& source,
                               const std::optional<context>& scope, std::span<char> buf,
                               std::optional<std::uint64_t> at = std::nullopt) {
  if (scope) {
    if (auto e = scope->done()) return fail(*e);
  }
  for (;;) {
    ssize_t n = at ? ::pread(src.file.get(), buf.data(), buf.size(), static_cast<off_t>(*at))
                   : ::read(src.file.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(systemError(errno, "read " + source));
  }
}

void fillCreateTemp(sftp::fields& f, const std::string& temp) {
  f.str(temp).u32(sftp::openWrite | sftp::openCreate | sftp::openExclusive).u32(4).u32(0600);
}

// A new file is published by a hard link, which fails rather than replace
// anything that took the name meanwhile; a confirmed replacement by an atomic
// rename, so the old file stays whole until the new one takes its place.
const char* publishExtension(bool replace) {
  return replace ? "posix-rename@openssh.com" : "hardlink@openssh.com";
}

// The sessions writing pieces of one large file into its temporary file,
// each through a handle of its own, and what they wrote between them.
struct pieceWriters {
  rangeShare& share;
  const uploadSource& src;
  const std::string& source;
  const std::optional<context>& scope;
  const bandwidthScope* bandwidth;
  transferProgress* progress;
  std::atomic<std::uint64_t> acknowledged{0};
  // A piece's bytes ran out before its end: the local file shrank.
  std::atomic<bool> shrank{false};

  // One session's share: pieces over `w` into `handle` until none is left.
  // A session halted by another's failure, or by the end, adds no failure.
  void over(sftp::wire& w, const std::string& handle, const context& ctx) {
    bool halted = false;
    auto gate = [&](std::uint32_t n) -> status {
      if (share.stopped()) {
        halted = true;
        return fail(makeError(errorKind::other, "the ranged upload stopped"));
      }
      return pacedGate(w, ctx, bandwidth, flowDirection::upload, n);
    };
    auto written = [&](std::uint64_t n) {
      acknowledged += n;
      if (progress != nullptr) progress->add(n);
    };
    while (auto p = share.take()) {
      std::uint64_t at = p->first;
      auto reader = [&](std::span<char> buf) -> result<std::size_t> {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), p->second - at));
        if (want == 0) return std::size_t{0};
        auto n = readSource(src, source, scope, buf.first(want), at);
        if (n) at += *n;
        return n;
      };
      auto out = sftp::writeFileAt(w, handle, p->first, reader, gate, written, nullptr);
      share.ended();
      if (out.err) {
        if (!halted) share.fail(*out.err);
        return;
      }
      if (at != p->second) {
        shrank = true;
        share.fail(sftp::localError(makeError(errorKind::other, "the local file ended early")));
        return;
      }
    }
  }
};

// One upload on its way. Every upload takes the same steps: its destination
// judged, a temporary file created exclusively beside it, the data written
// and the file closed with the destination's mode, then published under the
// final name. A file that fails after its temporary file exists removes that
// file at once while the session still can, and says so when it could not.
//
// A small file sends each step's requests in a round shared with the other
// files in flight. A file that has to be judged or paced on its own
// (`streamed`) waits until it is the only one, then writes its data through
// the pipelined loop: a large one, one under a speed limit, one whose
// destination was already looked at, one with a check before publishing, one
// the server lacks the publishing extension for.
struct runFile {
  enum class step { check, open, create, write, stream, publish, confirm, clean, finished };

  queuedUpload job;
  uploadSource src;
  step next = step::open;
  step sent = step::finished;  // the step whose requests are in the round
  std::size_t first = 0;       // those requests' place in the round
  bool streamed = false;
  bool begun = false;  // a streamed file has given its size
  bool replace = false;
  bool haveExtension = false;
  std::optional<error> noTemp;  // the random source failed: no temporary name
  std::string dest, temp, handle;
  std::uint32_t mode = 0644;
  std::string data;                   // the whole (small) file
  std::vector<std::uint32_t> writes;  // bytes of each WRITE sent
  bool closeOnClean = false;          // the clean-up closes the handle first
  std::size_t withPublish = 0;        // the caller's requests ahead of the publish
  bool setstatAgain = false;          // FSETSTAT failed: SETSTAT before publishing
  bool permissionsSet = true;
  bool tempGone = false;
  std::optional<error> publishErr;
  bool abandoned = false;
  openRefusals refusals;  // opens the server refused for want of room
  fileOutcome out;
};

class uploadRunner : public laneRun<uploadRunner, runFile, queuedUpload> {
 public:
  uploadRunner(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
               const bandwidthScope* bandwidth, const std::function<std::optional<queuedUpload>()>& next)
      : laneRun(w, lim, progress, bandwidth, next) {
    // The next window's files are taken once this one's data is out, so
    // their opens go in the round of this window's publishes.
    takenPerWindow_ = 2;
  }

 private:
  friend class laneRun<uploadRunner, runFile, queuedUpload>;
  using step = runFile::step;

  bool holdsStreamed() const {
    return std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f->streamed; });
  }

  // Local files held open: one is open from when it is taken until its
  // data is out and checked.
  std::size_t sourcesOpen() const {
    return static_cast<std::size_t>(std::count_if(
        files_.begin(), files_.end(), [](const auto& f) { return static_cast<bool>(f->src.file); }));
  }

  // Takes files while there is room, and while fewer local files are open
  // than the window holds; one that streams is the last taken until it ended.
  void admit() {
    while (roomForMore() && !holdsStreamed() && sourcesOpen() < window_) {
      auto job = next_();
      if (!job) {
        exhausted_ = true;
        return;
      }
      auto f = std::make_unique<runFile>();
      f->job = std::move(*job);
      transferOptions& o = f->job.options;
      auto src = openUploadSource(f->job.source);
      if (!src) {
        f->out.issue = std::move(src.error());
        f->next = step::finished;
        files_.push_back(std::move(f));
        failedLocally_ = true;  // its delivery ends the run: nothing is taken after it
        return;
      }
      f->src = std::move(*src);
      f->replace = o.replaces();
      f->haveExtension = f->replace ? w_.atomicRename : w_.hardlink;
      f->dest = joinPath(f->job.folder, baseName(f->job.source));
      auto temp = uploadTempPath(f->job.folder);
      if (temp) {
        f->temp = std::move(*temp);
      } else {
        f->noTemp = temp.error();
      }
      // Under a speed limit each block should leave when the limit lets it,
      // which the pipelined loop of a file on its own does.
      const bool limited = bandwidth_ != nullptr && bandwidth_->limiter != nullptr &&
                           bandwidth_->limiter->rate(flowDirection::upload) > 0;
      const bool judgedAlone = o.checked || !f->haveExtension || f->noTemp;
      f->streamed = judgedAlone || (o.beforePublish && !o.inTurn) || limited || f->src.size > lim_.smallFile;
      if (f->streamed) {
        f->next = judgedAlone ? step::check : step::open;
      } else {
        if (progress_ != nullptr) progress_->setTotal(f->src.size);
        o.leftover = f->temp;
        f->next = step::open;
      }
      files_.push_back(std::move(f));
    }
  }

  // Hands finished files over in the order taken; the first problem stops
  // the run and winds back the files after it.
  void deliver() {
    while (!files_.empty() && files_.front()->next == step::finished) {
      auto f = std::move(files_.front());
      files_.pop_front();
      const bool failed = f->out.issue.has_value() && !f->abandoned;
      if (f->job.done) f->job.done(f->job, f->out, f->abandoned);
      if ((failed || f->job.endRun) && !stopping_) {
        stopping_ = true;
        for (auto& later : files_) abandon(*later);
      }
    }
  }

  // A file after a failed one never reaches its final name.
  static void abandon(runFile& f) {
    switch (f.next) {
      case step::check:
      case step::create:
      case step::open:  // taken, nothing sent yet
        f.abandoned = true;
        f.job.options.leftover.clear();
        f.next = step::finished;
        break;
      case step::write:
        f.abandoned = true;
        f.closeOnClean = true;
        f.next = step::clean;
        break;
      case step::publish:
        f.abandoned = true;
        f.closeOnClean = false;
        f.next = step::clean;
        break;
      default:  // already failing or finished on its own
        break;
    }
  }

  void round() {
    std::vector<sftp::sftpRequest> requests;
    // Behind a file that is failing, the files after it wait: they are wound
    // back once its problem is delivered, so none of them publishes first.
    bool failing = false;
    std::uint64_t data = 0;
    // New opens only while the window has room beside the handles held;
    // a file with its handle open always goes on, so that room comes free.
    auto opening = [](const runFile& f) {
      return f.next == step::check || f.next == step::open || f.next == step::create;
    };
    std::size_t open =
        static_cast<std::size_t>(std::count_if(files_.begin(), files_.end(), [](const auto& f) {
          return f->next == step::write || f->next == step::stream ||
                 (f->next == step::clean && f->closeOnClean);
        }));
    for (auto& f : files_) {
      f->first = requests.size();
      f->sent = step::finished;
      const bool ownEnd = f->next == step::clean || f->next == step::confirm;
      const bool waitsForLane = f->streamed && files_.size() > 1;
      const bool waitsForTurn = f->next == step::publish && f->job.options.inTurn && f != files_.front();
      bool sends = (!failing || ownEnd) && !waitsForLane && !waitsForTurn;
      if (sends && opening(*f)) {
        sends = open < window_;
        if (sends) ++open;
      }
      if (sends && f->next == step::write) sends = dataFits(data, f->src.size);
      if (sends) compose(*f, requests);
      failing = failing || (f->out.issue && !f->abandoned) || f->next == step::confirm;
    }
    if (requests.empty()) return;
    std::optional<error> overall;
    auto replies = sftp::exchange(w_, requests, overall);
    for (auto& f : files_) {
      if (f->sent != step::finished)
        take(*f, std::span<sftp::batchReply>(replies).subspan(f->first), overall);
    }
  }

  // Ends `f` with `p` after removing its temporary file.
  static void cleanWith(runFile& f, problem p, bool close) {
    f.out.issue = std::move(p);
    f.closeOnClean = close;
    f.next = step::clean;
  }

  static void finish(runFile& f, problem p) {
    f.out.issue = std::move(p);
    f.next = step::finished;
  }

  // The work of a step that happens on this computer before its requests go
  // out; it may move the file on (or to its clean-up) without a request.
  void prepare(runFile& f) {
    transferOptions& o = f.job.options;
    if (f.streamed && !f.begun) {
      f.begun = true;
      if (progress_ != nullptr) progress_->setTotal(f.src.size);
    }
    switch (f.next) {
      case step::check:
        if (o.checked) judgeAlone(f, *o.checked);
        return;
      case step::write:
        return prepareWrite(f);
      case step::stream:
        // A file written through on its own is published in the same round
        // its data ended, so the caller's last word comes here too.
        stream(f);
        if (f.next != step::publish) return;
        [[fallthrough]];
      case step::publish:
        if (o.beforePublish) {
          if (auto refused = o.beforePublish(f.temp)) return cleanWith(f, std::move(*refused), false);
        }
        return;
      default:
        return;
    }
  }

  // A destination judged before anything is created: the refusals come in
  // the order a person can act on, the destination first.
  void judgeAlone(runFile& f, const checkedDestination& seen) {
    transferOptions& o = f.job.options;
    std::optional<problem> refused;
    f.mode = *judgeDestination(seen, f.replace || o.planned, refused);
    if (refused) return finish(f, std::move(*refused));
    if (!f.haveExtension)
      return finish(f, f.replace ? problems::safeReplaceUnavailable() : problems::safeUploadUnavailable());
    if (f.noTemp) return finish(f, explain("Prepare upload", *f.noTemp));
    o.leftover = f.temp;
    f.next = step::create;
  }

  void compose(runFile& f, std::vector<sftp::sftpRequest>& out) {
    using sftp::fields;
    transferOptions& o = f.job.options;
    prepare(f);
    switch (f.next) {
      case step::check:
        out.push_back({sftp::STAT, sftp::ATTRS, [&f](fields& b) { b.str(f.dest); }});
        break;
      case step::open:
        o.leftover = f.temp;
        out.push_back({sftp::LSTAT, sftp::ATTRS, [&f](fields& b) { b.str(f.dest); }});
        out.push_back({sftp::OPEN, sftp::HANDLE, [&f](fields& b) { fillCreateTemp(b, f.temp); }});
        break;
      case step::create:
        out.push_back({sftp::OPEN, sftp::HANDLE, [&f](fields& b) { fillCreateTemp(b, f.temp); }});
        break;
      case step::write: {
        const std::uint32_t block = std::max<std::uint32_t>(w_.lim().blockSize, 1);
        for (std::uint64_t at = 0; at < f.data.size(); at += block) {
          std::string_view piece = std::string_view(f.data).substr(at, block);
          f.writes.push_back(static_cast<std::uint32_t>(piece.size()));
          out.push_back({sftp::WRITE, sftp::STATUS,
                         [&f, at, piece](fields& b) { b.blob(f.handle).u64(at).blob(piece); }});
        }
        out.push_back(
            {sftp::FSETSTAT, sftp::STATUS, [&f](fields& b) { b.blob(f.handle).u32(4).u32(f.mode & 0777); }});
        out.push_back({sftp::CLOSE, sftp::STATUS, [&f](fields& b) { b.blob(f.handle); }});
        break;
      }
      case step::publish:
        if (f.setstatAgain)
          out.push_back(
              {sftp::SETSTAT, sftp::STATUS, [&f](fields& b) { b.str(f.temp).u32(4).u32(f.mode & 0777); }});
        f.withPublish = 0;
        if (o.withPublish) {
          auto own = o.withPublish();
          f.withPublish = own.size();
          for (auto& q : own) out.push_back(std::move(q));
        }
        o.publishSent = true;
        out.push_back({sftp::EXTENDED, sftp::STATUS,
                       [&f](fields& b) { b.str(publishExtension(f.replace)).str(f.temp).str(f.dest); }});
        out.push_back({sftp::REMOVE, sftp::STATUS, [&f](fields& b) { b.str(f.temp); }});
        if (o.lookAfterPublish) out.push_back({sftp::LSTAT, sftp::ATTRS, [&f](fields& b) { b.str(f.dest); }});
        break;
      case step::confirm:
        out.push_back({sftp::LSTAT, sftp::ATTRS, [&f](fields& b) { b.str(f.dest); }});
        break;
      case step::clean:
        if (f.closeOnClean) out.push_back({sftp::CLOSE, sftp::STATUS, [&f](fields& b) { b.blob(f.handle); }});
        out.push_back({sftp::REMOVE, sftp::STATUS, [&f](fields& b) { b.str(f.temp); }});
        break;
      default:
        return;
    }
    f.sent = f.next;
  }

  // Reads the whole file and passes the bandwidth wait for each block before
  // anything is sent; a local problem turns the write into the clean-up.
  void prepareWrite(runFile& f) {
    transferOptions& o = f.job.options;
    f.data.clear();
    f.writes.clear();
    // One byte more than expected shows a file that grew.
    f.data.resize(static_cast<std::size_t>(f.src.size) + 1);
    std::size_t got = 0;
    for (;;) {
      auto n =
          readSource(f.src, f.job.source, o.ctx, std::span<char>(f.data.data() + got, f.data.size() - got));
      if (!n) return cleanWith(f, explain("Read local file", sftp::localError(n.error())), true);
      if (*n == 0) break;
      got += *n;
      if (got == f.data.size()) break;
    }
    f.data.resize(got);
    if (got != f.src.size) return cleanWith(f, sizeChangedWhileRead(), true);
    const context gateCtx = o.ctx ? *o.ctx : w_.ctx();
    const std::uint32_t block = std::max<std::uint32_t>(w_.lim().blockSize, 1);
    for (std::uint64_t at = 0; at < got; at += block) {
      auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, got - at));
      if (auto ok = throttle(gateCtx, bandwidth_, flowDirection::upload, n); !ok)
        return cleanWith(f, explain("Read local file", sftp::localError(ok.error())), true);
    }
    if (!unchangedSince(f.src)) return cleanWith(f, changedWhileRead(), true);
  }

  // The data of a file alone on the lane: a large one in pieces over
  // several sessions when more can be had, else through one stream.
  void stream(runFile& f) {
    const transferOptions& o = f.job.options;
    const bool large = f.src.size > 0 && f.src.size >= o.ranged.threshold;
    if (large && o.ranges && o.ranged.sessions > 1 && streamRanges(f)) return;
    streamWhole(f);
  }

  // The data over this session and up to `ranged.sessions - 1` more of the
  // same account, each writing pieces into the one temporary file that only
  // this session created (the others open it for writing alone, so a file
  // that is gone is not made again). Once every session closed its handle,
  // every byte was acknowledged and the local file still is what was
  // opened, this session checks that the server file has the local size and
  // closes it with its mode. False, with nothing written, when no other
  // session could be had. Any session's failure ends the upload.
  bool streamRanges(runFile& f) {
    const transferOptions& o = f.job.options;
    const std::uint64_t size = f.src.size;
    const context gateCtx = o.ctx ? *o.ctx : w_.ctx();
    const context crew = gateCtx.child();
    rangeShare share(0, size, o.ranged.piece, o.ranged.sessions, crew);
    pieceWriters writers{share, f.src, f.job.source, o.ctx, bandwidth_, progress_};
    const std::string& temp = f.temp;
    const rangeWork beside = [&](sftp::wire& side) -> std::optional<problem> {
      if (!share.enter()) return std::nullopt;
      rangeVisit visit{share};
      auto opened = side.open(temp, sftp::openWrite);
      if (!opened) return explain("Open server destination", opened.error());
      const std::string handle = *opened;
      writers.over(side, handle, side.ctx());
      // The server may report a write it could not complete only at the close.
      if (auto closed = side.closeHandle(handle); !closed) share.fail(closed.error());
      // A session whose writes broke off may hold replies nobody reads: not lent again.
      if (auto e = share.failure()) return explain("Write to server", *e);
      return std::nullopt;
    };
    // Declared after everything they use, so they are joined before it goes.
    std::vector<std::jthread> sessions = o.ranges(crew, o.ranged.sessions - 1, beside);
    if (sessions.empty()) return false;
    writers.over(w_, f.handle, gateCtx);
    if (share.settle(gateCtx, sessions.size())) crew.cancel();
    sessions.clear();
    endRanged(f, writers, gateCtx);
    return true;
  }

  // Judges the pieces once every session is done, in the order a stream's
  // end is judged; the handle is still open.
  void endRanged(runFile& f, const pieceWriters& writers, const context& gateCtx) {
    if (writers.shrank) return cleanWith(f, sizeChangedWhileRead(), true);
    if (auto e = writers.share.failure()) {
      if (sftp::isLocalError(*e)) return cleanWith(f, explain("Read local file", *e), true);
      return cleanWith(f, explain("Write to server", *e), true);
    }
    if (auto e = gateCtx.done()) return cleanWith(f, explain("Read local file", sftp::localError(*e)), true);
    if (writers.acknowledged != f.src.size)
      return cleanWith(f,
                       explain("Write to server",
                               makeError(errorKind::other, "the server did not acknowledge every piece")),
                       true);
    if (!unchangedSince(f.src)) return cleanWith(f, changedWhileRead(), true);
    closeRanged(f);
  }

  // The end of a file written in pieces: its size on the server, its mode
  // and its close in one round, then the same judgement as a stream's.
  void closeRanged(runFile& f) {
    using sftp::fields;
    const std::vector<sftp::sftpRequest> closing = {
        {sftp::FSTAT, sftp::ATTRS, [&f](fields& b) { b.blob(f.handle); }},
        {sftp::FSETSTAT, sftp::STATUS, [&f](fields& b) { b.blob(f.handle).u32(4).u32(f.mode & 0777); }},
        {sftp::CLOSE, sftp::STATUS, [&f](fields& b) { b.blob(f.handle); }}};
    std::optional<error> overall;
    auto r = sftp::exchange(w_, closing, overall);
    if (!unchangedSince(f.src)) return cleanWith(f, changedWhileRead(), false);
    if (r[0].err) return cleanWith(f, explain("Write to server", *r[0].err), false);
    const sftp::attributes written = r[0].body->attrs();
    if (r[0].body->failed()) return cleanWith(f, explain("Write to server", *r[0].body->err()), false);
    // Every piece was acknowledged, yet only the size shows that they all
    // went into this file.
    if (!written.sizeKnown || written.size != f.src.size)
      return cleanWith(
          f, explain("Write to server", makeError(errorKind::other, "the server file is not the local size")),
          false);
    if (r[2].err) return cleanWith(f, explain("Close server file", *r[2].err), false);
    f.setstatAgain = r[1].err.has_value();
    f.next = step::publish;
  }

  // The data through the pipelined loop with FSETSTAT and CLOSE right behind
  // the last WRITE, sent only while the local file still is what was opened.
  void streamWhole(runFile& f) {
    transferOptions& o = f.job.options;
    const std::uint64_t size = f.src.size;
    sftp::finishWrite finish;
    finish.mode = f.mode;
    finish.ready = [&](std::uint64_t sent) { return sent == size && unchangedSince(f.src); };
    auto reader = [&](std::span<char> buf) { return readSource(f.src, f.job.source, o.ctx, buf); };
    const context gateCtx = o.ctx ? *o.ctx : w_.ctx();
    auto gate = [&](std::uint32_t n) { return pacedGate(w_, gateCtx, bandwidth_, flowDirection::upload, n); };
    auto outcome = sftp::writeFile(
        w_, f.handle, reader, gate,
        [&](std::uint64_t n) {
          if (progress_ != nullptr) progress_->add(n);
        },
        &finish);
    const bool open = !finish.sent;
    if (outcome.err) {
      if (sftp::isLocalError(*outcome.err))
        return cleanWith(f, explain("Read local file", *outcome.err), open);
      return cleanWith(f, explain("Write to server", *outcome.err), open);
    }
    if (outcome.sent != size) return cleanWith(f, sizeChangedWhileRead(), open);
    if (!finish.sent || !unchangedSince(f.src)) return cleanWith(f, changedWhileRead(), open);
    if (finish.closeErr) return cleanWith(f, explain("Close server file", *finish.closeErr), false);
    f.setstatAgain = finish.setErr.has_value();
    f.next = step::publish;
  }

  void take(runFile& f, std::span<sftp::batchReply> r, const std::optional<error>& overall) {
    transferOptions& o = f.job.options;
    switch (f.sent) {
      case step::check:
        if (r[0].err) return judgeAlone(f, checkedDestination(std::unexpected(*r[0].err)));
        return judgeAlone(f, checkedDestination(r[0].body->attrs()));
      case step::create:
        if (r[0].err) {
          // A status answer means no file was made; after a lost connection
          // it may exist.
          if (sftp::statusOf(*r[0].err)) o.leftover.clear();
          return finish(f, explain("Open server destination", *r[0].err));
        }
        f.handle = r[0].body->str();
        f.next = step::stream;
        return;
      case step::open: {
        if (overall) return finish(f, explain("Check server destination", *overall));
        checkedDestination seen = r[0].err ? checkedDestination(std::unexpected(*r[0].err))
                                           : checkedDestination(r[0].body->attrs());
        std::optional<problem> refused;
        f.mode = *judgeDestination(seen, f.replace || o.planned, refused);
        if (refused) {
          if (!r[1].err) {
            f.handle = r[1].body->str();
            return cleanWith(f, std::move(*refused), true);
          }
          if (sftp::statusOf(*r[1].err)) o.leftover.clear();
          return finish(f, std::move(*refused));
        }
        if (r[1].err) {
          if (sftp::statusOf(*r[1].err)) o.leftover.clear();
          if (shrinkOnRefusal(*r[1].err, f.refusals, o.ctx)) return openAgain(f);
          return finish(f, explain("Open server destination", *r[1].err));
        }
        f.handle = r[1].body->str();
        f.next = f.streamed ? step::stream : step::write;
        return;
      }
      case step::write: {
        std::optional<error> failed;
        for (std::size_t i = 0; i < f.writes.size(); ++i) {
          if (r[i].err) {
            if (!failed) failed = *r[i].err;
          } else if (!failed && progress_ != nullptr) {
            progress_->add(f.writes[i]);
          }
        }
        const auto& setErr = r[f.writes.size()].err;
        const auto& closeErr = r[f.writes.size() + 1].err;
        f.data = std::string();
        if (failed) return cleanWith(f, explain("Write to server", *failed), false);
        if (!unchangedSince(f.src)) return cleanWith(f, changedWhileRead(), false);
        // Its bytes are on the server and checked: the local file is no
        // longer needed, and its descriptor makes room for a file taken ahead.
        f.src.file = descriptor();
        if (closeErr) return cleanWith(f, explain("Close server file", *closeErr), false);
        f.setstatAgain = setErr.has_value();
        f.next = step::publish;
        return;
      }
      case step::publish: {
        std::size_t at = 0;
        if (f.setstatAgain) f.permissionsSet = !r[at++].err;
        if (f.withPublish > 0 && o.withPublishAnswered) o.withPublishAnswered(r.subspan(at, f.withPublish));
        at += f.withPublish;
        const auto& published = r[at];
        const auto& removed = r[at + 1];
        // The temporary name goes whether the publish worked or not: after a
        // hard link it is a second name of the published file.
        f.tempGone = !removed.err || sftp::isNoSuchFile(*removed.err);
        if (!published.err) {
          f.out.path = f.dest;
          if (o.lookAfterPublish) {
            auto& look = r[at + 2];
            o.published = look.err ? checkedDestination(std::unexpected(*look.err))
                                   : checkedDestination(look.body->attrs());
          }
          if (f.tempGone) {
            o.leftover.clear();
            if (!f.permissionsSet) f.out.issue = problems::permissionsNotSet(f.mode);
          } else {
            problem p = problems::tempRemains();
            noteTempRemains(p, f.temp);
            f.out.issue = std::move(p);
          }
          f.next = step::finished;
          return;
        }
        if (overall || f.replace) return settlePublish(f, explain("Complete upload", *published.err));
        f.publishErr = *published.err;
        f.next = step::confirm;
        return;
      }
      case step::confirm:
        // A new file's publish fails when the name was taken meanwhile; say
        // so when something is there now, else give the server's reason.
        if (r[0].err) return settlePublish(f, explain("Complete upload", *f.publishErr));
        return settlePublish(f, problems::destinationExists());
      case step::clean: {
        const auto& removed = r[f.closeOnClean ? 1 : 0];
        if (!removed.err || sftp::isNoSuchFile(*removed.err)) {
          o.leftover.clear();
        } else if (f.out.issue) {
          noteTempRemains(*f.out.issue, f.temp);
        }
        f.next = step::finished;
        return;
      }
      default:
        return;
    }
  }

  // A file whose open the server refused for want of room starts over
  // under a new temporary name once the window has room for it.
  static void openAgain(runFile& f) {
    auto temp = uploadTempPath(f.job.folder);
    if (!temp) return finish(f, explain("Prepare upload", temp.error()));
    f.temp = std::move(*temp);
    f.next = step::open;
  }

  // A publish that failed: the problem, and whether the temporary file remains.
  static void settlePublish(runFile& f, problem p) {
    if (f.tempGone) {
      f.job.options.leftover.clear();
    } else {
      noteTempRemains(p, f.temp);
    }
    finish(f, std::move(p));
  }
};

}  // namespace

fileOutcome uploadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                       transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& o) {
  fileOutcome outcome;
  bool taken = false;
  const overlapLimits one;
  uploadRun(w, one, progress, bandwidth, [&]() -> std::optional<queuedUpload> {
    if (std::exchange(taken, true)) return std::nullopt;
    queuedUpload q{source, folder, std::move(o), {}};
    q.done = [&](queuedUpload& self, fileOutcome& done, bool) {
      o = std::move(self.options);
      outcome = std::move(done);
    };
    return q;
  });
  return outcome;
}

void uploadRun(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
               const bandwidthScope* bandwidth, const std::function<std::optional<queuedUpload>()>& next) {
  uploadRunner(w, lim, progress, bandwidth, next).run();
}

}  // namespace tarvolin
