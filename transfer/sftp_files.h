#pragma once
// One file up to or down from an SFTP server, published so that the final
// name never shows a half-written file and nothing is overwritten that the
// user did not ask to replace. Both run inside an open session.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/bandwidth.h"
#include "core/partial_download.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "sftp/codec.h"
#include "sftp/pipeline.h"
#include "sftp/wire.h"

namespace tarvolin {

// The destination's attributes as a caller already read them, or that read's error.
using checkedDestination = result<sftp::attributes>;

// How an upload treats what it found at its destination (`seen`): nothing
// there gives the new file's mode 0644; a regular file, when it is to be
// replaced (`replaceOrPlanned`), gives its own permission bits; anything else
// sets `refused` (the name is taken, it is not a regular file, or the look
// failed) and gives 0.
result<std::uint32_t> judgeDestination(const checkedDestination& seen, bool replaceOrPlanned,
                                       std::optional<problem>& refused);

// How a large download is read, or a large upload written, in several
// ranges at once, each over a session of its own: one `ssh` is bound by one
// processor's cipher speed.
struct rangeLimits {
  // Files with at least this many bytes still to come go in ranges.
  std::uint64_t threshold = std::uint64_t{256} << 20;
  // Sessions move the file in pieces of this size, handed out in order, so
  // the saved prefix that a resume keeps trails the fastest session little.
  std::uint64_t piece = std::uint64_t{32} << 20;
  // Sessions moving one file, the transfer's own one included.
  std::size_t sessions = 3;
};

// The work of one extra session on its wire; a problem keeps the session
// from being lent again.
using rangeWork = std::function<std::optional<problem>(sftp::wire&)>;
// Starts up to `want` sessions of the transfer's account beside its own,
// each on a thread of its own running `work` within `parent`, and gives the
// threads (joined when they go). A session that cannot be had, for want of a
// free transfer slot or because the server refuses it, is simply not there.
using rangeSessions =
    std::function<std::vector<std::jthread>(const context& parent, std::size_t want, const rangeWork& work)>;

// The options of one file transfer; made by the caller, partly written back.
struct transferOptions {
  bool overwrite = false;  // the user confirmed replacing an existing destination
  // The caller moves an existing destination away itself (in beforePublish):
  // publishing never replaces, but an existing regular file is accepted.
  bool planned = false;
  std::optional<context> ctx;  // its end stops reading an upload's file and storing a download's blocks
  // Called with the temporary path after every check, just before publishing.
  std::function<std::optional<problem>(const std::string& temporary)> beforePublish;
  // In a run of downloads: whether beforePublish would pass without waiting
  // now; while it would wait, the lane's other files go on first. None: yes.
  std::function<bool()> publishDue;
  bool publishSent = false;  // the destination may have been touched
  // A download's published file takes these permission bits instead of the
  // usual ones (a beforePublish that set an original aside gives its bits).
  std::optional<std::uint32_t> publishMode;
  std::string resume;    // the account identity that makes downloads resumable
  std::string leftover;  // the server temporary file while it may exist
  // A download's part file that could not be removed after a failure.
  std::string localLeftover;
  std::optional<checkedDestination> checked;
  partialLimits partial;
  // In a run of uploads: published only once every file taken before it was
  // handed over, so the run publishes in order however many files it keeps
  // in flight; such a file shares its rounds with the others even with a
  // beforePublish.
  bool inTurn = false;
  // The published file looked at in the round that published it, for a
  // caller that checks it next (an upload's `published`).
  bool lookAfterPublish = false;
  std::optional<checkedDestination> published;
  // In a run of uploads: a caller's own requests that go out in the
  // publishing round just before the publish (asked once, right after
  // beforePublish passed), and where their answers go, read in that round
  // before the publish's own answer is judged.
  std::function<std::vector<sftp::sftpRequest>()> withPublish;
  std::function<void(std::span<sftp::batchReply>)> withPublishAnswered;
  // A download's own check of the server file as first looked at, before
  // anything is prepared; its problem ends the file.
  std::function<std::optional<problem>(const sftp::attributes& first)> judgeSource;
  // A download may read, and an upload write, a large file over these
  // sessions too; none: one stream.
  rangeSessions ranges;
  rangeLimits ranged;

  bool replaces() const { return overwrite && !planned; }
};

// What a file transfer gives: the published path (only on success, with or
// without a warning) and its problem or warning.
struct fileOutcome {
  std::string path;
  std::optional<problem> issue;
};

// Uploads the local file `source` into the server folder `folder`: a temporary
// ".tarvolin-<48 hex>.part" created exclusively beside the destination, written
// in a pipeline, closed with the destination's mode, then published by
// hardlink@openssh.com (a new file) or posix-rename@openssh.com (a confirmed
// replacement). With `options.ranges`, a file of at least
// `options.ranged.threshold` bytes is written in pieces over the extra
// sessions it gives as well as over `w`, all into that one temporary file,
// which `w` alone creates, checks for the local size and closes once every
// piece was acknowledged; without extra sessions `w` writes it all. A run of
// uploads (uploadRun) with this one file. `progress` and `bandwidth` may be
// null. The session's thread.
fileOutcome uploadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                       transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& options);

// Downloads the server file `source` into the local folder `folder` through a
// part file (resumed when `options.resume` names the account and an earlier
// attempt kept one), checking the server file before, during and after, then
// publishes it locally. With `options.ranges`, a file with at least
// `options.ranged.threshold` bytes still to come is read in pieces over the
// extra sessions it gives as well as over `w`; every piece goes into the one
// part file, the closing checks and the publish follow once all arrived, and
// without extra sessions `w` reads it all. The session's thread.
fileOutcome downloadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                         transferProgress* progress, const bandwidthScope* bandwidth,
                         transferOptions& options);

// How a lane overlaps consecutive files (uploadRun, downloadRun). Over a
// distance each file costs a few round trips, so the files in flight, not
// the bandwidth, bound a folder of small ones: the lanes of one session
// together keep lanes × `files` of them going.
inline constexpr std::size_t laneWindowFiles = 64;
inline constexpr std::uint64_t laneWindowBytes = std::uint64_t{2} << 20;
struct overlapLimits {
  std::size_t files = laneWindowFiles;    // files one lane keeps in flight together
  std::uint64_t bytes = laneWindowBytes;  // data one round of a lane carries beyond its first file's
  std::uint64_t smallFile = 1u << 18;     // bytes up to which a file's data goes out in one batch
};

// One file of a run of uploads: what uploadWith takes, and where its end goes.
struct queuedUpload {
  std::string source;
  std::string folder;
  transferOptions options;
  // Called once: the outcome of the file, or `abandoned`
  // (empty outcome) when an earlier file of the run failed first and this one
  // was wound back before publishing; `options.leftover` then names a
  // temporary file the session could not remove.
  std::function<void(queuedUpload& self, fileOutcome& outcome, bool abandoned)> done;
  // Set by `done` when the caller's own checks failed the file: the run then
  // ends as after a file's problem.
  bool endRun = false;
};

// Uploads the files `next` hands out (asked until it gives none) into their
// folders on `w`, each with the checks, publishing and clean-up described at
// uploadWith, but with the requests of up to `lim.files` consecutive files
// sent together: one file's publishing, the next one's data and the one
// after's opening share a round trip, instead of three round trips for each
// file in turn. Every answer is judged in the order a file on its own would
// judge it, and a file is published only after its own data, close and local
// checks passed. `done` sees every file taken, in the order taken. Once a file
// ends with a problem or warning, no more are taken, files before it still
// finish, and the files in flight after it are wound back (their temporary
// files removed). Files larger than `lim.smallFile`, files taken while a speed
// limit is in force, and those judged on their own (a given `checked`, a
// `beforePublish` of a file not `inTurn`, a server without the extension the
// upload needs) wait until the files before them ended and then write through
// the pipelined loop on their own. A server that refuses an open with a plain
// failure halves the files in flight, and that
// file is tried again under a new temporary name. The lane's thread.
void uploadRun(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
               const bandwidthScope* bandwidth, const std::function<std::optional<queuedUpload>()>& next);

// One file of a run of downloads: what downloadWith takes, and where its end goes.
struct queuedDownload {
  std::string source;
  std::string folder;
  transferOptions options;
  // Called once: the outcome of the file, or `abandoned` (empty outcome) when
  // an earlier file of the run failed first and this one was wound back
  // before publishing (its part removed).
  std::function<void(queuedDownload& self, fileOutcome& outcome, bool abandoned)> done;
};

// Downloads the files `next` hands out (asked until it gives none) into their
// local folders from `w`, each with the checks and publishing of downloadWith,
// but with the requests of up to `lim.files` consecutive files sent together:
// one file's closing checks, the next one's reads and the one after's look
// share a round trip. Every answer is judged in the order downloadWith would
// judge it. Files are published (each after its `beforePublish`) and handed
// to `done` in the order taken. Once a file ends with a problem or warning, no
// more are taken and the files in flight after it are wound back. Files larger
// than `lim.smallFile` (or of unknown size), files taken under a speed limit
// and resumable ones run as downloadWith once the files before them ended.
// An open refused with a plain failure halves the
// files in flight and is tried again. The lane's thread.
void downloadRun(sftp::wire& w, const overlapLimits& lim, transferProgress* progress,
                 const bandwidthScope* bandwidth, const std::function<std::optional<queuedDownload>()>& next);

// True when a download that failed with `e` should keep its part: the scope's
// stop or deadline, and every failure that is neither this computer's, nor a
// server status, nor a size change (lost connections, broken sessions).
bool resumableSFTPError(const error& e);

// Whether the server's bytes just before the part's start equal its tail.
// Gives the connection's error; a short or refused read is no match.
result<bool> verifySFTPTail(sftp::wire& w, const std::string& handle, partialDownload& part);

// The per-block wait of a pipelined read or write: the speed limit's wait for
// `n` bytes in direction `d`. Under a limit the requests queued so far go out
// before the wait, so that each leaves when the limit lets it and the
// server's bytes follow at the limit, instead of a whole window held back and
// then sent at once. A failed send shows again at the next reply, where the
// pipeline reads it as the connection's error.
status pacedGate(sftp::wire& w, const context& ctx, const bandwidthScope* bandwidth, flowDirection d,
                 std::uint32_t n);

// True for ".tarvolin-" + 48 lower-case hex digits + ".part".
bool uploadTempName(std::string_view name);
// A fresh upload temporary path in the server folder `folder`, or the error
// of the random source.
result<std::string> uploadTempPath(const std::string& folder);
// Adds to the next step of `p` the name of the temporary file `temp` that
// may remain on the server.
void noteTempRemains(problem& p, const std::string& temp);
// Removes a left-over upload temporary file through `w`: only a clean path
// whose name is an upload temporary name, only a regular file.
status removeUploadTemp(sftp::wire& w, const std::string& path);
// Rewrites the next step of `p` to say whether the temporary file `path` remains.
void reportUploadTemp(problem& p, const std::string& path, bool removed);

}  // namespace tarvolin
