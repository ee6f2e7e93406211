/*
 * Generates the API records from tables whose rows give a type, a member name and a write policy.
 * TARVOLIN_FIELDS expands a table inside a struct, giving the members and a static `visitFields`
 * that walks them with their policies, so the same list drives storage, decoding and encoding.
 * decodeRequest turns a body into a `request`, a handler reads the fields its action needs and
 * fills a `response`, and encodeResponse writes that as text. Adding a field takes one row here;
 * its member name is also its JSON key, so renaming it changes what the page must send or read.
 */
#pragma once
// The two records the page and the engine exchange: `request`, the body of
// every "/api" call (the union of every action's fields), and `response`, the
// one answer (the union of every action's results, each omitted when empty).
// Keys of nested records join these tables as their owners are built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/index.h"
#include "assistant/cloud_chat.h"
#include "assistant/cloud_plan.h"
#include "assistant/file_question.h"
#include "assistant/proposed_change.h"
#include "assistant/secrets.h"
#include "core/bandwidth.h"
#include "core/fields.h"
#include "core/listing.h"
#include "core/name_filter.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"
#include "core/transfer_progress.h"
#include "core/verify_result.h"
#include "documents/edit_session.h"
#include "documents/preview.h"
#include "documents/text_codec.h"
#include "documents/text_diff.h"
#include "engine/queue_job.h"
#include "files/folder_size.h"
#include "files/local_copy.h"
#include "files/permissions.h"
#include "files/search.h"
#include "servers/site_backup.h"
#include "servers/site_import.h"
#include "servers/sites.h"
#include "sftp/keyscan.h"
#include "sftp/ssh_key_parse.h"
#include "sftp/trust_line.h"
#include "sync/comparison.h"
#include "sync/plan.h"
#include "sync/profiles.h"
#include "sync/watch.h"
#include "transfer/gate.h"
#include "transfer/history.h"

namespace tarvolin {

using texts = std::vector<std::string>;

// Section comments between the rows have to be block comments: the trailing backslash joins the
// lines before comments are removed, so a `//` would swallow every row after it. The last row
// carries no backslash, which ends the macro. Types are written `::tarvolin::profile` where a
// member has the same name, because inside the struct the member `profile` would hide the type. A
// type with a comma between its template arguments, such as a map, needs an alias first, since the
// preprocessor would split it into two arguments of X.
#define TARVOLIN_REQUEST_FIELDS(X)                                             \
  X(std::string, action, omitEmpty)                                            \
  X(::tarvolin::profile, profile, omitEmpty)                                   \
  X(std::string, connectionId, omitEmpty)                                      \
  X(std::string, path, omitEmpty)                                              \
  X(std::string, name, omitEmpty)                                              \
  X(::tarvolin::itemKind, kind, omitEmpty)                                     \
  X(std::string, side, omitEmpty)                                              \
  X(std::string, id, omitEmpty)                                                \
  X(std::string, transferId, omitEmpty)                                        \
  X(texts, jobExclude, omitEmpty)                                              \
  X(texts, jobInclude, omitEmpty)                                              \
  /* SSH sessions, host keys and SSH keys */                                   \
  X(std::string, fingerprint, omitEmpty)                                       \
  X(std::string, hostKeyId, omitEmpty)                                         \
  X(std::string, comment, omitEmpty)                                           \
  X(std::string, passphrase, omitEmpty)                                        \
  /* connections and saved servers */                                          \
  X(std::string, siteId, omitEmpty)                                            \
  X(std::optional<::tarvolin::site>, site, omitEmpty)                          \
  X(std::string, password, omitEmpty)                                          \
  X(bool, favorite, omitEmpty)                                                 \
  X(std::string, newName, omitEmpty)                                           \
  X(std::string, format, omitEmpty)                                            \
  X(std::string, content, omitEmpty)                                           \
  X(std::vector<::tarvolin::importedSite>, sites, omitEmpty)                   \
  X(std::vector<::tarvolin::bookmark>, localBookmarks, omitEmpty)              \
  X(std::vector<::tarvolin::backupSyncProfile>, backupSyncProfiles, omitEmpty) \
  /* transfers, queue and history */                                           \
  X(std::string, source, omitEmpty)                                            \
  X(::tarvolin::transferDirection, direction, omitEmpty)                       \
  X(bool, merge, omitEmpty)                                                    \
  X(bool, resume, omitEmpty)                                                   \
  X(bool, overwrite, omitEmpty)                                                \
  X(bool, verify, omitEmpty)                                                   \
  X(std::string, sourceConnectionId, omitEmpty)                                \
  X(::tarvolin::profile, sourceProfile, omitEmpty)                             \
  X(std::string, query, omitEmpty)                                             \
  X(std::string, result, omitEmpty)                                            \
  X(std::int64_t, limit, omitEmpty)                                            \
  X(std::int64_t, before, omitEmpty)                                           \
  X(std::int64_t, uploadKBps, omitEmpty)                                       \
  X(std::int64_t, downloadKBps, omitEmpty)                                     \
  X(std::string, scheduleStart, omitEmpty)                                     \
  X(std::string, scheduleEnd, omitEmpty)                                       \
  X(bool, noFilters, omitEmpty)                                                \
  X(bool, awaitSlot, omitEmpty)                                                \
  X(std::optional<transferFilterSettings>, filters, omitEmpty)                 \
  X(std::vector<queuedJob>, jobs, omitEmpty)                                   \
  /* file operations, search and archives */                                   \
  X(std::string, destination, omitEmpty)                                       \
  X(texts, names, omitEmpty)                                                   \
  X(std::string, archiveName, omitEmpty)                                       \
  X(::tarvolin::conflictChoice, onConflict, omitEmpty)                         \
  X(::tarvolin::copyLanguage, copyNaming, omitEmpty)                           \
  X(std::string, searchId, omitEmpty)                                          \
  X(std::string, pattern, omitEmpty)                                           \
  X(std::string, mode, omitEmpty)                                              \
  X(bool, caseSensitive, omitEmpty)                                            \
  X(std::string, sizeId, omitEmpty)                                            \
  X(std::optional<std::int64_t>, chmodMode, omitEmpty)                         \
  X(bool, recursive, omitEmpty)                                                \
  X(::tarvolin::applyChoice, applyTo, omitEmpty)                               \
  X(bool, dryRun, omitEmpty)                                                   \
  X(bool, allowSpecial, omitEmpty)                                             \
  /* viewing and editing files */                                              \
  X(bool, force, omitEmpty)                                                    \
  X(std::string, text, omitEmpty)                                              \
  X(bool, bom, omitEmpty)                                                      \
  X(std::string, lineEnding, omitEmpty)                                        \
  X(std::int64_t, expectModified, omitEmpty)                                   \
  X(std::int64_t, expectSize, omitEmpty)                                       \
  X(std::string, expectSha256, omitEmpty)                                      \
  /* comparison, update plans and sync */                                      \
  X(std::string, comparisonId, omitEmpty)                                      \
  X(bool, verifyContents, omitEmpty)                                           \
  X(std::optional<::tarvolin::updatePlan>, plan, omitEmpty)                    \
  X(std::string, planId, omitEmpty)                                            \
  X(texts, confirmedReplace, omitEmpty)                                        \
  X(texts, confirmedDelete, omitEmpty)                                         \
  X(std::string, localPath, omitEmpty)                                         \
  X(std::string, remotePath, omitEmpty)                                        \
  X(texts, exclude, omitEmpty)                                                 \
  X(std::string, scheduledProfile, omitEmpty)                                  \
  X(std::string, syncProfileRun, omitEmpty)                                    \
  X(std::optional<::tarvolin::syncProfile>, syncProfile, omitEmpty)            \
  X(std::optional<::tarvolin::syncLastRun>, syncRun, omitEmpty)                \
  X(std::optional<::tarvolin::syncScheduledRun>, syncScheduled, omitEmpty)     \
  /* assistant */                                                              \
  X(std::string, model, omitEmpty)                                             \
  X(std::string, diagnosticCode, omitEmpty)                                    \
  X(bool, ondriSend, omitEmpty)                                                \
  X(std::string, chatId, omitEmpty)                                            \
  X(std::optional<bool>, consent, omitEmpty)                                   \
  X(std::optional<::tarvolin::ondriLineRange>, range, omitEmpty)               \
  X(std::optional<::tarvolin::aiCloudChatRequest>, aiChat, omitEmpty)          \
  X(std::optional<::tarvolin::ondriPlanInput>, ondriPlan, omitEmpty)
// Starts with zero values; decodeRequest fills a fresh one and moves it to the caller only after
// the whole body decoded, so a refusal leaves the caller's object as it was. Decoding checks keys
// and types but not whether a field belongs to the action: `{"action":"local","dryRun":true}` is
// accepted, and it is up to the handler to judge what does not fit. `password` is a field of its
// own, as `profile` accepts no such key; handlers that need both must join the two.
struct request {
  // A plain member cannot tell a missing key from null or from its zero value: `{}`,
  // `{"limit":null}` and `{"limit":0}` all give a limit of 0. Where zero or false is a real choice
  // the row uses std::optional instead: `{"chmodMode":0}` gives a set optional holding 0, while a
  // missing key or null leaves it unset. The same goes for `consent`, where false is an answer and
  // unset means none was given. Changing such a row to a plain type would merge the two cases.
  TARVOLIN_FIELDS(request, TARVOLIN_REQUEST_FIELDS)
};

// Both keys use `always`, unlike the rows of the request and response tables, so a record left at
// its defaults is written as `{"path":"","available":false}`. With omitEmpty the same record would
// shrink to `{}`, and the page would have to read a missing `available` as false.
#define TARVOLIN_DEFAULT_LOCAL_PATH_FIELDS(X) \
  X(std::string, path, always)                \
  X(bool, available, always)
// Comes before `response` because a std::optional member needs the complete type. The optional
// decides whether the key `defaultLocalPath` appears at all, and this record's own policies decide
// what stands inside it: an unset optional writes nothing, while a set one writes both keys even
// if they hold an empty path and false.
struct defaultLocalPathInfo {
  // The members come only from the table. One declared by hand next to this line would compile but
  // have no row, so the field walk would pass it by and it would reach neither the JSON text nor a
  // comparison built on `visitFields`.
  TARVOLIN_FIELDS(defaultLocalPathInfo, TARVOLIN_DEFAULT_LOCAL_PATH_FIELDS)
};

// The trusted-servers list; written as [] when empty, unlike a plain list.
using pinnedHosts = std::vector<::tarvolin::sftp::pinnedHost>;

// Row order is the order of the keys in the answer, whatever order a handler sets them in: with
// `error` set first, then `list` and `notice`, the text still reads notice, list, error. Moving a
// row therefore changes the output text. The choice between a plain and an optional list matters
// too. An empty `jobs` is omitted, while a `bookmarks` that is set to an empty list is written as
// `[]`, so the page can tell an empty list from an answer that carries none. Keep the optional
// where an empty list must be reported.
#define TARVOLIN_RESPONSE_FIELDS(X)                                               \
  X(texts, models, omitEmpty)                                                     \
  X(std::string, advice, omitEmpty)                                               \
  X(std::string, version, omitEmpty)                                              \
  X(std::string, platform, omitEmpty)                                             \
  X(std::optional<::tarvolin::profile>, profile, omitEmpty)                       \
  X(std::optional<problem>, notice, omitEmpty)                                    \
  X(std::optional<listing>, list, omitEmpty)                                      \
  X(std::optional<::tarvolin::sitebook>, book, omitEmpty)                         \
  X(std::optional<::tarvolin::site>, saved, omitEmpty)                            \
  X(std::optional<std::vector<::tarvolin::bookmark>>, bookmarks, omitEmpty)       \
  X(std::vector<::tarvolin::sftp::hostKey>, keys, omitEmpty)                      \
  X(std::optional<pinnedHosts>, hostKeys, omitEmpty)                              \
  X(std::optional<::tarvolin::sftp::sshKeyResult>, sshKeys, omitEmpty)            \
  X(std::optional<problem>, error, omitEmpty)                                     \
  X(std::string, destination, omitEmpty)                                          \
  X(std::optional<excludedSummary>, excluded, omitEmpty)                          \
  X(std::string, csv, omitEmpty)                                                  \
  X(std::optional<historyPage>, history, omitEmpty)                               \
  X(std::string, backup, omitEmpty)                                               \
  X(std::optional<defaultLocalPathInfo>, defaultLocalPath, omitEmpty)             \
  X(std::int64_t, syncProfilesImported, omitEmpty)                                \
  X(std::optional<std::vector<::tarvolin::syncProfile>>, syncProfiles, omitEmpty) \
  X(std::optional<::tarvolin::syncProfile>, syncProfile, omitEmpty)               \
  X(std::vector<::tarvolin::importedSite>, imported, omitEmpty)                   \
  X(std::vector<::tarvolin::skippedSite>, skipped, omitEmpty)                     \
  X(std::vector<::tarvolin::bookmark>, localBookmarks, omitEmpty)                 \
  X(std::vector<::tarvolin::backupSyncProfile>, backupSyncProfiles, omitEmpty)    \
  X(std::optional<progressSnapshot>, progress, omitEmpty)                         \
  X(std::optional<verifyResult>, verify, omitEmpty)                               \
  X(std::optional<copyResult>, copy, omitEmpty)                                   \
  X(std::optional<searchResult>, search, omitEmpty)                               \
  X(std::optional<::tarvolin::folderSize>, folderSize, omitEmpty)                 \
  X(std::optional<chmodResult>, chmod, omitEmpty)                                 \
  X(std::optional<archiveResult>, archive, omitEmpty)                             \
  X(std::optional<archiveListInfo>, archiveList, omitEmpty)                       \
  X(std::optional<filePreview>, preview, omitEmpty)                               \
  X(std::optional<textDocument>, textDoc, omitEmpty)                              \
  X(std::optional<editSession>, edit, omitEmpty)                                  \
  X(std::optional<std::vector<editSession>>, edits, omitEmpty)                    \
  X(std::optional<::tarvolin::textDiff>, textDiff, omitEmpty)                     \
  X(std::optional<::tarvolin::ondriFile>, ondriFile, omitEmpty)                   \
  X(std::optional<folderComparison>, comparison, omitEmpty)                       \
  X(std::optional<::tarvolin::planResult>, planResult, omitEmpty)                 \
  X(std::optional<::tarvolin::ondriChange>, ondriChange, omitEmpty)               \
  X(std::optional<bandwidthSettings>, bandwidth, omitEmpty)                       \
  X(std::optional<transferFilterSettings>, transferFilters, omitEmpty)            \
  X(std::vector<queuedJob>, jobs, omitEmpty)                                      \
  X(std::optional<::tarvolin::aiCloudInfo>, aiCloud, omitEmpty)                   \
  X(std::optional<::tarvolin::aiCloudProgress>, aiChat, omitEmpty)                \
  X(std::optional<::tarvolin::ondriPlanProposal>, ondriPlan, omitEmpty)           \
  X(std::optional<::tarvolin::watchInfo>, watch, omitEmpty)                       \
  X(std::optional<std::vector<::tarvolin::watchInfo>>, watches, omitEmpty)        \
  X(std::vector<::tarvolin::secretFinding>, secrets, omitEmpty)
// Has no field naming the action, so the caller must know which request it answers. Several
// results can be set at once: a chmod that planned some items and then met a problem carries both
// `chmod` and `error`, so `error` does not mean that nothing else is present. A handler with
// nothing to report returns it untouched, which encodes as `{}`; that is what a remote item action
// without a problem answers.
struct response {
  // Some keys share a name with a request field but not its type, so a value cannot simply be
  // copied across: `aiChat` takes an aiCloudChatRequest in the request and carries an
  // aiCloudProgress here, and `ondriPlan` pairs ondriPlanInput with ondriPlanProposal. `profile`
  // is plain there and optional here. A plain number such as `syncProfilesImported` is dropped at
  // 0, so the page must read its absence as zero.
  TARVOLIN_FIELDS(response, TARVOLIN_RESPONSE_FIELDS)
};

// Decodes one API body strictly: exactly one JSON object (white space may
// follow), keys matched without regard to case, unknown keys refused at every
// depth, exact types. Gives the reason on refusal. Pure; any thread.
fields::decodeResult decodeRequest(std::string_view body, request& out);
// The JSON text of an answer; `{}` when it holds nothing. Pure; any thread.
std::string encodeResponse(const response& r);

}  // namespace tarvolin
