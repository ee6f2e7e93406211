/*
 * Moves single files over SFTP in both directions, giving each its final name only after the whole
 * content has been transferred and checked. An upload goes to an exclusively created temporary
 * name beside the destination, then a server extension renames or links it into place; a download
 * fills a local partial file that is published at the end. Large or special uploads go through
 * uploadFrom one at a time, while small ones advance together as runFile states whose requests
 * share rounds. The caller's transferOptions carries state out: leftover names a server temporary
 * file that may still exist, and publishSent tells that publishing was attempted.
 */
#include "transfer/sftp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/local_publish.h"
#include "core/paths.h"
#include "core/problem_codes.h"
#include "sftp/pipeline.h"
#include "sftp/problems.h"

namespace tarvolin {
namespace {

using sftp::attributes;

constexpr std::string_view tempHint = " Temporary file: ";
constexpr const char* removedUploadNote = " Tarvolin removed the unfinished upload from the server.";
constexpr const char* uploadStoppedNext =
    "The upload was stopped before it was published, so the destination is as it was.";

problem localFileChanged(std::string stage, std::string_view situation, std::string next) {
  return problems::sourceChanged(std::move(stage), situation, "The local file changed", std::move(next));
}

// The top four mode bits hold the file type: a regular file with 0644 is 0x81A4 and masks to
// 0x8000, a directory with 0755 is 0x41ED and masks to 0x4000. A server that sent no mode gives
// false, so an unknown type is not taken for a regular file.
bool isRegular(const attributes& a) { return a.modeKnown && (a.mode & 0xF000) == 0x8000; }

}  // namespace

// Decides from one look at the destination whether the upload may go on and which permissions the
// new file gets. A refusal travels through `refused`, while the returned result holds a value on
// every path; that is why callers dereference it at once and test `refused` afterwards.
result<std::uint32_t> judgeDestination(const checkedDestination& seen, bool replaceOrPlanned,
                                       std::optional<problem>& refused) {
  if (!seen) {
    // A missing destination is the ordinary case for a new file, which gets 0644. Other lookup
    // errors refuse the upload, since they leave open whether something is there.
    if (sftp::isNoSuchFile(seen.error())) return 0644u;
    refused = explain("Check server destination", seen.error());
    return 0u;
  }
  // A planned upload passes here even without replace. It is still published by hard link, which
  // fails on a taken name, so passing this check does not permit overwriting.
  if (replaceOrPlanned) {
    if (!isRegular(*seen)) {
      refused = problems::fileRequired("Check server destination");
      return 0u;
    }
    // The new file inherits the permissions of the one it replaces, without type and special bits:
    // 0104755 becomes 0755.
    return seen->mode & 0777;
  }
  refused = problems::destinationExists();
  return 0u;
}

namespace {

// Adds only the base name of the temporary file, in the exact form that reportUploadTemp later
// searches for and erases. Changing the text in one place alone would leave stale hints behind.
void appendTemp(problem& p, const std::string& temp) {
  p.next += std::string(tempHint) + baseName(temp);
  markNextReworded(p);
}

// Sole owner of a file descriptor, with -1 for none. The declared moves rule out copying, so a
// descriptor is not closed twice. Move assignment swaps, which leaves the old descriptor to be
// closed by the other object's destructor.
class localFile {
 public:
  localFile() = default;
  localFile(localFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  localFile& operator=(localFile&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~localFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

// The per-block wait of the pipelined reads and writes. Under a speed limit
// the requests queued so far go out before the wait, so that each leaves when
// the limit lets it and the server's bytes follow at the limit, instead of a
// whole window held back and then sent at once. A failed send shows again at
// the next reply, where the pipeline reads it as the connection's error.
status pacedGate(sftp::wire& w, const context& ctx, const bandwidthScope* bandwidth, flowDirection d,
                 std::uint32_t n) {
  // Without a positive rate for this direction there is nothing to pace, and the requests stay
  // queued so that they can leave in larger batches.
  if (bandwidth != nullptr && bandwidth->limiter != nullptr && bandwidth->limiter->rate(d) > 0)
    (void)w.flush();
  return throttle(ctx, bandwidth, d, n);
}

// The attributes of a batched STAT, LSTAT or FSTAT answer, or its error.
result<attributes> attributesOf(sftp::batchReply& r) {
  if (r.err) return fail(*r.err);
  attributes a = r.body->attrs();
  // Parsing errors show only after the fields have been read, so this test must follow attrs();
  // before it, a truncated answer would pass as attributes.
  if (r.body->failed()) return fail(*r.body->err());
  return a;
}

bool sameSizeAndTime(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Accepts exactly the names built by uploadTempPath: 10 characters of prefix, 48 lowercase
// hexadecimal digits and 5 of suffix, 63 in all. removeUploadTemp relies on this to refuse
// deleting other files, so a change to the naming has to be made here too.
bool uploadTempName(std::string_view name) {
  constexpr std::string_view prefix = ".tarvolin-", suffix = ".part";
  // Checking the length first keeps the subtraction and the substr offsets below within the name.
  if (name.size() != prefix.size() + 48 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  for (char c : name.substr(prefix.size(), 48)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

// The local side of an upload once opened (its first two steps).
struct uploadSource {
  localFile file;
  struct stat opened {};
  std::uint64_t size = 0;
};

// Opens the file in three looks: lstat turns away links and special files, open takes the
// descriptor, and fstat describes what was really opened. Comparing device and inode catches a
// path that was switched to another file between the first two. The fstat result stays in `opened`
// as the reference for every later change check.
std::expected<uploadSource, problem> openUploadSource(const std::string& source) {
  struct stat first {};
  if (::lstat(source.c_str(), &first) != 0)
    return std::unexpected(explain("Open local file", systemError(errno, "look at " + source)));
  if (!S_ISREG(first.st_mode))
    return std::unexpected(problems::fileRequired("Open local file", situations::fileRequired::regularUpload,
                                                  "Choose a regular file to upload",
                                                  "Links and special files are not transferred."));
  uploadSource src;
  // O_NONBLOCK matters if a FIFO takes the path's place after lstat: a blocking open would wait
  // for a writer, whereas this returns and lets the fstat check refuse it. Regular files read as
  // usual.
  src.file.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (src.file.fd < 0)
    return std::unexpected(explain("Open local file", systemError(errno, "open " + source)));
  if (::fstat(src.file.fd, &src.opened) != 0 || !S_ISREG(src.opened.st_mode))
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
  return ::fstat(src.file.fd, &now) == 0 && sameSizeAndTime(now, src.opened);
}

// Reads from the local file, first giving the scope's error once it ended.
result<std::size_t> readSource(const uploadSource& src, const std::string& source,
                               const std::optional<context>& scope, std::span<char> buf) {
  if (scope) {
    if (auto e = scope->done()) return fail(*e);
  }
  for (;;) {
    ssize_t n = ::read(src.file.fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(systemError(errno, "read " + source));
  }
}

std::optional<std::string> uploadTempPath(const std::string& folder) {
  auto token = randomToken();
  if (!token) return std::nullopt;
  return joinPath(folder, ".tarvolin-" + *token + ".part");
}

// Exclusive creation makes the OPEN fail if the name is taken, so an existing file is never
// written into. In SFTP, attribute flags of 4 announce a permissions word; 0600 keeps the content
// private to the account until the final mode is set after the data.
void fillCreateTemp(sftp::fields& f, const std::string& temp) {
  f.str(temp).u32(sftp::openWrite | sftp::openCreate | sftp::openExclusive).u32(4).u32(0600);
}

// The OpenSSH rename replaces an existing destination in one step. The hard link fails when the
// destination exists, which is what protects a file that appeared after the earlier check.
const char* publishExtension(bool replace) {
  return replace ? "posix-rename@openssh.com" : "hardlink@openssh.com";
}

// The rest of uploadWith once the local file is open.
fileOutcome uploadFrom(sftp::wire& w, const std::string& source, uploadSource& src, const std::string& folder,
                       transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& o) {
  fileOutcome out;
  auto failWith = [&](problem p) {
    out.issue = std::move(p);
    return out;
  };
  const std::uint64_t size = src.size;
  if (progress != nullptr) progress->setTotal(size);

  const std::string dest = joinPath(folder, baseName(source));
  const bool replace = o.replaces();
  auto token = randomToken();
  const std::string temp = token ? joinPath(folder, ".tarvolin-" + *token + ".part") : std::string();
  const bool haveExtension = replace ? w.atomicRename : w.hardlink;

  auto openFill = [&](sftp::fields& f) { fillCreateTemp(f, temp); };

  std::uint32_t mode = 0644;
  std::string handle;
  // These cases are judged one step at a time, before anything is created. Either the destination
  // was already looked at, or the upload cannot proceed for want of the extension or a token;
  // judging first means an existing destination is reported ahead of those reasons.
  if (o.checked || !haveExtension || !token) {
    checkedDestination seen = o.checked ? *o.checked : checkedDestination(w.stat(dest));
    std::optional<problem> refused;
    mode = *judgeDestination(seen, replace || o.planned, refused);
    if (refused) return failWith(std::move(*refused));
    if (!haveExtension) {
      if (replace) return failWith(problems::safeReplaceUnavailable());
      return failWith(problems::safeUploadUnavailable());
    }
    if (!token) return failWith(explain("Prepare upload", token.error()));
    // Recorded before the OPEN goes out: if the connection breaks before the answer, the server
    // may have created the file, and the caller needs its name. The name is dropped again only
    // when the server answered with a status, which means the OPEN was refused.
    o.leftover = temp;
    auto body = w.call(sftp::OPEN, sftp::HANDLE, openFill);
    if (!body) {
      if (sftp::statusOf(body.error())) o.leftover.clear();
      return failWith(explain("Open server destination", body.error()));
    }
    handle = body->str();
  } else {
    o.leftover = temp;
    std::optional<error> overall;
    // Checks the destination and creates the temporary file in one round trip. The price is that
    // the OPEN may succeed although the destination is then refused, which the branch below has to
    // undo.
    auto replies = sftp::exchange(w,
                                  {{sftp::LSTAT, sftp::ATTRS, [&](sftp::fields& f) { f.str(dest); }},
                                   {sftp::OPEN, sftp::HANDLE, openFill}},
                                  overall);
    if (overall) return failWith(explain("Check server destination", *overall));
    checkedDestination seen = replies[0].err ? checkedDestination(std::unexpected(*replies[0].err))
                                             : checkedDestination(replies[0].body->attrs());
    std::optional<problem> refused;
    mode = *judgeDestination(seen, replace || o.planned, refused);
    if (refused) {
      // The temporary file exists although the upload is refused, so it is closed and removed in
      // one batch. clean[1] is the REMOVE answer, and an already missing file counts as removed;
      // otherwise the name stays in leftover and is added to the message.
      if (!replies[1].err) {
        std::string h = replies[1].body->str();
        std::optional<error> second;
        auto clean = sftp::exchange(w,
                                    {{sftp::CLOSE, sftp::STATUS, [&](sftp::fields& f) { f.blob(h); }},
                                     {sftp::REMOVE, sftp::STATUS, [&](sftp::fields& f) { f.str(temp); }}},
                                    second);
        if (!clean[1].err || sftp::isNoSuchFile(*clean[1].err)) {
          o.leftover.clear();
        } else {
          appendTemp(*refused, temp);
        }
      } else if (sftp::statusOf(*replies[1].err)) {
        o.leftover.clear();
      }
      return failWith(std::move(*refused));
    }
    if (replies[1].err) {
      if (sftp::statusOf(*replies[1].err)) o.leftover.clear();
      return failWith(explain("Open server destination", *replies[1].err));
    }
    handle = replies[1].body->str();
  }

  // Clean-up C: the temporary file goes at once where the session still can.
  sftp::finishWrite finish;
  // The handle is closed here only if writeFile did not already send the closing requests; a
  // second CLOSE would use a handle the server has given up. leftover is cleared just when the
  // server confirms the file is gone.
  auto cleanUp = [&](problem p) {
    if (!finish.sent) (void)w.closeHandle(handle);
    auto removed = w.remove(temp);
    if (removed || sftp::isNoSuchFile(removed.error())) {
      o.leftover.clear();
    } else {
      appendTemp(p, temp);
    }
    return failWith(std::move(p));
  };

  finish.mode = mode;
  // The closing requests may follow the data only if exactly the expected bytes went out and the
  // local file is unchanged. Otherwise finish.sent stays false, and that is how the checks below
  // and cleanUp learn that the handle is still open.
  finish.ready = [&](std::uint64_t sent) { return sent == size && unchangedSince(src); };
  auto reader = [&](std::span<char> buf) { return readSource(src, source, o.ctx, buf); };
  context gateCtx = o.ctx ? *o.ctx : w.ctx();
  auto gate = [&](std::uint32_t n) { return pacedGate(w, gateCtx, bandwidth, flowDirection::upload, n); };
  auto outcome = sftp::writeFile(
      w, handle, reader, gate,
      [&](std::uint64_t n) {
        if (progress != nullptr) progress->add(n);
      },
      &finish);
  // The order of these tests picks the message. A read or write error comes first, then a wrong
  // byte count, such as 800 sent of 1000, then a file of the right length whose time moved, and
  // last an error from closing.
  if (outcome.err) {
    if (sftp::isLocalError(*outcome.err)) return cleanUp(explain("Read local file", *outcome.err));
    return cleanUp(explain("Write to server", *outcome.err));
  }
  if (outcome.sent != size)
    return cleanUp(localFileChanged("Read local file", situations::sourceChanged::retryUpload,
                                    "Wait for the file to finish saving, then try the upload again."));
  if (!finish.sent || !unchangedSince(src))
    return cleanUp(localFileChanged("Read local file", situations::sourceChanged::saving,
                                    "Wait for it to finish saving, then try again."));
  if (finish.closeErr) return cleanUp(explain("Close server file", *finish.closeErr));

  bool permissionsSet = !finish.setErr;
  // Setting the mode on the open handle failed, so it is tried once more by path, before
  // publishing, while the file still has its temporary name. A second failure does not stop the
  // upload; it becomes the problem reported after publishing.
  if (!permissionsSet) permissionsSet = static_cast<bool>(w.setstat(temp, mode));

  // The last point at which the caller can refuse: the temporary file is complete and closed but
  // not yet visible under its final name.
  if (o.beforePublish) {
    if (auto refused = o.beforePublish(temp)) {
      finish.sent = true;  // the handle is closed already
      return cleanUp(std::move(*refused));
    }
  }
  // Set before sending, because a connection lost from here on leaves it unknown whether the
  // destination was published.
  o.publishSent = true;
  const char* ext = publishExtension(replace);
  std::optional<error> overall;
  // REMOVE follows the publish request whatever its result. After a rename the temporary name is
  // gone and the answer is "no such file"; after a hard link it drops the extra name; after a
  // failed publish it is the clean-up. All of these count in tempGone.
  auto published = sftp::exchange(
      w,
      {{sftp::EXTENDED, sftp::STATUS, [&](sftp::fields& f) { f.str(ext).str(temp).str(dest); }},
       {sftp::REMOVE, sftp::STATUS, [&](sftp::fields& f) { f.str(temp); }}},
      overall);
  const bool tempGone = !published[1].err || sftp::isNoSuchFile(*published[1].err);
  if (!published[0].err) {
    out.path = dest;
    if (tempGone) {
      o.leftover.clear();
    } else {
      problem p = problems::tempRemains();
      appendTemp(p, temp);
      out.issue = std::move(p);
      return out;
    }
    if (!permissionsSet) out.issue = problems::permissionsNotSet(mode);
    return out;
  }
  problem p;
  // A failed hard link does not say why, so a look at the destination tells a taken name from
  // other causes. After a broken exchange the look is skipped, since the session could not answer
  // it.
  auto now = overall ? result<attributes>(std::unexpected(*overall)) : w.stat(dest);
  if (replace || !now) {
    p = explain("Complete upload", *published[0].err);
  } else {
    p = problems::destinationExists();
  }
  if (tempGone) {
    o.leftover.clear();
  } else {
    appendTemp(p, temp);
  }
  return failWith(std::move(p));
}

// One file of uploadRun on its way: each step sends its requests in a round
// shared with the other files in flight, and the answers move it to the next.
struct runFile {
  enum class step { alone, open, write, publish, confirm, clean, finished };

  queuedUpload job;
  uploadSource src;
  step next = step::open;
  step sent = step::finished;  // the step whose requests are in the round
  std::size_t first = 0;       // those requests' place in the round
  bool replace = false;
  std::string dest, temp, handle;
  std::uint32_t mode = 0644;
  std::string data;                   // the whole (small) file
  std::vector<std::uint32_t> writes;  // bytes of each WRITE sent
  bool closeOnClean = false;          // the clean-up closes the handle first
  bool setstatAgain = false;          // FSETSTAT failed: SETSTAT before publishing
  bool permissionsSet = true;
  bool tempGone = false;
  // Keeps the publish error while confirm asks whether the destination exists; it is reported if
  // that gives no better reason.
  std::optional<error> publishErr;
  // Wound back because an earlier file failed. It goes to the done callback as a separate argument
  // and does not count as a failure of its own.
  bool abandoned = false;
  fileOutcome out;
};

// Works a window of uploads through shared rounds. Each turn takes new files, hands over finished
// ones from the front, then sends the next step of those in flight. A file may finish early but
// waits for those before it, so callbacks come in the order taken.
class uploadRunner {
 public:
  uploadRunner(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
               const bandwidthScope* bandwidth, const std::function<std::optional<queuedUpload>()>& next)
      : w_(w), lim_(lim), progress_(progress), bandwidth_(bandwidth), next_(next) {}

  // Ends when the window is empty and either the supply ran out or a failure stopped it. After a
  // failure the loop keeps going until the files still in the window have been cleaned up and
  // delivered.
  void run() {
    for (;;) {
      admit();
      deliver();
      if (files_.empty()) {
        if (exhausted_ || stopping_) return;
        continue;
      }
      runFile& front = *files_.front();
      // Nothing is taken after a file marked alone, so once it reaches the front the earlier ones
      // are delivered and the wire is free for uploadFrom, which runs it to the end.
      if (front.next == runFile::step::alone && files_.size() == 1) {
        front.out = uploadFrom(w_, front.job.source, front.src, front.job.folder, progress_, bandwidth_,
                               front.job.options);
        front.next = runFile::step::finished;
        continue;
      }
      round();
    }
  }

 private:
  using step = runFile::step;

  bool holdsAlone() const {
    return std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f->next == step::alone; });
  }

  // Takes files while there is room; one that must run alone is the last
  // taken until it ran.
  void admit() {
    // A limit of 0 files is treated as 1, as otherwise nothing would be taken and run() would not
    // end.
    while (!stopping_ && !exhausted_ && !failedLocally_ &&
           files_.size() < std::max<std::size_t>(lim_.files, 1) && !holdsAlone()) {
      auto job = next_();
      if (!job) {
        exhausted_ = true;
        return;
      }
      // Allocated on the heap so that its address holds while the deque grows and shrinks; the
      // request lambdas keep references to it.
      auto f = std::make_unique<runFile>();
      f->job = std::move(*job);
      transferOptions& o = f->job.options;
      auto src = openUploadSource(f->job.source);
      if (!src) {
        f->out.issue = std::move(src.error());
        f->next = step::finished;
        // The file is queued even though it could not be opened, so its problem is delivered after
        // the results of the files before it.
        files_.push_back(std::move(f));
        failedLocally_ = true;  // its delivery ends the run: nothing is taken after it
        return;
      }
      f->src = std::move(*src);
      f->replace = o.replaces();
      const bool haveExtension = f->replace ? w_.atomicRename : w_.hardlink;
      auto temp = uploadTempPath(f->job.folder);
      // Under a speed limit each block should leave when the limit lets it,
      // which the pipelined loop of a file on its own does.
      const bool limited = bandwidth_ != nullptr && bandwidth_->limiter != nullptr &&
                           bandwidth_->limiter->rate(flowDirection::upload) > 0;
      // A shared round has no place for a destination check done earlier or a callback before
      // publishing, and it holds the whole file in memory, which smallFile bounds. A missing
      // extension or token also goes this way, because uploadFrom produces the matching problem.
      if (o.checked || o.beforePublish || !haveExtension || !temp || limited ||
          f->src.size > lim_.smallFile) {
        f->next = step::alone;
      } else {
        if (progress_ != nullptr) progress_->setTotal(f->src.size);
        f->dest = joinPath(f->job.folder, baseName(f->job.source));
        f->temp = *temp;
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
      // The callback for the failing file runs before the later ones are wound back. Those with
      // nothing sent become finished at once and leave in this same loop; the others need a clean
      // round first.
      const bool failed = f->out.issue.has_value() && !f->abandoned;
      if (f->job.done) f->job.done(f->job, f->out, f->abandoned);
      if (failed && !stopping_) {
        stopping_ = true;
        for (auto& later : files_) abandon(*later);
      }
    }
  }

  // A file after a failed one never reaches its final name.
  static void abandon(runFile& f) {
    switch (f.next) {
      case step::alone:
      case step::open:  // taken, nothing sent yet
        f.abandoned = true;
        f.job.options.leftover.clear();
        f.next = step::finished;
        break;
      // In the write step the OPEN has been answered but no CLOSE sent, so the clean-up must close
      // the handle. In the publish step the CLOSE went out with the data, and only the temporary
      // file is left to remove.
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

  // Collects one step of each eligible file into a single exchange and gives every file its own
  // slice of the answers. `first` marks where the slice begins, and `sent` left at finished marks
  // a file that takes no part.
  void round() {
    std::vector<sftp::sftpRequest> requests;
    // Behind a file that is failing, the files after it wait: they are wound
    // back once its problem is delivered, so none of them publishes first.
    bool failing = false;
    for (auto& f : files_) {
      f->first = requests.size();
      f->sent = step::finished;
      const bool ownEnd = f->next == step::clean || f->next == step::confirm;
      if (!failing || ownEnd) compose(*f, requests);
      // Evaluated after compose, since composing can itself uncover a local problem. A file
      // awaiting confirm counts as failing as well: its publish has failed and only the wording is
      // open.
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

  void compose(runFile& f, std::vector<sftp::sftpRequest>& out) {
    using sftp::fields;
    transferOptions& o = f.job.options;
    // Must run before the switch: a file that cannot be read or has changed moves to clean here,
    // and the switch then sends the clean-up in this same round instead of the data.
    if (f.next == step::write) prepareWrite(f);
    switch (f.next) {
      case step::open:
        out.push_back({sftp::LSTAT, sftp::ATTRS, [&f](fields& b) { b.str(f.dest); }});
        out.push_back({sftp::OPEN, sftp::HANDLE, [&f](fields& b) { fillCreateTemp(b, f.temp); }});
        break;
      case step::write: {
        const std::uint32_t block = std::max<std::uint32_t>(w_.lim().blockSize, 1);
        // With a block of 32768, a file of 70000 bytes gives pieces of 32768, 32768 and 4464 at
        // offsets 0, 32768 and 65536. An empty file gives no WRITE, only the two requests below.
        // The pieces are views into f.data, which must stay untouched until the exchange returns.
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
        // This optional request shifts the answers: with it they are SETSTAT, publish, REMOVE,
        // without it publish, REMOVE. take() has to count the same way.
        if (f.setstatAgain)
          out.push_back(
              {sftp::SETSTAT, sftp::STATUS, [&f](fields& b) { b.str(f.temp).u32(4).u32(f.mode & 0777); }});
        o.publishSent = true;
        out.push_back({sftp::EXTENDED, sftp::STATUS,
                       [&f](fields& b) { b.str(publishExtension(f.replace)).str(f.temp).str(f.dest); }});
        out.push_back({sftp::REMOVE, sftp::STATUS, [&f](fields& b) { b.str(f.temp); }});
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
    if (got != f.src.size)
      return cleanWith(f,
                       localFileChanged("Read local file", situations::sourceChanged::retryUpload,
                                        "Wait for the file to finish saving, then try the upload again."),
                       true);
    const context gateCtx = o.ctx ? *o.ctx : w_.ctx();
    const std::uint32_t block = std::max<std::uint32_t>(w_.lim().blockSize, 1);
    for (std::uint64_t at = 0; at < got; at += block) {
      auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, got - at));
      if (auto ok = throttle(gateCtx, bandwidth_, flowDirection::upload, n); !ok)
        return cleanWith(f, explain("Read local file", sftp::localError(ok.error())), true);
    }
    // Checked after the waits, which can take time, so that a file rewritten meanwhile is not
    // sent.
    if (!unchangedSince(f.src))
      return cleanWith(f,
                       localFileChanged("Read local file", situations::sourceChanged::saving,
                                        "Wait for it to finish saving, then try again."),
                       true);
  }

  // Judges the answers by `sent`, the step that produced them, and sets `next`. The indexes into
  // `r` depend on compose() having pushed its requests in the matching order.
  void take(runFile& f, std::span<sftp::batchReply> r, const std::optional<error>& overall) {
    transferOptions& o = f.job.options;
    switch (f.sent) {
      case step::open: {
        // leftover is kept on purpose: the exchange broke, so the temporary file may or may not
        // have been created.
        if (overall) return finish(f, explain("Check server destination", *overall));
        checkedDestination seen = r[0].err ? checkedDestination(std::unexpected(*r[0].err))
                                           : checkedDestination(r[0].body->attrs());
        std::optional<problem> refused;
        f.mode = *judgeDestination(seen, f.replace || o.planned, refused);
        if (refused) {
          if (!r[1].err) {
            // The OPEN had gone out beside the check and succeeded, so its handle is stored for
            // the clean round to close.
            f.handle = r[1].body->str();
            return cleanWith(f, std::move(*refused), true);
          }
          if (sftp::statusOf(*r[1].err)) o.leftover.clear();
          return finish(f, std::move(*refused));
        }
        if (r[1].err) {
          if (sftp::statusOf(*r[1].err)) o.leftover.clear();
          return finish(f, explain("Open server destination", *r[1].err));
        }
        f.handle = r[1].body->str();
        f.next = step::write;
        return;
      }
      case step::write: {
        std::optional<error> failed;
        // The first failed WRITE supplies the error, and progress stops counting there even if
        // later blocks were accepted.
        for (std::size_t i = 0; i < f.writes.size(); ++i) {
          if (r[i].err) {
            if (!failed) failed = *r[i].err;
          } else if (!failed && progress_ != nullptr) {
            progress_->add(f.writes[i]);
          }
        }
        // The answers after the WRITEs are FSETSTAT and CLOSE: with three blocks they are r[3] and
        // r[4].
        const auto& setErr = r[f.writes.size()].err;
        const auto& closeErr = r[f.writes.size() + 1].err;
        f.data = std::string();
        // The CLOSE was part of this round, so the clean-up must not send another, here or in the
        // two cases below.
        if (failed) return cleanWith(f, explain("Write to server", *failed), false);
        if (!unchangedSince(f.src))
          return cleanWith(f,
                           localFileChanged("Read local file", situations::sourceChanged::saving,
                                            "Wait for it to finish saving, then try again."),
                           false);
        if (closeErr) return cleanWith(f, explain("Close server file", *closeErr), false);
        f.setstatAgain = setErr.has_value();
        f.next = step::publish;
        return;
      }
      case step::publish: {
        std::size_t at = 0;
        if (f.setstatAgain) f.permissionsSet = !r[at++].err;
        const auto& published = r[at];
        const auto& removed = r[at + 1];
        f.tempGone = !removed.err || sftp::isNoSuchFile(*removed.err);
        if (!published.err) {
          f.out.path = f.dest;
          if (f.tempGone) {
            o.leftover.clear();
            if (!f.permissionsSet) f.out.issue = problems::permissionsNotSet(f.mode);
          } else {
            problem p = problems::tempRemains();
            appendTemp(p, f.temp);
            f.out.issue = std::move(p);
          }
          f.next = step::finished;
          return;
        }
        // With replace an existing destination is no explanation, and after a broken exchange a
        // question would go unanswered, so both report the publish error directly. Only a failed
        // hard link goes on to confirm.
        if (overall || f.replace) return settlePublish(f, explain("Complete upload", *published.err));
        f.publishErr = *published.err;
        f.next = step::confirm;
        return;
      }
      case step::confirm:
        // A destination that cannot be seen leaves the original publish error as the best account;
        // one that is there explains why the link failed.
        if (r[0].err) return settlePublish(f, explain("Complete upload", *f.publishErr));
        return settlePublish(f, problems::destinationExists());
      case step::clean: {
        // REMOVE is the second answer when a CLOSE went first, otherwise the only one. An
        // abandoned file has no problem text to extend, so its remaining temporary file shows only
        // through leftover.
        const auto& removed = r[f.closeOnClean ? 1 : 0];
        if (!removed.err || sftp::isNoSuchFile(*removed.err)) {
          o.leftover.clear();
        } else if (f.out.issue) {
          appendTemp(*f.out.issue, f.temp);
        }
        f.next = step::finished;
        return;
      }
      default:
        return;
    }
  }

  static void finish(runFile& f, problem p) {
    f.out.issue = std::move(p);
    f.next = step::finished;
  }

  // A publish that failed: the problem, and whether the temporary file remains.
  static void settlePublish(runFile& f, problem p) {
    if (f.tempGone) {
      f.job.options.leftover.clear();
    } else {
      appendTemp(p, f.temp);
    }
    finish(f, std::move(p));
  }

  sftp::wire& w_;
  // Held by reference, like the wire and the supplier function, so all of them must outlive the
  // runner; uploadRun keeps to this by using it within a single expression.
  const overlapLimits& lim_;
  transferProgress* progress_;
  const bandwidthScope* bandwidth_;
  const std::function<std::optional<queuedUpload>()>& next_;
  std::deque<std::unique_ptr<runFile>> files_;  // in the order taken
  bool exhausted_ = false;
  bool stopping_ = false;
  // Stops admission as soon as a file fails to open, possibly some rounds before its delivery sets
  // stopping_. The files ahead of it still run to their end.
  bool failedLocally_ = false;
};

}  // namespace

fileOutcome uploadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                       transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& o) {
  auto src = openUploadSource(source);
  if (!src) return fileOutcome{{}, std::move(src.error())};
  return uploadFrom(w, source, *src, folder, progress, bandwidth, o);
}

void uploadRun(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
               const bandwidthScope* bandwidth, const std::function<std::optional<queuedUpload>()>& next) {
  uploadRunner(w, lim, progress, bandwidth, next).run();
}

// Tells whether continuing later could help. Cancellation and timeouts qualify first; local
// errors, answers with a server status and a changed size do not, since a repeat would meet the
// same state. What remains is treated as trouble with the connection.
bool resumableSFTPError(const error& e) {
  if (e.cancelledOrTimedOut()) return true;
  if (sftp::isLocalError(e) || sftp::statusOf(e) || sftp::isSizeChanged(e)) return false;
  return true;
}

// Compares the last bytes kept locally with the same range on the server before a download
// continues behind them. False means start over: there is no tail, the server refused or ended
// early, or the bytes differ. An error is returned only when the connection failed and nothing
// could be decided.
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
    // The server may answer with less or more than needed. For a tail from 900 to 1000, a first
    // answer of 60 bytes moves on to 960, and of the next one at most 40 are kept.
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), end - at));
    server.append(piece->data(), keep);
    at += keep;
  }
  return server == t->second;
}

// Fetches one file into a local partial file and publishes it. The attributes from the first STAT
// are the reference: the opened handle, the handle after the last byte and the path at the end
// must all still match, so a file that changed on the way is not published.
fileOutcome downloadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                         transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& o) {
  fileOutcome out;
  auto failWith = [&](problem p) {
    out.issue = std::move(p);
    return out;
  };
  const bool replace = o.replaces();
  std::string name = baseName(source);
  if (auto bad = checkLocalName(name, "Prepare download")) return failWith(std::move(*bad));
  const std::string dest = joinPath(folder, name);
  if (!o.planned) {
    if (auto refused = checkLocalDestination(dest, replace)) return failWith(std::move(*refused));
  }
  auto first = w.stat(source);
  if (!first) return failWith(explain("Open server file", first.error()));
  if (first->kind() != "file")
    return failWith(problems::fileRequired("Open server file", situations::fileRequired::download,
                                           "Choose a file to download",
                                           "Open a folder and select an individual file."));
  const attributes ref = *first;
  auto same = [&](const attributes& a) {
    return a.kind() == "file" && a.size == ref.size && a.sizeKnown == ref.sizeKnown &&
           a.modified == ref.modified;
  };
  if (progress != nullptr) progress->setTotal(ref.size);

  auto prepared =
      prepareDownload(folder, dest, o.resume, source, ref.size, ref.sizeKnown, ref.modified, o.partial);
  if (!prepared) return failWith(explain("Open local destination", prepared.error()));
  partialDownload& part = **prepared;  // discarded on every way out unless kept

  auto opened = w.open(source, sftp::openRead);
  if (!opened) return failWith(explain("Open server file", opened.error()));
  std::string handle = *opened;
  bool handleOpen = true;
  // Closes the server handle on each early return. It refers to handleOpen, so clearing that flag
  // once the CLOSE has been sent prevents a second one.
  struct closeOnExit {
    sftp::wire& w;
    std::string& h;
    bool& open;
    ~closeOnExit() {
      if (open) (void)w.closeHandle(h);
    }
  } closer{w, handle, handleOpen};

  // Rule K: keep what arrived when the failure is worth resuming.
  auto keepOr = [&](problem p, const error& e) {
    // The problem is marked resumable only if keep() succeeded; otherwise the partial file is
    // dropped and a resume would find nothing.
    if (resumableSFTPError(e) && part.keep()) markResumable(p);
    return failWith(std::move(p));
  };

  auto st = w.fstat(handle);
  if (!st) return failWith(explain("Read server file", st.error()));
  if (!same(*st)) return failWith(problems::serverFileChanged());
  if (!o.resume.empty() && progress != nullptr) progress->resumeFrom(part.start());
  // Content from an earlier attempt is used only if its tail still matches the server. On a
  // mismatch the partial file is restarted and progress goes back to 0, so the read below begins
  // at offset 0.
  if (part.start() > 0) {
    auto match = verifySFTPTail(w, handle, part);
    if (!match) return keepOr(explain("Read server file", match.error()), match.error());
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
    // The error is also stored aside because readFileFrom reports a single status: without the
    // copy, a local write failure could not be told from a server read failure.
    if (auto ok = part.writeAt(bytes, offset); !ok) {
      writeFailure = ok.error();
      return ok;
    }
    if (progress != nullptr) progress->add(bytes.size());
    return {};
  };
  if (auto ok = sftp::readFileFrom(w, handle, part.start(), ref.size, gate, store); !ok) {
    const error& e = ok.error();
    // A changed size is reported first, as keeping the partial file would preserve outdated
    // content. Resumable errors, including a cancelled scope seen in `store`, come next, and only
    // then is a local write failure named.
    if (sftp::isSizeChanged(e)) return failWith(problems::serverFileChanged());
    if (resumableSFTPError(e)) return keepOr(explain("Read server file", e), e);
    if (writeFailure) return failWith(explain("Write local file", *writeFailure));
    return failWith(explain("Read server file", e));
  }
  // The closing checks go out as one batch: the server answers them in order
  // and each is still judged in that order, so a small file costs one round
  // trip here instead of three.
  std::optional<error> overall;
  auto closing = sftp::exchange(w,
                                {{sftp::FSTAT, sftp::ATTRS, [&](sftp::fields& f) { f.blob(handle); }},
                                 {sftp::CLOSE, sftp::STATUS, [&](sftp::fields& f) { f.blob(handle); }},
                                 {sftp::LSTAT, sftp::ATTRS, [&](sftp::fields& f) { f.str(source); }}},
                                overall);
  // The CLOSE has gone out whatever its answer, so the exit guard must not send it again.
  handleOpen = false;
  auto again = attributesOf(closing[0]);
  if (!again) return failWith(explain("Read server file", again.error()));
  if (!same(*again)) return failWith(problems::serverFileChanged());
  if (closing[1].err) return failWith(explain("Close server file", *closing[1].err));
  auto last = attributesOf(closing[2]);
  if (!last) {
    // The path vanished after the download began, which is reported as a change of the file and
    // not as a read error.
    if (sftp::isNoSuchFile(last.error())) return failWith(problems::serverFileChanged());
    return failWith(explain("Read server file", last.error()));
  }
  if (!same(*last)) return failWith(problems::serverFileChanged());
  // Closing comes before publishing so that an error reported only at close stops the file from
  // getting its final name.
  if (auto ok = part.closeFile(); !ok) return failWith(explain("Close local file", ok.error()));
  if (o.beforePublish) {
    if (auto refused = o.beforePublish(part.part())) return failWith(std::move(*refused));
  }
  o.publishSent = true;
  if (auto ok = part.publish(dest, replace); !ok) return failWith(explain("Complete download", ok.error()));
  out.path = dest;
  return out;
}

// Deletes a leftover temporary file by path and is strict about what it accepts: the path must
// already be in clean form, carry a temporary name and show a regular file. An absent file is
// success, both at the look and at the removal, so a repeated call does no harm.
status removeUploadTemp(sftp::wire& w, const std::string& path) {
  if (path.empty() || cleanPath(path) != path || !uploadTempName(baseName(path)))
    return fail(makeError(errorKind::other, "not an upload temporary file"));
  auto a = w.stat(path);
  if (!a) {
    if (sftp::isNoSuchFile(a.error())) return {};
    return fail(a.error());
  }
  if (a->kind() != "file") return fail(makeError(errorKind::other, "not a regular file"));
  auto removed = w.remove(path);
  if (!removed && !sftp::isNoSuchFile(removed.error())) return fail(removed.error());
  return {};
}

// Brings the advice in `p` into line with what became of the temporary file. If it remains, its
// name is added once, also when the upload had already named it; if it is gone, the phrases that
// speak of it are taken out and a note on the removal is added.
void reportUploadTemp(problem& p, const std::string& path, bool removed) {
  const std::string hint = std::string(tempHint) + baseName(path);
  auto eraseAll = [&](std::string_view what) {
    for (auto at = p.next.find(what); at != std::string::npos; at = p.next.find(what))
      p.next.erase(at, what.size());
  };
  if (!removed) {
    if (p.next.find(hint) == std::string::npos) p.next += hint;
    markNextReworded(p);
    return;
  }
  eraseAll(hint);
  if (p.code == codes::transferCancelled) {
    // The temporary file was still there under its own name, so nothing was
    // published: asking to check the destination would contradict the note.
    p.next = std::string(uploadStoppedNext) + removedUploadNote;
    p.parameters = wording(situations::transferCancelled::uploadRemoved);
    return;
  }
  eraseAll(" The destination may hold a partial or temporary file.");
  eraseAll(" An unfinished transfer may leave a temporary file.");
  constexpr std::string_view from = "a complete, partial or temporary file";
  // The replacement does not contain the searched phrase, so each pass leaves one occurrence fewer
  // and the loop ends. Only the temporary file is ruled out here; a complete file may still have
  // been published.
  for (auto at = p.next.find(from); at != std::string::npos; at = p.next.find(from))
    p.next.replace(at, from.size(), "a complete file");
  p.next = std::string(trimSpace(p.next)) + removedUploadNote;
  markNextReworded(p);
}

}  // namespace tarvolin
