/*
 * Fixes the texts that identify a problem outside the C++ code: an upper-case code for what
 * happened and, where a code has several wordings, a situation that picks one. The code goes into
 * the problem record through makeProblem and the situation into its parameters through `wording`,
 * so both reach the page in one record. Almost everything is a constant over a string literal,
 * with no state and no order of use; the two families at the end of the codes build their text
 * when called. Codes and situations are sibling namespaces that share names such as `busy`, so
 * callers qualify them.
 */
#pragma once
// Every problem code the engine gives the page, spelled once. The page, the
// assistant and the tests key on these texts, so a code never changes once it
// has shipped; code compares `p.code == codes::busy`, never a spelled string.
//
// Adding a code: add its constant here in the group of the part that builds
// it (the name is the code in lower camel case), then give it exactly one named
// constructor in `problems`: in core/problem.h, unless one protocol library
// alone builds it (FTP and FTPS in ftp/problems.h, SFTP and OpenSSH in
// sftp/problems.h). A constructor takes only what differs between the places
// that raise its problem; a problem raised alike in two places is one function.
// The problems of file operations on both sides (files/) are in files/problems.h,
// those of previews, text files and diffs (documents/) in documents/problems.h, those of server
// backups and imports in servers/site_import_problems.h, those of folder
// comparisons and update plans (sync/) in sync/problems.h, those of folder
// watches in sync/watch_problems.h, those of the assistant's file
// questions in assistant/problems.h.
// Nothing but a constructor calls `makeProblem` with a code of this list.

#include <string>
#include <string_view>

namespace tarvolin::codes {

// Shared by every protocol and the engine.
inline constexpr std::string_view operationFailed{"OPERATION_FAILED"};
// A record keeps its code as a std::string, and `==` against a view compares characters, not
// addresses, so a code that was stored and read back still matches. The comparison is exact and
// case-sensitive. A view cannot be a switch label, so a choice by code is a chain of comparisons
// or a table lookup.
inline constexpr std::string_view busy{"BUSY"};
// `inline` gives the program a single object although many files include the header, and
// `constexpr` sets it before any dynamic initialisation. Static tables elsewhere can therefore use
// these constants without depending on the order in which files are initialised.
inline constexpr std::string_view connectionClosed{"CONNECTION_CLOSED"};
// Raised with or without a situation: unreachable() takes no arguments, its overload takes a
// situation and a next step. The code alone therefore does not settle which advice the person
// should read.
inline constexpr std::string_view unreachable{"UNREACHABLE"};
// The constructors for this code, passwordRequired and trustStore take the same four arguments in
// the same order. Calling the wrong one compiles without a complaint and shows the right title
// under the wrong code, so check the code as well as the words when adding a call.
inline constexpr std::string_view loginRejected{"LOGIN_REJECTED"};
inline constexpr std::string_view passwordRequired{"PASSWORD_REQUIRED"};
inline constexpr std::string_view trustStore{"TRUST_STORE"};
inline constexpr std::string_view sshConfig{"SSH_CONFIG"};
// Its constructor is not among those of core/problem.h, unlike the constructors of the other codes
// in this group. Look for it with the SFTP and OpenSSH problems.
inline constexpr std::string_view sshMissing{"SSH_MISSING"};

// Local files and folders.
inline constexpr std::string_view destinationExists{"DESTINATION_EXISTS"};
// Concerns rights on this computer; a refusal by an SFTP server is SFTP_PERMISSION_DENIED. The two
// stay apart because the person has to change permissions in a different place for each.
inline constexpr std::string_view localPermissionDenied{"LOCAL_PERMISSION_DENIED"};
inline constexpr std::string_view localPathNotFound{"LOCAL_PATH_NOT_FOUND"};
// A code's text does not show whether it is a warning. This one is raised as a warning, as
// TEMP_REMAINS is, and that is visible only in the record's `warning` flag, so code that counts
// failures has to read the flag and not the code.
inline constexpr std::string_view localNamesSkipped{"LOCAL_NAMES_SKIPPED"};
inline constexpr std::string_view invalidName{"INVALID_NAME"};
inline constexpr std::string_view fileRequired{"FILE_REQUIRED"};

// Transfers.
inline constexpr std::string_view sourceChanged{"SOURCE_CHANGED"};
inline constexpr std::string_view invalidTransfer{"INVALID_TRANSFER"};
// Six codes end in _CANCELLED: those of transfers, copies, line diffs, archives, comparisons and
// update plans. A search that was ended has SEARCH_STOPPED instead. Code that treats a stop by the
// user differently from a failure has to name each of them, and a new cancellable operation has to
// be added there too.
inline constexpr std::string_view transferCancelled{"TRANSFER_CANCELLED"};
// The constructor takes the stall as std::chrono::milliseconds, so coarser units convert by
// themselves: std::chrono::minutes(2) arrives as 120000. A bare number does not convert, which
// keeps a count of seconds from passing as milliseconds.
inline constexpr std::string_view transferStalled{"TRANSFER_STALLED"};
inline constexpr std::string_view transferTimeLimit{"TRANSFER_TIME_LIMIT"};
inline constexpr std::string_view transferNotActive{"TRANSFER_NOT_ACTIVE"};
inline constexpr std::string_view tempRemains{"TEMP_REMAINS"};
// The constructor takes the mode as a plain number, so write it in octal. 0644 is the value 420; a
// decimal 644 would be octal 1204, a quite different set of permissions.
inline constexpr std::string_view permissionsNotSet{"PERMISSIONS_NOT_SET"};
inline constexpr std::string_view bandwidthInvalid{"BANDWIDTH_INVALID"};
inline constexpr std::string_view bandwidthScheduleInvalid{"BANDWIDTH_SCHEDULE_INVALID"};

// Connection details and settings.
inline constexpr std::string_view invalidConnection{"INVALID_CONNECTION"};
// Two overloads build this code, and the number of arguments picks between them. With three
// arguments the stage is "Connection details"; with four, the first argument is the stage and the
// others move up one place.
inline constexpr std::string_view invalidProtocol{"INVALID_PROTOCOL"};
inline constexpr std::string_view demoFtpOnly{"DEMO_FTP_ONLY"};
inline constexpr std::string_view keyPath{"KEY_PATH"};
inline constexpr std::string_view settingsReset{"SETTINGS_RESET"};
inline constexpr std::string_view settingsStore{"SETTINGS_STORE"};
inline constexpr std::string_view defaultFolderInvalid{"DEFAULT_FOLDER_INVALID"};
inline constexpr std::string_view defaultFolderMissing{"DEFAULT_FOLDER_MISSING"};

// The engine's requests.
inline constexpr std::string_view unknownAction{"UNKNOWN_ACTION"};
inline constexpr std::string_view invalidPath{"INVALID_PATH"};

// Saved servers and connecting to them.
inline constexpr std::string_view connectionLimit{"CONNECTION_LIMIT"};
inline constexpr std::string_view siteNotFound{"SITE_NOT_FOUND"};
// core/problem.h also declares lastServerNotSaved(), for which this list has no constant of that
// name, while the wordings of this code include `lastServer`. A constructor's name therefore does
// not always lead to its code; read the constructor before searching by name.
inline constexpr std::string_view siteStore{"SITE_STORE"};
inline constexpr std::string_view startFolderUnavailable{"START_FOLDER_UNAVAILABLE"};
inline constexpr std::string_view credentialStore{"CREDENTIAL_STORE"};
inline constexpr std::string_view credentialCleanup{"CREDENTIAL_CLEANUP"};
inline constexpr std::string_view siteName{"SITE_NAME"};
inline constexpr std::string_view siteGroup{"SITE_GROUP"};
inline constexpr std::string_view siteStartPath{"SITE_START_PATH"};
inline constexpr std::string_view siteLimit{"SITE_LIMIT"};
inline constexpr std::string_view sitesTooLarge{"SITES_TOO_LARGE"};
inline constexpr std::string_view groupNotFound{"GROUP_NOT_FOUND"};
inline constexpr std::string_view bookmarkSide{"BOOKMARK_SIDE"};
inline constexpr std::string_view bookmarkPath{"BOOKMARK_PATH"};
inline constexpr std::string_view bookmarkName{"BOOKMARK_NAME"};
inline constexpr std::string_view bookmarkLimit{"BOOKMARK_LIMIT"};

// Server backups and imports (the import stops).
inline constexpr std::string_view backupTooLarge{"BACKUP_TOO_LARGE"};
inline constexpr std::string_view backupVersion{"BACKUP_VERSION"};
inline constexpr std::string_view backupInvalid{"BACKUP_INVALID"};
inline constexpr std::string_view backupExportTooLarge{"BACKUP_EXPORT_TOO_LARGE"};
inline constexpr std::string_view backupSyncProfilesMissing{"BACKUP_SYNC_PROFILES_MISSING"};
inline constexpr std::string_view importTooLarge{"IMPORT_TOO_LARGE"};
inline constexpr std::string_view importFormat{"IMPORT_FORMAT"};
inline constexpr std::string_view importInvalid{"IMPORT_INVALID"};
inline constexpr std::string_view importLimit{"IMPORT_LIMIT"};
// Listed with the backups, although its text starts like the codes of the sync profiles group
// further down. Look here before adding a second code for the same failure.
inline constexpr std::string_view syncProfileStore{"SYNC_PROFILE_STORE"};
// Why one server of an import was skipped (the import goes on); listed in
// the preview, never raised as a problem.
inline constexpr std::string_view importNoHost{"IMPORT_NO_HOST"};
// These reasons share the IMPORT_ prefix with the codes that stop an import, so a prefix test
// cannot separate the two kinds. IMPORT_INVALID, which stops the import, is even the beginning of
// this text and of IMPORT_INVALID_HOST and IMPORT_INVALID_USER, which skip one server. Compare
// whole codes.
inline constexpr std::string_view importInvalidPort{"IMPORT_INVALID_PORT"};
inline constexpr std::string_view importNoUser{"IMPORT_NO_USER"};
inline constexpr std::string_view importInvalidHost{"IMPORT_INVALID_HOST"};
inline constexpr std::string_view importInvalidUser{"IMPORT_INVALID_USER"};
inline constexpr std::string_view importDuplicate{"IMPORT_DUPLICATE"};
inline constexpr std::string_view importTooMany{"IMPORT_TOO_MANY"};
inline constexpr std::string_view importMoreSkipped{"IMPORT_MORE_SKIPPED"};
inline constexpr std::string_view importAlreadySaved{"IMPORT_ALREADY_SAVED"};
inline constexpr std::string_view importMerged{"IMPORT_MERGED"};
inline constexpr std::string_view importListFull{"IMPORT_LIST_FULL"};
inline constexpr std::string_view importProtocolUnsupported{"IMPORT_PROTOCOL_UNSUPPORTED"};
inline constexpr std::string_view importScpUnsupported{"IMPORT_SCP_UNSUPPORTED"};
inline constexpr std::string_view importWebdavUnsupported{"IMPORT_WEBDAV_UNSUPPORTED"};
inline constexpr std::string_view importFtpsUnknown{"IMPORT_FTPS_UNKNOWN"};
inline constexpr std::string_view importNoProtocol{"IMPORT_NO_PROTOCOL"};
inline constexpr std::string_view importBookmarkProtocol{"IMPORT_BOOKMARK_PROTOCOL"};
inline constexpr std::string_view importBookmarkFile{"IMPORT_BOOKMARK_FILE"};
// The note of an imported server that was given stronger protection than
// its old client's setting named.
inline constexpr std::string_view importTlsRequired{"IMPORT_TLS_REQUIRED"};

// Server folders, over SFTP and FTP alike.
inline constexpr std::string_view serverNamesSkipped{"SERVER_NAMES_SKIPPED"};

// The trusted-servers list.
inline constexpr std::string_view invalidHostKey{"INVALID_HOST_KEY"};

// SFTP and OpenSSH.
inline constexpr std::string_view sftpPathNotFound{"SFTP_PATH_NOT_FOUND"};
inline constexpr std::string_view sftpPermissionDenied{"SFTP_PERMISSION_DENIED"};
inline constexpr std::string_view hostKeyRejected{"HOST_KEY_REJECTED"};
inline constexpr std::string_view subsystem{"SUBSYSTEM"};
inline constexpr std::string_view sessionFailed{"SESSION_FAILED"};
inline constexpr std::string_view notTrusted{"NOT_TRUSTED"};
inline constexpr std::string_view askpassUnavailable{"ASKPASS_UNAVAILABLE"};
// Belongs to SSH host keys and has nothing to do with VERIFY_MISMATCH, VERIFY_SKIPPED and
// VERIFY_FAILED, which concern checks of file contents. A test for the prefix VERIFY_ would mix
// the two.
inline constexpr std::string_view verifyHost{"VERIFY_HOST"};
inline constexpr std::string_view noHostKey{"NO_HOST_KEY"};
inline constexpr std::string_view reconnectPaused{"RECONNECT_PAUSED"};
inline constexpr std::string_view safeReplaceUnavailable{"SAFE_REPLACE_UNAVAILABLE"};
inline constexpr std::string_view safeUploadUnavailable{"SAFE_UPLOAD_UNAVAILABLE"};
inline constexpr std::string_view proxyPassword{"PROXY_PASSWORD"};
inline constexpr std::string_view proxyUnsupported{"PROXY_UNSUPPORTED"};

// SSH keys on this computer and in a server's authorized_keys.
inline constexpr std::string_view sshKeyStore{"SSH_KEY_STORE"};
inline constexpr std::string_view sshKeyName{"SSH_KEY_NAME"};
inline constexpr std::string_view sshKeyExists{"SSH_KEY_EXISTS"};
inline constexpr std::string_view sshKeygenFailed{"SSH_KEYGEN_FAILED"};
inline constexpr std::string_view sshKeySftpOnly{"SSH_KEY_SFTP_ONLY"};
inline constexpr std::string_view sshKeyNotFound{"SSH_KEY_NOT_FOUND"};
inline constexpr std::string_view authorizedKeysUnsafe{"AUTHORIZED_KEYS_UNSAFE"};
inline constexpr std::string_view authorizedKeysReplace{"AUTHORIZED_KEYS_REPLACE"};
inline constexpr std::string_view authorizedKeysChanged{"AUTHORIZED_KEYS_CHANGED"};

// FTP and FTPS.
inline constexpr std::string_view ftpReplyTooLarge{"FTP_REPLY_TOO_LARGE"};
// situations::busy has a constant of the same name whose text is "ftpConnection". Both are string
// views, so the compiler accepts one in place of the other; the namespace in front is what keeps a
// code out of the "case" parameter and a situation out of the code.
inline constexpr std::string_view ftpConnection{"FTP_CONNECTION"};
inline constexpr std::string_view ftpsTls{"FTPS_TLS"};
inline constexpr std::string_view ftpsUnavailable{"FTPS_UNAVAILABLE"};
inline constexpr std::string_view ftpsDataProtection{"FTPS_DATA_PROTECTION"};
inline constexpr std::string_view ftpsDataTls{"FTPS_DATA_TLS"};
inline constexpr std::string_view ftpsCertChanged{"FTPS_CERT_CHANGED"};
inline constexpr std::string_view ftpsCertUntrusted{"FTPS_CERT_UNTRUSTED"};
inline constexpr std::string_view ftpSizeMismatch{"FTP_SIZE_MISMATCH"};
inline constexpr std::string_view ftpStouUnavailable{"FTP_STOU_UNAVAILABLE"};
inline constexpr std::string_view ftpUploadNameUnknown{"FTP_UPLOAD_NAME_UNKNOWN"};
inline constexpr std::string_view ftpReplaceUnavailable{"FTP_REPLACE_UNAVAILABLE"};

// File operations: entry checks, item changes on both sides and copies.
inline constexpr std::string_view invalidEntry{"INVALID_ENTRY"};
inline constexpr std::string_view invalidDestination{"INVALID_DESTINATION"};
inline constexpr std::string_view invalidFolderName{"INVALID_FOLDER_NAME"};
inline constexpr std::string_view entryChanged{"ENTRY_CHANGED"};
inline constexpr std::string_view trashUnavailable{"TRASH_UNAVAILABLE"};
inline constexpr std::string_view renameUnavailable{"RENAME_UNAVAILABLE"};
inline constexpr std::string_view moveUnavailable{"MOVE_UNAVAILABLE"};
// Copies have their own codes for a stop, a stall and a time limit, beside those of transfers and
// archives. A rule about retrying that lists only the TRANSFER_ codes does not cover them.
inline constexpr std::string_view copyCancelled{"COPY_CANCELLED"};
inline constexpr std::string_view copyStalled{"COPY_STALLED"};
inline constexpr std::string_view copyTimeLimit{"COPY_TIME_LIMIT"};
inline constexpr std::string_view copyInvalid{"COPY_INVALID"};
inline constexpr std::string_view copyNothing{"COPY_NOTHING"};
inline constexpr std::string_view copyTooLarge{"COPY_TOO_LARGE"};
inline constexpr std::string_view copyIntoItself{"COPY_INTO_ITSELF"};
inline constexpr std::string_view copyNameUnavailable{"COPY_NAME_UNAVAILABLE"};
inline constexpr std::string_view folderNotEmpty{"FOLDER_NOT_EMPTY"};
inline constexpr std::string_view folderRequired{"FOLDER_REQUIRED"};
inline constexpr std::string_view duplicateFilesOnly{"DUPLICATE_FILES_ONLY"};

// Searches, folder sizes and permission changes of server items.
inline constexpr std::string_view searchInvalid{"SEARCH_INVALID"};
inline constexpr std::string_view searchEmpty{"SEARCH_EMPTY"};
inline constexpr std::string_view searchInvalidPattern{"SEARCH_INVALID_PATTERN"};
inline constexpr std::string_view searchPatternTooLong{"SEARCH_PATTERN_TOO_LONG"};
inline constexpr std::string_view searchInvalidRegex{"SEARCH_INVALID_REGEX"};
inline constexpr std::string_view searchInvalidMode{"SEARCH_INVALID_MODE"};
inline constexpr std::string_view searchStopped{"SEARCH_STOPPED"};
inline constexpr std::string_view searchTimeout{"SEARCH_TIMEOUT"};
inline constexpr std::string_view sizeInvalid{"SIZE_INVALID"};
// The text is also the end of SEARCH_INVALID_MODE, a separate code about searches. A search for
// the substring INVALID_MODE finds both, so match the whole text.
inline constexpr std::string_view invalidMode{"INVALID_MODE"};
inline constexpr std::string_view chmodSpecialBits{"CHMOD_SPECIAL_BITS"};
inline constexpr std::string_view invalidApplyTo{"INVALID_APPLY_TO"};
inline constexpr std::string_view chmodLimit{"CHMOD_LIMIT"};
inline constexpr std::string_view chmodUnavailable{"CHMOD_UNAVAILABLE"};

// Previews of files on this computer and on SFTP servers.
inline constexpr std::string_view previewTooLarge{"PREVIEW_TOO_LARGE"};
inline constexpr std::string_view previewBinary{"PREVIEW_BINARY"};
inline constexpr std::string_view previewUnavailable{"PREVIEW_UNAVAILABLE"};

// The built-in editor's text files on this computer.
inline constexpr std::string_view textTooLarge{"TEXT_TOO_LARGE"};
inline constexpr std::string_view textBinary{"TEXT_BINARY"};
inline constexpr std::string_view textEncoding{"TEXT_ENCODING"};
inline constexpr std::string_view invalidText{"INVALID_TEXT"};
inline constexpr std::string_view textReadOnly{"TEXT_READ_ONLY"};
// The record that can accompany a problem of this kind is `localChange`, without the final d, held
// in the problem's `changed` field. Its times are in microseconds, while those of an edit conflict
// are in seconds, so the two kinds of detail cannot share formatting code.
inline constexpr std::string_view localChanged{"LOCAL_CHANGED"};

// Line diffs of a local and a server text.
inline constexpr std::string_view diffUnavailable{"DIFF_UNAVAILABLE"};
inline constexpr std::string_view diffTooLarge{"DIFF_TOO_LARGE"};
inline constexpr std::string_view diffBinary{"DIFF_BINARY"};
inline constexpr std::string_view diffCancelled{"DIFF_CANCELLED"};

// Server files edited through a local copy.
inline constexpr std::string_view editProgramFile{"EDIT_PROGRAM_FILE"};
inline constexpr std::string_view editLimit{"EDIT_LIMIT"};
// Size refusals have a code for each feature, among them PREVIEW_TOO_LARGE, TEXT_TOO_LARGE and
// DIFF_TOO_LARGE. Use the one of the feature that refused the file, since the same file can be too
// large for one of them and acceptable to another.
inline constexpr std::string_view editTooLarge{"EDIT_TOO_LARGE"};
inline constexpr std::string_view editUnavailable{"EDIT_UNAVAILABLE"};
inline constexpr std::string_view editWeakCheck{"EDIT_WEAK_CHECK"};
inline constexpr std::string_view editNotFound{"EDIT_NOT_FOUND"};
inline constexpr std::string_view editConnection{"EDIT_CONNECTION"};
inline constexpr std::string_view editUnsafePath{"EDIT_UNSAFE_PATH"};
inline constexpr std::string_view editLocalMissing{"EDIT_LOCAL_MISSING"};
inline constexpr std::string_view editOpenFailed{"EDIT_OPEN_FAILED"};
// Inside this namespace the name means this text and hides the record type tarvolin::editConflict.
// A `using namespace codes` in the enclosing namespace would make the plain name ambiguous between
// the two, so write `codes::editConflict` for the text.
inline constexpr std::string_view editConflict{"EDIT_CONFLICT"};
inline constexpr std::string_view editModeNotKept{"EDIT_MODE_NOT_KEPT"};

// Files prepared for a question to the assistant.
inline constexpr std::string_view ondriFileRange{"ONDRI_FILE_RANGE"};
inline constexpr std::string_view ondriFileUnavailable{"ONDRI_FILE_UNAVAILABLE"};
inline constexpr std::string_view ondriFileTooLarge{"ONDRI_FILE_TOO_LARGE"};
inline constexpr std::string_view ondriFileBinary{"ONDRI_FILE_BINARY"};
// Changes the assistant proposes for a file it saw masked.
inline constexpr std::string_view ondriChangeSecrets{"ONDRI_CHANGE_SECRETS"};
// The assistant: the cloud service's calls, consent, chats and plans, and
// explanations by a language model on this computer (AI_MODEL is the local
// model's alone).
inline constexpr std::string_view aiModel{"AI_MODEL"};
// The AI_ prefix does not cover the whole assistant: its file, change and plan folder codes begin
// with ONDRI_. Code that collects the assistant's problems has to accept both prefixes.
inline constexpr std::string_view aiUnavailable{"AI_UNAVAILABLE"};
inline constexpr std::string_view aiTimeout{"AI_TIMEOUT"};
inline constexpr std::string_view aiBadRequest{"AI_BAD_REQUEST"};
inline constexpr std::string_view aiTooLarge{"AI_TOO_LARGE"};
inline constexpr std::string_view aiRateLimit{"AI_RATE_LIMIT"};
inline constexpr std::string_view aiBusy{"AI_BUSY"};
inline constexpr std::string_view aiResponse{"AI_RESPONSE"};
inline constexpr std::string_view aiPlanInvalid{"AI_PLAN_INVALID"};
inline constexpr std::string_view aiConsent{"AI_CONSENT"};
inline constexpr std::string_view aiChatUnknown{"AI_CHAT_UNKNOWN"};
inline constexpr std::string_view ondriPlanFolder{"ONDRI_PLAN_FOLDER"};
// Zip files: browsing, compressing, extracting and staging archive items.
inline constexpr std::string_view zipInvalid{"ZIP_INVALID"};
inline constexpr std::string_view zipEncrypted{"ZIP_ENCRYPTED"};
inline constexpr std::string_view zipUnsupported{"ZIP_UNSUPPORTED"};
inline constexpr std::string_view zipUnsafeName{"ZIP_UNSAFE_NAME"};
inline constexpr std::string_view zipTooLarge{"ZIP_TOO_LARGE"};
inline constexpr std::string_view zipDuplicateName{"ZIP_DUPLICATE_NAME"};
inline constexpr std::string_view archiveTooManyEntries{"ARCHIVE_TOO_MANY_ENTRIES"};
// Archive work uses two prefixes, ZIP_ and ARCHIVE_, and each has a code for too much data:
// ZIP_TOO_LARGE and this one. Handling for archives that tests a single prefix misses the other
// half of the group.
inline constexpr std::string_view archiveTooLarge{"ARCHIVE_TOO_LARGE"};
inline constexpr std::string_view archiveEmpty{"ARCHIVE_EMPTY"};
inline constexpr std::string_view archiveEntryMissing{"ARCHIVE_ENTRY_MISSING"};
inline constexpr std::string_view archiveKindConflict{"ARCHIVE_KIND_CONFLICT"};
inline constexpr std::string_view archiveStagingInvalid{"ARCHIVE_STAGING_INVALID"};
inline constexpr std::string_view archiveCancelled{"ARCHIVE_CANCELLED"};
inline constexpr std::string_view archiveStalled{"ARCHIVE_STALLED"};
inline constexpr std::string_view archiveTimeLimit{"ARCHIVE_TIME_LIMIT"};

// Transfer filters and the transfer queue.
inline constexpr std::string_view transferFilterLimit{"TRANSFER_FILTER_LIMIT"};
inline constexpr std::string_view transferFilterInvalid{"TRANSFER_FILTER_INVALID"};
inline constexpr std::string_view queueStore{"QUEUE_STORE"};
inline constexpr std::string_view queueSetAside{"QUEUE_SET_ASIDE"};
// The ban on retrying is the `noRetry` flag that the constructor sets in the record; the text of
// the code does not carry it. Code that stores only the code and builds the problem again by other
// means loses the flag, and the job could then be sent again unseen.
inline constexpr std::string_view transferInterrupted{"TRANSFER_INTERRUPTED"};

// Content hashing and transfer verification.
inline constexpr std::string_view contentChanged{"CONTENT_CHANGED"};
inline constexpr std::string_view comparisonCancelled{"COMPARISON_CANCELLED"};
// One constructor, comparisonInterrupted, builds this code and COMPARISON_CANCELLED, choosing by
// the error it is given. Pass it the original error: one that has been replaced by a general error
// is no longer a plain cancellation and comes out as a timeout.
inline constexpr std::string_view comparisonTimeout{"COMPARISON_TIMEOUT"};
inline constexpr std::string_view verifyMismatch{"VERIFY_MISMATCH"};
inline constexpr std::string_view verifySkipped{"VERIFY_SKIPPED"};

// Folder comparisons and update plans.
inline constexpr std::string_view contentUnavailable{"CONTENT_UNAVAILABLE"};
inline constexpr std::string_view contentLimit{"CONTENT_LIMIT"};
inline constexpr std::string_view comparisonLimit{"COMPARISON_LIMIT"};
inline constexpr std::string_view comparisonRedirect{"COMPARISON_REDIRECT"};
inline constexpr std::string_view comparisonInvalidEntry{"COMPARISON_INVALID_ENTRY"};
inline constexpr std::string_view planInvalid{"PLAN_INVALID"};
inline constexpr std::string_view planUnconfirmed{"PLAN_UNCONFIRMED"};
inline constexpr std::string_view planUnavailable{"PLAN_UNAVAILABLE"};
inline constexpr std::string_view planStale{"PLAN_STALE"};
inline constexpr std::string_view planCancelled{"PLAN_CANCELLED"};
inline constexpr std::string_view planUncertain{"PLAN_UNCERTAIN"};
inline constexpr std::string_view planDeleteChanged{"PLAN_DELETE_CHANGED"};
inline constexpr std::string_view planDeleteFolderKept{"PLAN_DELETE_FOLDER_KEPT"};
inline constexpr std::string_view planFolderLink{"PLAN_FOLDER_LINK"};
inline constexpr std::string_view destinationChanged{"DESTINATION_CHANGED"};
inline constexpr std::string_view verifyFailed{"VERIFY_FAILED"};
// Stands with the update plans and is not one of the codes about server backup files, although it
// shares the BACKUP_ prefix with BACKUP_INVALID and its neighbours.
inline constexpr std::string_view backupRemains{"BACKUP_REMAINS"};

// Sync profiles and scheduled runs.
inline constexpr std::string_view syncProfilesVersion{"SYNC_PROFILES_VERSION"};
// This code and SYNC_PROFILES_VERSION use the plural, the codes for a single profile the singular.
// A test for "SYNC_PROFILE_" with its underscore therefore misses these two, while "SYNC_PROFILE"
// without it finds both forms.
inline constexpr std::string_view syncProfilesSetAside{"SYNC_PROFILES_SET_ASIDE"};
inline constexpr std::string_view syncProfileInvalid{"SYNC_PROFILE_INVALID"};
inline constexpr std::string_view syncProfileServer{"SYNC_PROFILE_SERVER"};
inline constexpr std::string_view syncProfileNotFound{"SYNC_PROFILE_NOT_FOUND"};
inline constexpr std::string_view syncProfileName{"SYNC_PROFILE_NAME"};
inline constexpr std::string_view syncProfileLimit{"SYNC_PROFILE_LIMIT"};
inline constexpr std::string_view syncScheduleOff{"SYNC_SCHEDULE_OFF"};
inline constexpr std::string_view syncSchedulePaused{"SYNC_SCHEDULE_PAUSED"};
inline constexpr std::string_view syncScheduleSftp{"SYNC_SCHEDULE_SFTP"};
inline constexpr std::string_view syncScheduleUntrusted{"SYNC_SCHEDULE_UNTRUSTED"};
inline constexpr std::string_view syncScheduleSignIn{"SYNC_SCHEDULE_SIGN_IN"};
inline constexpr std::string_view syncScheduleRefused{"SYNC_SCHEDULE_REFUSED"};
// Folder watches.
inline constexpr std::string_view watchSftpOnly{"WATCH_SFTP_ONLY"};
inline constexpr std::string_view watchNotConnected{"WATCH_NOT_CONNECTED"};
inline constexpr std::string_view watchLocalPath{"WATCH_LOCAL_PATH"};
inline constexpr std::string_view watchRemotePath{"WATCH_REMOTE_PATH"};
inline constexpr std::string_view watchExclude{"WATCH_EXCLUDE"};
inline constexpr std::string_view watchExists{"WATCH_EXISTS"};
inline constexpr std::string_view watchLimit{"WATCH_LIMIT"};
inline constexpr std::string_view watchTooManyFiles{"WATCH_TOO_MANY_FILES"};
inline constexpr std::string_view watchNotFound{"WATCH_NOT_FOUND"};
inline constexpr std::string_view watchConflict{"WATCH_CONFLICT"};

// The transfer history.
inline constexpr std::string_view historyFilter{"HISTORY_FILTER"};
inline constexpr std::string_view historyStore{"HISTORY_STORE"};

// Folder transfers.
inline constexpr std::string_view treeLimit{"TREE_LIMIT"};
inline constexpr std::string_view treeRedirect{"TREE_REDIRECT"};
inline constexpr std::string_view treeInvalidName{"TREE_INVALID_NAME"};
inline constexpr std::string_view treeSpecialFile{"TREE_SPECIAL_FILE"};
// Entries left out of a folder copy have this code. A plain listing that leaves names out reports
// LOCAL_NAMES_SKIPPED or SERVER_NAMES_SKIPPED instead, so the same unreadable name can appear
// under different codes depending on whether the folder was being shown or copied.
inline constexpr std::string_view treeEntriesSkipped{"TREE_ENTRIES_SKIPPED"};
inline constexpr std::string_view alreadyPresent{"ALREADY_PRESENT"};
inline constexpr std::string_view ftpMergeUnavailable{"FTP_MERGE_UNAVAILABLE"};
inline constexpr std::string_view ftpRenamedFile{"FTP_RENAMED_FILE"};

// Copies between two servers.
inline constexpr std::string_view relayInvalid{"RELAY_INVALID"};
inline constexpr std::string_view relayFolderFtp{"RELAY_FOLDER_FTP"};
// The limit reaches the constructor as finished text, not as a number of bytes, so code that needs
// the size for a calculation cannot take it from there. None of the relay codes has a namespace of
// situations below.
inline constexpr std::string_view relayTooLarge{"RELAY_TOO_LARGE"};
inline constexpr std::string_view relayNoSpace{"RELAY_NO_SPACE"};
inline constexpr std::string_view relaySizeUnknown{"RELAY_SIZE_UNKNOWN"};

// Families whose code carries the peer's own number: an SFTP status the engine
// has no closer code for, and an FTP reply code.
inline std::string sftpStatus(int status) { return "SFTP_STATUS_" + std::to_string(status); }
// Reply 550 gives "FTP_550". The prefix alone does not identify the family, since FTP_CONNECTION
// and FTP_SIZE_MISMATCH share it; a digit must follow. The result is an owning string: passing the
// call straight to a std::string_view parameter is fine, as the temporary lives until the full
// expression ends, but a view variable initialised from it would dangle at once.
inline std::string ftpReply(int reply) { return "FTP_" + std::to_string(reply); }

}  // namespace tarvolin::codes

// The wordings of each code that the engine words in more than one way, one
// namespace per code constant above. A problem names its wording under the
// parameter "case", so the page picks its own text by name. A situation never
// changes once it has shipped; a new wording gets a new one.
namespace tarvolin::situations {

namespace busy {
// Three things are called busy: the code text in `codes`, the constructors in `problems` and this
// namespace. The constant's own text is what goes into the record, so renaming the C++ identifier
// changes nothing for the page, while editing the literal breaks its lookup.
inline constexpr std::string_view request{"request"};
inline constexpr std::string_view reads{"reads"};
inline constexpr std::string_view operation{"operation"};
inline constexpr std::string_view transferRunning{"transferRunning"};
inline constexpr std::string_view transfers{"transfers"};
inline constexpr std::string_view serverTransfers{"serverTransfers"};
inline constexpr std::string_view ftpConnection{"ftpConnection"};
inline constexpr std::string_view destination{"destination"};
inline constexpr std::string_view editUpload{"editUpload"};
inline constexpr std::string_view editSave{"editSave"};
inline constexpr std::string_view editClose{"editClose"};
}  // namespace busy
namespace connectionClosed {
// One overload of the constructor takes only a stage, so a closed connection can be raised without
// the caller naming either of these. A reader of the record should be prepared for a "case" it
// does not find and fall back to the title and next step.
inline constexpr std::string_view reconnect{"reconnect"};
inline constexpr std::string_view transfer{"transfer"};
}  // namespace connectionClosed
namespace loginRejected {
inline constexpr std::string_view password{"password"};
inline constexpr std::string_view key{"key"};
inline constexpr std::string_view ftp{"ftp"};
inline constexpr std::string_view passwordUnusable{"passwordUnusable"};
}  // namespace loginRejected
namespace passwordRequired {
inline constexpr std::string_view sftp{"sftp"};
inline constexpr std::string_view ftp{"ftp"};
inline constexpr std::string_view reconnect{"reconnect"};
inline constexpr std::string_view remember{"remember"};
}  // namespace passwordRequired
namespace trustStore {
// Names such as `read` and `remove` are also global C functions. The nested namespace keeps the
// constants from colliding with them; moved to global scope they would not compile next to the
// system headers.
inline constexpr std::string_view read{"read"};
inline constexpr std::string_view save{"save"};
inline constexpr std::string_view saveCertificate{"saveCertificate"};
inline constexpr std::string_view remove{"remove"};
inline constexpr std::string_view trustFile{"trustFile"};
}  // namespace trustStore
namespace sshConfig {
inline constexpr std::string_view sftpOnly{"sftpOnly"};
inline constexpr std::string_view noHome{"noHome"};
inline constexpr std::string_view missing{"missing"};
inline constexpr std::string_view notRegular{"notRegular"};
inline constexpr std::string_view unreadable{"unreadable"};
inline constexpr std::string_view badAddress{"badAddress"};
inline constexpr std::string_view unusable{"unusable"};
}  // namespace sshConfig
namespace destinationExists {
// A file and a folder in the way share one code, and only a folder may allow a merge. Code that
// offers a merge therefore has to look beyond the code, since deciding by DESTINATION_EXISTS alone
// would offer it for a file as well.
inline constexpr std::string_view file{"file"};
inline constexpr std::string_view folder{"folder"};
inline constexpr std::string_view newFolder{"newFolder"};
inline constexpr std::string_view rename{"rename"};
inline constexpr std::string_view anotherFolder{"anotherFolder"};
inline constexpr std::string_view notReplaced{"notReplaced"};
inline constexpr std::string_view treeFile{"treeFile"};
inline constexpr std::string_view archive{"archive"};
inline constexpr std::string_view extractOne{"extractOne"};
inline constexpr std::string_view extractMany{"extractMany"};
}  // namespace destinationExists
namespace invalidName {
// The constructor has two forms, and the third argument changes meaning between them: with three
// arguments it is the next step, with four it is the title. Adding a title to an existing call
// means inserting it before the next step, not appending it.
inline constexpr std::string_view download{"download"};
inline constexpr std::string_view upload{"upload"};
inline constexpr std::string_view remote{"remote"};
inline constexpr std::string_view rename{"rename"};
inline constexpr std::string_view archive{"archive"};
inline constexpr std::string_view edit{"edit"};
}  // namespace invalidName
namespace fileRequired {
// Several names here differ by which side or step refused the item: `edit` and `editServer`,
// `archive` and `archiveItem`, `upload` and `regularUpload`. The constructor accepts any view as
// the situation, so a near miss compiles and shows the wrong text.
inline constexpr std::string_view replace{"replace"};
inline constexpr std::string_view upload{"upload"};
inline constexpr std::string_view regularUpload{"regularUpload"};
inline constexpr std::string_view download{"download"};
inline constexpr std::string_view preview{"preview"};
inline constexpr std::string_view edit{"edit"};
inline constexpr std::string_view save{"save"};
inline constexpr std::string_view compare{"compare"};
inline constexpr std::string_view archive{"archive"};
inline constexpr std::string_view archiveLink{"archiveLink"};
inline constexpr std::string_view archiveItem{"archiveItem"};
inline constexpr std::string_view ondri{"ondri"};
inline constexpr std::string_view editServer{"editServer"};
inline constexpr std::string_view editReplace{"editReplace"};
}  // namespace fileRequired
namespace sourceChanged {
// The situation says what was being done when the change was noticed, while the code stays the
// same. Logic that reacts to a changed source can compare the code alone; only the wording needs
// the situation.
inline constexpr std::string_view download{"download"};
inline constexpr std::string_view upload{"upload"};
inline constexpr std::string_view reselect{"reselect"};
inline constexpr std::string_view copy{"copy"};
inline constexpr std::string_view saving{"saving"};
inline constexpr std::string_view retryUpload{"retryUpload"};
inline constexpr std::string_view editDownload{"editDownload"};
inline constexpr std::string_view plan{"plan"};
}  // namespace sourceChanged
namespace invalidTransfer {
inline constexpr std::string_view file{"file"};
inline constexpr std::string_view item{"item"};
}  // namespace invalidTransfer
namespace invalidConnection {
inline constexpr std::string_view details{"details"};
inline constexpr std::string_view unavailable{"unavailable"};
inline constexpr std::string_view scheduled{"scheduled"};
}  // namespace invalidConnection
namespace invalidProtocol {
inline constexpr std::string_view protocol{"protocol"};
inline constexpr std::string_view tls{"tls"};
inline constexpr std::string_view savedKeys{"savedKeys"};
}  // namespace invalidProtocol
namespace keyPath {
inline constexpr std::string_view absolute{"absolute"};
inline constexpr std::string_view unusable{"unusable"};
inline constexpr std::string_view notFound{"notFound"};
}  // namespace keyPath
namespace settingsStore {
// The constructor with a situation takes a stage and a title but no next step, so a caller cannot
// give its own advice there. A caller that needs other advice changes `next` afterwards and calls
// markNextReworded, or the page may show its own words for the old one.
inline constexpr std::string_view settings{"settings"};
inline constexpr std::string_view speedLimit{"speedLimit"};
}  // namespace settingsStore
namespace invalidPath {
inline constexpr std::string_view nul{"nul"};
inline constexpr std::string_view localParent{"localParent"};
inline constexpr std::string_view serverParent{"serverParent"};
inline constexpr std::string_view localFolder{"localFolder"};
inline constexpr std::string_view folderCopy{"folderCopy"};
inline constexpr std::string_view searchFolder{"searchFolder"};
inline constexpr std::string_view archive{"archive"};
inline constexpr std::string_view comparison{"comparison"};
}  // namespace invalidPath
namespace comparisonLimit {
inline constexpr std::string_view depth{"depth"};
inline constexpr std::string_view entries{"entries"};
}  // namespace comparisonLimit
namespace comparisonRedirect {
inline constexpr std::string_view walk{"walk"};
inline constexpr std::string_view reader{"reader"};
}  // namespace comparisonRedirect
namespace planInvalid {
// Each name stands for one way a plan can be refused, so a new check needs a new name here and a
// matching text on the page. `unknownAction` is the text of a plan's wording and differs from the
// code UNKNOWN_ACTION, which concerns requests to the engine.
inline constexpr std::string_view noPlan{"noPlan"};
inline constexpr std::string_view planId{"planId"};
inline constexpr std::string_view direction{"direction"};
inline constexpr std::string_view roots{"roots"};
inline constexpr std::string_view noItems{"noItems"};
inline constexpr std::string_view tooManyItems{"tooManyItems"};
inline constexpr std::string_view unsafeName{"unsafeName"};
inline constexpr std::string_view nameTwice{"nameTwice"};
inline constexpr std::string_view unknownAction{"unknownAction"};
inline constexpr std::string_view wrongShape{"wrongShape"};
inline constexpr std::string_view deletionNotLast{"deletionNotLast"};
inline constexpr std::string_view deletedAncestor{"deletedAncestor"};
inline constexpr std::string_view createdAncestor{"createdAncestor"};
}  // namespace planInvalid
namespace planUnconfirmed {
inline constexpr std::string_view replacements{"replacements"};
inline constexpr std::string_view deletions{"deletions"};
}  // namespace planUnconfirmed
namespace planStale {
// The texts "item" and "run" occur here and again under planCancelled with another meaning. A
// situation is unique only within its code, so the page has to look a text up by code and
// situation together.
inline constexpr std::string_view item{"item"};
inline constexpr std::string_view run{"run"};
inline constexpr std::string_view runMore{"runMore"};
}  // namespace planStale
namespace planCancelled {
inline constexpr std::string_view run{"run"};
inline constexpr std::string_view item{"item"};
}  // namespace planCancelled
namespace planUncertain {
// `plain` and `kept` also occur under verifyFailed, which has `restored` besides. Adding a name to
// one of the two namespaces does not add it to the other.
inline constexpr std::string_view plain{"plain"};
inline constexpr std::string_view kept{"kept"};
}  // namespace planUncertain
namespace verifyFailed {
inline constexpr std::string_view plain{"plain"};
inline constexpr std::string_view restored{"restored"};
inline constexpr std::string_view kept{"kept"};
}  // namespace verifyFailed
namespace transferTimeLimit {
// Only the update plan's wording has a name here, whereas transferStalled names the file and
// folder wordings too. The two namespaces cannot be used interchangeably, even though their
// constructors have the same shape.
inline constexpr std::string_view plan{"plan"};
}  // namespace transferTimeLimit
namespace transferFilterLimit {
// The constructor takes a count next to the situation, and the count does not tell which limit was
// passed: `stored` is the saved list's and `job` that of one transfer. Swapping them would give
// the right number with advice about the wrong list.
inline constexpr std::string_view stored{"stored"};
inline constexpr std::string_view job{"job"};
}  // namespace transferFilterLimit
namespace treeLimit {
// The names say which limit ended the folder walk, and the constructor takes optional parameters
// for the numbers. A wording that mentions both items and levels needs both numbers in the
// parameters, since the page cannot take them from the English title.
inline constexpr std::string_view itemsAndLevels{"itemsAndLevels"};
inline constexpr std::string_view items{"items"};
inline constexpr std::string_view size{"size"};
}  // namespace treeLimit
namespace treeSpecialFile {
inline constexpr std::string_view special{"special"};
inline constexpr std::string_view linkedFolder{"linkedFolder"};
}  // namespace treeSpecialFile
namespace unreachable {
inline constexpr std::string_view connect{"connect"};
inline constexpr std::string_view keyscan{"keyscan"};
}  // namespace unreachable
namespace sshMissing {
inline constexpr std::string_view start{"start"};
inline constexpr std::string_view required{"required"};
}  // namespace sshMissing
namespace sshKeyName {
inline constexpr std::string_view name{"name"};
inline constexpr std::string_view comment{"comment"};
inline constexpr std::string_view passphrase{"passphrase"};
}  // namespace sshKeyName
namespace sshKeyNotFound {
// The text "missing" is used under several codes, among them sshConfig, localChanged and
// editConflict. A table keyed by the situation alone would let one of them overwrite the others.
inline constexpr std::string_view missing{"missing"};
inline constexpr std::string_view changed{"changed"};
}  // namespace sshKeyNotFound
namespace ftpsTls {
inline constexpr std::string_view verify{"verify"};
inline constexpr std::string_view demo{"demo"};
}  // namespace ftpsTls
namespace localPathNotFound {
inline constexpr std::string_view destination{"destination"};
}  // namespace localPathNotFound
namespace invalidDestination {
inline constexpr std::string_view unavailable{"unavailable"};
inline constexpr std::string_view localFolder{"localFolder"};
inline constexpr std::string_view folder{"folder"};
}  // namespace invalidDestination
namespace previewTooLarge {
inline constexpr std::string_view file{"file"};
inline constexpr std::string_view server{"server"};
inline constexpr std::string_view image{"image"};
}  // namespace previewTooLarge
namespace previewBinary {
inline constexpr std::string_view image{"image"};
inline constexpr std::string_view unsupported{"unsupported"};
}  // namespace previewBinary
namespace demoFtpOnly {
// demoFtpOnly() assumes the default password unless told otherwise. A caller that leaves the
// argument out after the password was changed in the settings would have the problem name a
// sign-in that no longer works, so pass the actual state.
inline constexpr std::string_view settingsPassword{"settingsPassword"};
}  // namespace demoFtpOnly
namespace treeRedirect {
inline constexpr std::string_view permissions{"permissions"};
}  // namespace treeRedirect
namespace treeInvalidName {
inline constexpr std::string_view permissions{"permissions"};
}  // namespace treeInvalidName
namespace invalidEntry {
inline constexpr std::string_view text{"text"};
inline constexpr std::string_view permissions{"permissions"};
inline constexpr std::string_view recursiveFile{"recursiveFile"};
}  // namespace invalidEntry
namespace invalidText {
inline constexpr std::string_view change{"change"};
}  // namespace invalidText
namespace localChanged {
// The two names follow the `missing` flag of the `localChange` record: a file that is gone has no
// current time, because that field is left out when empty. Text for `missing` must therefore not
// rely on a current time being there.
inline constexpr std::string_view changed{"changed"};
inline constexpr std::string_view missing{"missing"};
}  // namespace localChanged
namespace diffBinary {
inline constexpr std::string_view local{"local"};
inline constexpr std::string_view remote{"remote"};
}  // namespace diffBinary
namespace transferCancelled {
// The constructor's flag can express two choices, a file or a folder, so `uploadRemoved` cannot be
// selected through it. Turning the flag into a situation argument would touch every caller that
// relies on its default of a single file.
inline constexpr std::string_view file{"file"};
inline constexpr std::string_view folder{"folder"};
inline constexpr std::string_view uploadRemoved{"uploadRemoved"};
}  // namespace transferCancelled
namespace transferStalled {
// `plan` goes beyond what the constructor's `folder` flag can say, so a plan's stall is not
// obtained by passing true or false. Passing true gives the wording of a folder transfer.
inline constexpr std::string_view file{"file"};
inline constexpr std::string_view folder{"folder"};
inline constexpr std::string_view plan{"plan"};
}  // namespace transferStalled
namespace siteStore {
inline constexpr std::string_view store{"store"};
inline constexpr std::string_view lastServer{"lastServer"};
}  // namespace siteStore
namespace renameUnavailable {
inline constexpr std::string_view local{"local"};
inline constexpr std::string_view server{"server"};
}  // namespace renameUnavailable
namespace moveUnavailable {
inline constexpr std::string_view local{"local"};
inline constexpr std::string_view server{"server"};
}  // namespace moveUnavailable
namespace folderNotEmpty {
inline constexpr std::string_view listed{"listed"};
inline constexpr std::string_view hidden{"hidden"};
inline constexpr std::string_view unnamed{"unnamed"};
}  // namespace folderNotEmpty
namespace copyIntoItself {
inline constexpr std::string_view copy{"copy"};
inline constexpr std::string_view move{"move"};
}  // namespace copyIntoItself
namespace sshKeygenFailed {
inline constexpr std::string_view failed{"failed"};
inline constexpr std::string_view missing{"missing"};
}  // namespace sshKeygenFailed
namespace ftpReply {
// These belong to a family of codes and not to one constant: FTP_550 and FTP_425 are different
// codes but draw on the same names. The page has to recognise the family first, by the prefix and
// the number, and look the situation up after that.
inline constexpr std::string_view channel{"channel"};
inline constexpr std::string_view refused{"refused"};
inline constexpr std::string_view other{"other"};
inline constexpr std::string_view mkdir{"mkdir"};
inline constexpr std::string_view editMissing{"editMissing"};
}  // namespace ftpReply
namespace verifyMismatch {
// The names starting with `plan` are for update plans, the others for ordinary transfers, and each
// says what became of the file after the check failed. Choose by the final state on disk or
// server, since the person decides from this text whether anything still has to be removed or
// restored.
inline constexpr std::string_view kept{"kept"};
inline constexpr std::string_view keptAt{"keptAt"};
inline constexpr std::string_view unsaved{"unsaved"};
inline constexpr std::string_view planNew{"planNew"};
inline constexpr std::string_view planReplace{"planReplace"};
inline constexpr std::string_view planRestored{"planRestored"};
inline constexpr std::string_view planKept{"planKept"};
}  // namespace verifyMismatch
namespace searchInvalid {
inline constexpr std::string_view id{"id"};
inline constexpr std::string_view side{"side"};
}  // namespace searchInvalid
namespace searchInvalidPattern {
inline constexpr std::string_view control{"control"};
inline constexpr std::string_view wildcard{"wildcard"};
}  // namespace searchInvalidPattern
namespace verifySkipped {
inline constexpr std::string_view some{"some"};
inline constexpr std::string_view none{"none"};
}  // namespace verifySkipped

namespace zipInvalid {
// `notZip` and `notZipExtract` differ in what the person was doing, not in what is wrong with the
// file. Code that asks whether a file is a zip file at all has to accept both.
inline constexpr std::string_view notZip{"notZip"};
inline constexpr std::string_view notZipExtract{"notZipExtract"};
inline constexpr std::string_view damaged{"damaged"};
}  // namespace zipInvalid
namespace zipEncrypted {
inline constexpr std::string_view archive{"archive"};
inline constexpr std::string_view item{"item"};
}  // namespace zipEncrypted
namespace zipUnsupported {
inline constexpr std::string_view screening{"screening"};
inline constexpr std::string_view entry{"entry"};
inline constexpr std::string_view item{"item"};
}  // namespace zipUnsupported
namespace zipUnsafeName {
inline constexpr std::string_view unnamed{"unnamed"};
inline constexpr std::string_view named{"named"};
}  // namespace zipUnsafeName
namespace archiveKindConflict {
// Tells whether the conflict between a file and a folder of the same name was found before work
// began or in the middle of it. The difference matters to the person, as work under way may
// already have written some items.
inline constexpr std::string_view before{"before"};
inline constexpr std::string_view during{"during"};
}  // namespace archiveKindConflict
namespace ftpReplaceUnavailable {
inline constexpr std::string_view edit{"edit"};
}  // namespace ftpReplaceUnavailable
namespace editConflict {
// Matches the `missing` flag of the `editConflict` record, which travels in the problem's
// `conflict` field. That flag and the times are left out of the page's data when empty, so an
// absent `missing` means false and an absent time means unknown.
inline constexpr std::string_view changed{"changed"};
inline constexpr std::string_view missing{"missing"};
}  // namespace editConflict
namespace syncProfileInvalid {
// The names up to `scheduleSince` point at the part of a profile that was refused, so a form can
// mark the field concerned. They are texts of the protocol with the page: renaming a C++ field of
// the profile does not call for renaming the literal here.
inline constexpr std::string_view missing{"missing"};
inline constexpr std::string_view name{"name"};
inline constexpr std::string_view siteId{"siteId"};
inline constexpr std::string_view localPath{"localPath"};
inline constexpr std::string_view remotePath{"remotePath"};
inline constexpr std::string_view direction{"direction"};
inline constexpr std::string_view compare{"compare"};
inline constexpr std::string_view lastRun{"lastRun"};
inline constexpr std::string_view scheduleChoice{"scheduleChoice"};
inline constexpr std::string_view scheduleEvery{"scheduleEvery"};
inline constexpr std::string_view scheduleAt{"scheduleAt"};
inline constexpr std::string_view scheduleSince{"scheduleSince"};
inline constexpr std::string_view scheduled{"scheduled"};
inline constexpr std::string_view run{"run"};
inline constexpr std::string_view scheduledRun{"scheduledRun"};
}  // namespace syncProfileInvalid
namespace syncScheduleRefused {
// Names what made the engine refuse a scheduled run. All four share one code, so history or
// notifications that group by code put them together; use the situation where the reasons must be
// told apart.
inline constexpr std::string_view folders{"folders"};
inline constexpr std::string_view server{"server"};
inline constexpr std::string_view deletes{"deletes"};
inline constexpr std::string_view replaces{"replaces"};
}  // namespace syncScheduleRefused
// The local model's wordings are "local"; the cloud service's are the others.
namespace aiResponse {
inline constexpr std::string_view local{"local"};
}  // namespace aiResponse
namespace aiUnavailable {
// Here the situation also says which side failed, the model on this computer or the cloud service.
// Advice to check the network fits `unreachable` but not `local`, so code must not treat
// AI_UNAVAILABLE as a network failure by its code alone.
inline constexpr std::string_view local{"local"};
inline constexpr std::string_view notSetUp{"notSetUp"};
inline constexpr std::string_view unverified{"unverified"};
inline constexpr std::string_view unreachable{"unreachable"};
inline constexpr std::string_view unavailable{"unavailable"};
}  // namespace aiUnavailable
namespace aiBusy {
// `answering` is separate from `service`: both concern the cloud assistant, yet they have
// different wordings. Do not fold them together when handling AI_BUSY.
inline constexpr std::string_view local{"local"};
inline constexpr std::string_view service{"service"};
inline constexpr std::string_view answering{"answering"};
}  // namespace aiBusy
namespace aiBadRequest {
inline constexpr std::string_view question{"question"};
inline constexpr std::string_view plan{"plan"};
}  // namespace aiBadRequest
namespace ondriPlanFolder {
inline constexpr std::string_view open{"open"};
inline constexpr std::string_view notFound{"notFound"};
}  // namespace ondriPlanFolder
namespace watchNotConnected {
// Being connected to another server is reported under the same code as having no connection. A
// check that offers only to connect would be wrong for `otherServer`, where a connection already
// stands.
inline constexpr std::string_view notConnected{"notConnected"};
inline constexpr std::string_view otherServer{"otherServer"};
}  // namespace watchNotConnected
namespace watchLocalPath {
inline constexpr std::string_view open{"open"};
inline constexpr std::string_view unavailable{"unavailable"};
}  // namespace watchLocalPath
namespace watchExclude {
// `tooMany` concerns the list as a whole and `pattern` a single entry in it. A new check on
// exclusions should use the one whose advice fits, shortening the list or correcting an entry, or
// add a name of its own.
inline constexpr std::string_view tooMany{"tooMany"};
inline constexpr std::string_view pattern{"pattern"};
}  // namespace watchExclude
}  // namespace tarvolin::situations
