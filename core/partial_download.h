#pragma once
// The hidden part file every download writes into, beside its destination.
// A download that can be recognised across attempts (a known account, size and
// modification time of the server file) gets a fixed part name and a small
// JSON resume record beside it, written when the part is made and brought up
// to date as bytes reach the disk, so that even an engine killed mid-way
// leaves a part whose saved prefix is proven. The next attempt of the same
// download checks both and continues after the bytes already saved. Blocks
// may arrive out of order; only the contiguous prefix counts as saved.
//
// Those names are guessable, and the folder may be one other accounts write
// to (/tmp, a shared folder): a part or record is only ever read when it is
// provably one this engine made, checked on the opened file (a regular file of
// this user, one link, writable by nobody else, reached without a link).
// Anything else under those names is left alone and the attempt starts afresh
// under a new name of its own. Parts and records are private (0600); only the
// published file gets the user's usual mode.
//
// How an FTP download uses it: `prepareDownload(folder, destination, resume
// identity, server path, size, size known, MDTM time)`; `start()` above 0 means
// bytes were kept: `resumeFrom(start())` on the progress, compare the server's
// bytes just before `start()` with `tail()` / `matchesTail` after REST, or
// `restart()` when they differ or REST is refused. Write with `writeAt` (an
// FTP stream writes in order: offset = start() + bytes so far; `partSink`
// wraps that as a byteSink). A failure worth resuming (`resumableFTPProblem`):
// `keep()`, and when it gives true mark the problem resumable. On success
// `closeFile()`, then `publish(destination, replace)`. The object's
// destructor discards what was not kept, so every way out is covered.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/fields.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "net/descriptor.h"
#include "net/error.h"

namespace tarvolin {

#define TARVOLIN_RESUME_RECORD_FIELDS(X) \
  X(std::int64_t, format, always)        \
  X(std::string, profile, always)        \
  X(std::string, source, always)         \
  X(std::string, destination, always)    \
  X(std::uint64_t, size, always)         \
  X(std::int64_t, modified, always)      \
  X(std::uint64_t, offset, always)
struct resumeRecord {
  TARVOLIN_FIELDS(resumeRecord, TARVOLIN_RESUME_RECORD_FIELDS)
};

struct partialLimits {
  std::size_t maxRecordBytes = 4096;
  std::size_t tailBytes = 65536;          // kept bytes compared with the server's before resuming
  std::chrono::seconds staleAge{604800};  // kept parts older than this are removed
  // The record's offset follows the saved bytes once this many more are on
  // the disk, or once this long has passed with any more: what a killed
  // engine can lose, against a flush of the disk per step.
  std::uint64_t provenBytes = 8 << 20;
  std::chrono::milliseconds provenPeriod{2000};
};

// The 64-digit identity of a download: SHA-256 of account, NUL, source, NUL,
// destination. Pure.
std::string resumeID(std::string_view account, std::string_view source, std::string_view destination);
// True for ".tarvolin-" + 64 hex digits + ".part" or ".part.json". Pure.
bool resumeName(std::string_view name);

class partialDownload {
 public:
  ~partialDownload();
  partialDownload(const partialDownload&) = delete;
  partialDownload& operator=(const partialDownload&) = delete;

  // Writes `data` at `offset` and records which bytes are now saved; now and
  // then (see partialLimits) the part is flushed and the record's offset
  // moved up to them. Gives the bytes written (all, or the error). Several
  // threads may write at once (the sessions of a download read in ranges);
  // every other method runs once they are done.
  status writeAt(std::string_view data, std::uint64_t offset);
  // The last min(start, 64 KiB) bytes before `start()`: their offset and bytes.
  result<std::pair<std::uint64_t, std::string>> tail();
  // True when `server` equals `tail()` byte for byte.
  bool matchesTail(std::string_view server);
  // Drops what was kept: the record goes, the part is cut to 0.
  status restart();
  // Keeps the contiguous prefix for a later attempt: cut, flushed, and the
  // record written beside it (under a fresh name, renamed into place). Only a
  // resumable download with at least one byte; false when nothing was kept.
  bool keep();
  // After `closeFile`: gives the finished part the user's usual mode (or
  // `mode`, the permission bits of a file it takes the place of) and
  // publishes it as `destination` (publishLocal), once the name still shows
  // the file this download wrote. The error is the publish's.
  status publish(const std::string& destination, bool replace, std::optional<std::uint32_t> mode = {});
  // Closes the part and, unless kept, removes it and its record. Repeatable;
  // the destructor calls it. False when the part's name could not be removed
  // and something may still stand there (`part` names it); later calls then
  // say true.
  bool discard();
  // Closes the part file before publishing; its error is the close's.
  status closeFile();

  const std::string& part() const { return part_; }
  const std::string& sidecar() const { return sidecar_; }  // empty when not resumable
  std::uint64_t start() const { return start_; }
  std::uint64_t have() const { return have_; }
  bool restored() const { return restored_; }
  bool kept() const { return kept_; }

 private:
  friend result<std::unique_ptr<partialDownload>> prepareDownload(const std::string&, const std::string&,
                                                                  const std::string&, const std::string&,
                                                                  std::uint64_t, bool, std::int64_t,
                                                                  const partialLimits&);
  partialDownload() = default;
  // Flushes the part and writes the record with `offset` (0600).
  status prove(std::uint64_t offset);
  descriptor file_;
  struct stat made_ {};  // the part as this attempt opened it
  std::string part_;
  std::string sidecar_;
  resumeRecord record_;
  std::uint64_t start_ = 0;
  std::uint64_t have_ = 0;
  std::map<std::uint64_t, std::uint64_t> ahead_;
  bool kept_ = false;
  bool restored_ = false;
  bool discarded_ = false;
  std::mutex mu_;             // have_, ahead_, proven_, provenAt_ and proving_ while writers run
  bool proving_ = false;      // a writer is flushing the part for the record
  std::uint64_t proven_ = 0;  // the offset the record on disk holds
  std::chrono::steady_clock::time_point provenAt_{};
  partialLimits lim_;
};

// The part file of one download attempt into `folder` for `destination`
// (resumable when `account` is set, the size known and `modified` not 0), with
// old resume files of the folder cleaned up. A resumable attempt continues a
// kept part of ours whose record matches, or starts at 0 with its record
// written; when another account holds either name, it goes under a fresh name
// of its own without a record. Any error of making the part.
result<std::unique_ptr<partialDownload>> prepareDownload(const std::string& folder,
                                                         const std::string& destination,
                                                         const std::string& account,
                                                         const std::string& source, std::uint64_t size,
                                                         bool sizeKnown, std::int64_t modified,
                                                         const partialLimits& lim = {});

// Removes resume files of `folder` older than the stale age. Silent.
void cleanupResumeFiles(const std::string& folder, std::chrono::system_clock::time_point now,
                        const partialLimits& lim = {});

// A byteSink that writes to a part file in order from `offset`. It keeps the
// part file's own refusal, so a caller whose chain of writers also fails for
// other reasons (a stop, a bandwidth wait) can tell this computer's fault apart.
class partSink : public byteSink {
 public:
  partSink(partialDownload& part, std::uint64_t offset) : part_(part), offset_(offset) {}
  written write(std::string_view data) override;
  std::uint64_t offset() const { return offset_; }
  const std::optional<error>& refused() const { return refused_; }

 private:
  partialDownload& part_;
  std::uint64_t offset_;
  std::optional<error> refused_;
};

// Whether an FTP download's problem leaves a part worth keeping: the scope
// ended, or FTP_425, FTP_426, FTPS_DATA_TLS or FTP_CONNECTION.
bool resumableFTPProblem(const context& scope, const std::optional<problem>& p);

// The Unix time of an MDTM reply's text (YYYYMMDDHHMMSS in UTC, fractions
// ignored, nothing in front). Pure.
std::optional<std::int64_t> parseMDTM(std::string_view reply);

// The sentence appended to a problem whose part was kept.
inline constexpr std::string_view keptPartSentence =
    " The part already downloaded was kept: Resume download continues where it stopped.";
// Marks `p` resumable and appends the kept-part sentence (trimmed).
void markResumable(problem& p);

}  // namespace tarvolin
