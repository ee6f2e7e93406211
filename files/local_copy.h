#pragma once
// Local copies ("copy-local"): the selected items of one folder, files and
// whole folders, into the same folder under free copy names or into another
// folder, as a tracked job the page polls and may stop. Everything is planned
// (walked, counted, checked for a folder copied into itself) before anything
// is written; a top file is written under a temporary name and published
// without replacing; a copied folder is built under its final name and removed
// whole, through the same confined handles and never through a link, when
// anything in it fails. Links and special files are never copied.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/request_words.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "transfer/gate.h"

namespace tarvolin {

struct copyLimits {
  std::uint64_t maxEntries = 100000;                               // items of one copy, folders included
  std::uint64_t maxBytes = 53687091200;                            // 50 GiB of file data
  std::chrono::milliseconds stall = std::chrono::seconds(120);     // nothing moved for this long
  std::chrono::milliseconds maxDuration = std::chrono::hours(24);  // one copy job, end to end
  std::uint64_t chunkBytes = 8u << 20;                             // one copy call's bytes at most
};

// The answer's `copy`.
#define TARVOLIN_COPY_RESULT_FIELDS(X)       \
  X(std::vector<std::string>, names, always) \
  X(std::int64_t, files, always)             \
  X(std::int64_t, folders, always)           \
  X(std::uint64_t, bytes, always)            \
  X(std::int64_t, skipped, omitEmpty)        \
  X(bool, server, omitEmpty)
struct copyResult {
  TARVOLIN_FIELDS(copyResult, TARVOLIN_COPY_RESULT_FIELDS)
};

// The fields of a copy request.
struct copyRequestFields {
  std::string action = "copy-local";
  std::string path;                                  // the folder holding the selected items
  std::vector<std::string> names;                    // the selected items, in the page's order
  std::string destination;                           // empty: `path` itself
  conflictChoice onConflict = conflictChoice::none;  // none or rename: free copy names; fail: own names only
  copyLanguage copyNaming = copyLanguage::none;
  std::string transferId;  // the page's id of the job
};

struct copyAnswer {
  std::optional<copyResult> copy;
  std::string destination;  // on success only
  std::optional<problem> error;
};

// Places where tests change the source under a running copy.
struct copyHooks {
  // After each piece of file data was copied to `to` (below the destination),
  // with the file's bytes so far.
  std::function<void(const std::string& to, std::uint64_t copied)> afterPiece;
};

// What a copy job needs of the engine.
struct copyEnv {
  activeTransfers* running = nullptr;
  copyLimits lim;
  copyHooks hooks;
};

// The work of one copy job: `work` is its context (a stop, stall or time limit
// ends it), `progress` its registered record.
using copyWork = std::function<copyAnswer(const context& work, transferProgress& progress)>;

// Runs `run` as a tracked copy job under `transferId`: registers its progress
// (BUSY when that id runs already), watches it for stalls, and turns a failure
// after a stop into COPY_CANCELLED, after a stall into COPY_STALLED and after
// the time limit into COPY_TIME_LIMIT, each under `stage`; every failure
// carries noRetry. Request thread; `parent` is the page's call.
copyAnswer runCopyJob(const copyEnv& env, const context& parent, const std::string& transferId,
                      const std::string& stage, const copyWork& run);

// "copy-local" as a copy job (stage "Copy items"): registers its progress under `transferId` (BUSY when that
// id runs already), watches it for stalls, runs the copy and turns a stop into COPY_CANCELLED, a stall into
// COPY_STALLED and the time limit into COPY_TIME_LIMIT; every failure carries noRetry. Request thread;
// `parent` is the page's call.
copyAnswer copyRequest(const copyEnv& env, const context& parent, const copyRequestFields& req);

// The copy itself, inside the job.
copyAnswer copyLocal(const copyEnv& env, const context& ctx, transferProgress& progress,
                     const copyRequestFields& req);

// The `n`-th name for a copy of `name`: the name itself for 0, then
// "stem copy.ext", "stem copy 2.ext", ... (Danish "stem (kopi).ext",
// "stem (kopi 2).ext"); folders and names whose only dot is the first have no
// extension.
std::string copyName(const std::string& name, bool file, int n, copyLanguage naming);
// Where a copy is written, which decides the names it may take.
enum class copySide { local, server };
// The names to try for one top item: with `rename` the own name and then the
// copy names, each only when the side it goes to holds it; else the own name
// alone.
std::vector<std::string> copyNames(const std::string& name, bool file, bool rename, copyLanguage naming,
                                   copySide side);

}  // namespace tarvolin
