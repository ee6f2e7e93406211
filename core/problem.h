#pragma once
// The one failure and warning record the page sees, the translator from an
// engine `error` to it, and the random identifiers of the engine.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/fields.h"
#include "core/problem_codes.h"
#include "net/error.h"

namespace tarvolin {

// Details that other parts of the engine attach to a problem. Each is a plain
// record; its owner fills its field table when it is built.
#define TARVOLIN_FTPS_CERTIFICATE_FIELDS(X) \
  X(std::string, endpoint, always)          \
  X(std::string, fingerprint, always)       \
  X(std::string, subject, always)           \
  X(std::string, issuer, always)            \
  X(std::string, notBefore, always)         \
  X(std::string, notAfter, always)          \
  X(std::string, previous, omitEmpty)
struct ftpsCertificate {
  TARVOLIN_FIELDS(ftpsCertificate, TARVOLIN_FTPS_CERTIFICATE_FIELDS)
};

// An edit upload refused because the server file is no longer the version the
// copy was made from: times in Unix seconds (0: unknown), sizes in bytes.
#define TARVOLIN_EDIT_CONFLICT_FIELDS(X)      \
  X(std::int64_t, openedModified, omitEmpty)  \
  X(std::int64_t, currentModified, omitEmpty) \
  X(std::int64_t, openedSize, always)         \
  X(std::int64_t, currentSize, always)        \
  X(bool, missing, omitEmpty)                 \
  X(bool, weak, omitEmpty)
struct editConflict {
  TARVOLIN_FIELDS(editConflict, TARVOLIN_EDIT_CONFLICT_FIELDS)
};

// A save refused because the file on disk is no longer the one the editor
// opened: times in Unix microseconds, sizes in bytes; a missing file has no
// current time.
#define TARVOLIN_LOCAL_CHANGE_FIELDS(X)       \
  X(std::int64_t, openedModified, always)     \
  X(std::int64_t, currentModified, omitEmpty) \
  X(std::int64_t, openedSize, always)         \
  X(std::int64_t, currentSize, always)        \
  X(bool, missing, omitEmpty)
struct localChange {
  TARVOLIN_FIELDS(localChange, TARVOLIN_LOCAL_CHANGE_FIELDS)
};

// The numbers and names a problem's title and next step carry, so the page can
// word the problem in its own language without reading the English. Values are
// numbers or texts; a duration is a number of milliseconds. A code worded in
// more than one way also names its wording under "case" (the situations of
// core/problem_codes.h). The record's `parameters` holds them as an object, or
// null when there are none.
using problemParameters = boost::json::object;

#define TARVOLIN_PROBLEM_FIELDS(X)                          \
  X(std::string, stage, always)                             \
  X(std::string, code, always)                              \
  X(std::string, title, always)                             \
  X(std::string, next, always)                              \
  X(bool, warning, omitEmpty)                               \
  X(bool, noRetry, omitEmpty)                               \
  X(bool, resumable, omitEmpty)                             \
  X(std::optional<ftpsCertificate>, certificate, omitEmpty) \
  X(std::optional<editConflict>, conflict, omitEmpty)       \
  X(std::optional<localChange>, changed, omitEmpty)         \
  X(boost::json::value, parameters, omitEmpty)
struct problem {
  TARVOLIN_FIELDS(problem, TARVOLIN_PROBLEM_FIELDS)
};

// A problem with the four texts and the parameters set and every flag clear.
// The constructors of the catalogue (core/problem_codes.h) are its only
// callers for a listed code.
problem makeProblem(std::string stage, std::string_view code, std::string title, std::string next,
                    problemParameters parameters = {});
// The parameters of one wording of a code worded in several ways.
problemParameters wording(std::string_view situation, problemParameters parameters = {});
// For a next step that a caller changed after the constructor made it: the
// page then shows the engine's own words for it.
void markNextReworded(problem& p);

// The constructors of the problems more than one part raises, one per code.
// A parameter is what differs between the places that raise it.
namespace problems {

// Anything the engine cannot name more closely.
problem operationFailed(std::string stage);
// Another request holds the work this one needs.
problem busy();
// A named reason to wait (stage "Wait").
problem busy(std::string_view situation, std::string title, std::string next,
             problemParameters parameters = {});
// Stage "Reach server": no connection to the server's address and port came
// about. Without a situation, the person is sent to the address, port and
// network; otherwise `next` fits the step that could not reach it.
problem unreachable();
problem unreachable(std::string_view situation, std::string next);
problem connectionClosed(std::string stage);
problem connectionClosed(std::string stage, std::string_view situation, std::string next);
problem loginRejected(std::string stage, std::string_view situation, std::string title, std::string next);
problem passwordRequired(std::string stage, std::string_view situation, std::string title, std::string next);
problem trustStore(std::string stage, std::string_view situation, std::string title, std::string next);
problem sshConfig(std::string stage, std::string_view situation, std::string title, std::string next,
                  problemParameters parameters = {});

problem destinationExists();
// DESTINATION_EXISTS for a folder that stands where a folder copy would make
// its own: the copy can merge into it, which a file in the way never allows.
problem folderExists();
// An item change or copy that found its name taken (title "This name is already
// in use"); `next` says what to do instead.
problem destinationExists(std::string stage, std::string_view situation, std::string next);
// A file of a folder transfer, at `relative` in the folder, that exists in the
// destination and differs from the source.
problem treeFileExists(std::string stage, const std::string& relative);
problem localPermissionDenied(std::string stage);
problem localPathNotFound(std::string stage);
// The folder an operation was to write into does not exist: named, since
// refreshing the folder shown would not bring it back.
problem destinationFolderMissing(std::string stage, const std::string& folder);
// A warning: `count` names that are not UTF-8 were left out of a local listing.
problem localNamesSkipped(std::size_t count);
// A warning: `count` items were left out of a server listing (names that are
// not UTF-8, lines the listing's reader could not read).
problem serverNamesSkipped(std::size_t count);
// A name this computer cannot hold; `next` says which side to rename on.
problem invalidName(std::string stage, std::string_view situation, std::string next);
problem invalidName(std::string stage, std::string_view situation, std::string title, std::string next);
// An existing destination that is not a regular file, so it cannot be replaced.
problem fileRequired(std::string stage);
// A source that is not a file; `title` and `next` fit the direction.
problem fileRequired(std::string stage, std::string_view situation, std::string title, std::string next);

// A file changed while it was being moved, so the copy cannot be trusted.
problem sourceChanged(std::string stage, std::string_view situation, std::string title, std::string next);
// Stage "Read server file": a download's source changed, so nothing was saved.
problem serverFileChanged();

// A transfer request that names no usable file, destination or direction.
problem invalidTransfer(std::string stage, std::string_view situation, std::string title, std::string next);
// The user stopped it; never retried on its own. `folder`: files already
// copied stay, in the wording of a folder and never retried.
problem transferCancelled(bool folder = false);
// Nothing moved for `stall`.
problem transferStalled(std::chrono::milliseconds stall, bool folder = false);
// The transfer ran for `limit` and was stopped.
problem transferTimeLimit(std::chrono::milliseconds limit, bool folder = false);
problem transferNotActive();
// A warning: the file was published but its temporary file stayed behind; the
// caller names that file.
problem tempRemains();
// A warning: the file was published with private permissions, not `mode`.
problem permissionsNotSet(std::uint32_t mode);
problem bandwidthInvalid();
problem bandwidthScheduleInvalid();

problem sftpPathNotFound(std::string stage);
problem sftpPermissionDenied(std::string stage);
// An SFTP status without a closer code.
problem sftpStatus(std::string stage, int status);

problem invalidConnection(std::string stage, std::string_view situation, std::string title, std::string next);
// Stage "Connection details".
problem invalidProtocol(std::string_view situation, std::string title, std::string next);
problem invalidProtocol(std::string stage, std::string_view situation, std::string title, std::string next);
// The demo account's sign-in is named in full only while the demo password is
// the default one, as the demo server itself does; a password changed in the
// settings is never guessed at.
problem demoFtpOnly(bool defaultPassword = true);
// Stage "Connection details".
problem keyPath(std::string_view situation, std::string title, std::string next);

// A warning: the unreadable settings file was kept as `asideName`.
problem settingsReset(const std::string& asideName);
problem settingsStore();
// The same failure for a setting saved on a page of its own.
problem settingsStore(std::string stage, std::string_view situation, std::string title);
problem defaultFolderInvalid();
problem defaultFolderMissing();

problem unknownAction();
problem unknownAction(std::string stage);
problem invalidPath(std::string stage, std::string_view situation, std::string title, std::string next);

problem connectionLimit();
problem siteNotFound();
problem siteStore();
// A warning of a connect that stood: the reconnect mark was not saved.
problem lastServerNotSaved();
// A warning: the home folder was opened instead.
problem startFolderUnavailable();
problem credentialStore();
// A warning: the save or removal stood, the old vault entry stayed.
problem credentialCleanup();
problem siteName();
problem siteGroup();
problem siteStartPath();
problem siteLimit();
// A change that would make the book larger than its reader accepts.
problem sitesTooLarge();
problem groupNotFound();
problem bookmarkSide();
problem bookmarkPath();
problem bookmarkName();
problem bookmarkLimit();

// The trusted-servers list (stage "Trusted servers").
problem invalidHostKey();

// Transfer filters (stage "Transfer filters") and the transfer queue.
// More than `count` patterns: the stored list's limit, or one transfer's.
problem transferFilterLimit(std::string_view situation, std::size_t count);
// `shown` is the refused pattern as the title shows it.
problem transferFilterInvalid(const std::string& shown);
problem queueStore();
// A warning: the unreadable queue file was kept as `asideName`.
problem queueSetAside(const std::string& asideName);
// Carries noRetry: the job must be looked at before it is sent again.
problem transferInterrupted();

// A file changed while its hash was taken, or its path left the folder it was
// found in; the same problem for every such refusal.
problem contentChanged();
// A folder scan or content hash whose scope ended: COMPARISON_CANCELLED for a
// plain cancellation, else COMPARISON_TIMEOUT.
problem comparisonInterrupted(const error& why);

// The transfer history (stage "Transfer history").
problem historyFilter();
problem historyStore();

// Folder transfers (stage "Transfer folder").
problem treeLimit(std::string_view situation, std::string title, std::string next,
                  problemParameters parameters = {});
problem treeRedirect();
// A name in `folder` that cannot be copied.
problem treeInvalidName(const std::string& folder);
problem treeSpecialFile(std::string_view situation, std::string title, std::string next,
                        problemParameters parameters = {});
// A warning: the source listings left `count` entries out of the copy.
problem treeEntriesSkipped(std::size_t count);
// A warning: a resumed folder kept `count` files that were already there.
problem alreadyPresent(std::size_t count);
problem ftpMergeUnavailable();
problem ftpRenamedFile(const std::string& expected, const std::string& stored);

// Copies between two servers (stage "Copy between servers").
problem relayInvalid();
problem relayFolderFtp();
// Never retried; `largest` names the limit ("20 GiB").
problem relayTooLarge(const std::string& largest);
problem relayNoSpace();
problem relaySizeUnknown();

}  // namespace problems

// The problem for an error of the step `stage`: SFTP statuses, an existing
// destination, local permission and not-found conditions, an ended stream, and
// OPERATION_FAILED for anything else. Any thread.
problem explain(const std::string& stage, const error& err);
// No error gives no problem.
std::optional<problem> explain(const std::string& stage, const std::optional<error>& err);
// `explain` of a failure to open `folder`, the folder an operation writes
// into; one that does not exist is named.
problem explainDestination(const std::string& stage, const std::string& folder, const error& err);

// 24 random bytes as 48 lower-case hexadecimal digits, or the random source's error.
result<std::string> randomToken();
// `bytes` random bytes as lower-case hexadecimal digits.
result<std::string> randomHex(std::size_t bytes);

}  // namespace tarvolin
