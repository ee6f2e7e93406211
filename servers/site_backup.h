#pragma once
// The server backup: the program's own document for moving the saved-server
// book to another computer. It never holds a password, the contents of an
// SSH key or a trusted host key; a key travels as its path only. Reading one
// back gives an import preview through the collector; nothing is written
// until the preview is applied.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/request_words.h"
#include "servers/site_import.h"
#include "servers/sites.h"

namespace tarvolin {

#define TARVOLIN_BACKUP_SYNC_PROFILE_FIELDS(X) \
  X(std::string, name, always)                 \
  X(std::string, protocol, always)             \
  X(std::string, host, always)                 \
  X(std::int64_t, port, always)                \
  X(std::string, user, always)                 \
  X(bool, useSSHConfig, omitEmpty)             \
  X(std::string, localPath, always)            \
  X(std::string, remotePath, always)           \
  X(transferDirection, direction, always)      \
  X(std::string, compare, always)              \
  X(bool, useFilters, always)                  \
  X(bool, deleteExtra, omitEmpty)
// A sync profile as a backup carries it: the server by its account fields,
// since the saved server's id does not travel.
struct backupSyncProfile {
  TARVOLIN_FIELDS(backupSyncProfile, TARVOLIN_BACKUP_SYNC_PROFILE_FIELDS)
};

#define TARVOLIN_BACKUP_KEY_FIELDS(X) \
  X(std::string, path, always)        \
  X(bool, contentIncluded, always)    \
  X(std::string, note, always)
struct backupKey {
  TARVOLIN_FIELDS(backupKey, TARVOLIN_BACKUP_KEY_FIELDS)
};

#define TARVOLIN_BACKUP_SERVER_FIELDS(X)                         \
  X(std::string, name, always)                                   \
  X(std::string, group, omitEmpty)                               \
  X(std::string, protocol, always)                               \
  X(std::string, host, always)                                   \
  X(std::int64_t, port, always)                                  \
  X(std::string, user, always)                                   \
  X(std::string, tls, omitEmpty)                                 \
  X(bool, useSSHConfig, omitEmpty)                               \
  X(std::optional<::tarvolin::backupKey>, sshKeyFile, omitEmpty) \
  X(std::string, startPath, omitEmpty)                           \
  X(bool, favorite, omitEmpty)                                   \
  X(std::vector<::tarvolin::bookmark>, bookmarks, omitEmpty)
struct backupServer {
  TARVOLIN_FIELDS(backupServer, TARVOLIN_BACKUP_SERVER_FIELDS)
};

#define TARVOLIN_SERVER_BACKUP_FIELDS(X)                          \
  X(std::string, format, always)                                  \
  X(std::int64_t, version, always)                                \
  X(std::string, exportedAt, omitEmpty)                           \
  X(std::string, note, omitEmpty)                                 \
  X(std::vector<::tarvolin::backupServer>, servers, always)       \
  X(std::vector<::tarvolin::bookmark>, localBookmarks, omitEmpty) \
  X(std::vector<::tarvolin::backupSyncProfile>, syncProfiles, omitEmpty)
struct serverBackup {
  TARVOLIN_FIELDS(serverBackup, TARVOLIN_SERVER_BACKUP_FIELDS)
};

inline constexpr std::string_view backupFormat = "tarvolin-servers";
inline constexpr std::int64_t backupVersion = 1;

// Where the sync profiles of the saved servers come from and go to. Every
// member may be empty: then there are none to export, rows are checked only
// for their shape, and rows to import cannot be kept (a warning).
struct syncProfileBridge {
  // The rows of the profiles whose saved server is in `book`; none when the
  // store cannot be read.
  std::function<std::optional<std::vector<backupSyncProfile>>(const sitebook& book)> exportRows;
  // Whether a row passes the sync profile check.
  std::function<bool(const backupSyncProfile& row)> rowValid;
  // Adds the rows matching servers of the book as just saved: the number
  // added and a problem, or none.
  std::function<std::pair<std::int64_t, std::optional<problem>>(const sitebook& book,
                                                                const std::vector<backupSyncProfile>& rows)>
      importRows;
};

// The rows that pass the sync profile check and name a host, in order, at
// most `most`. Pure unless the bridge's check is not.
std::vector<backupSyncProfile> cleanBackupSyncProfiles(const std::vector<backupSyncProfile>& rows,
                                                       const syncProfileBridge& sync, std::size_t most = 100);

// The backup text of `book` exported at `now`: the document indented by two
// spaces with a final line feed, "<", ">" and "&" escaped. `rows` are the
// sync profiles to carry, none when they could not be read. Refuses (the
// problem) a text larger than `lim.backupBytes`, which its own import would
// refuse. Pure.
std::expected<std::string, problem> backupText(const sitebook& book,
                                               const std::optional<std::vector<backupSyncProfile>>& rows,
                                               std::chrono::system_clock::time_point now,
                                               const importLimits& lim = {});

// "export-sites": the backup text of the book in `env`, with a warning when
// the sync profiles could not be read; SITE_STORE when the book cannot be
// read, or the refusal of `backupText`. Writes nothing.
struct backupExport {
  std::string text;
  std::optional<problem> notice;
};
std::expected<backupExport, problem> exportSites(const sitesEnv& env, const syncProfileBridge& sync,
                                                 std::chrono::system_clock::time_point now,
                                                 const importLimits& lim = {});

// What a backup preview gives besides the collector's servers.
struct backupRead {
  std::vector<bookmark> localBookmarks;
  std::vector<backupSyncProfile> syncProfiles;
};
enum class backupRefusal { invalid, newerVersion };

// Decodes `content` (no byte-order mark) and hands each server to
// `collector`; the cleaned local bookmarks and sync rows, or why the text is
// no readable backup. Pure but for the key files it looks up.
std::expected<backupRead, backupRefusal> importBackup(std::string_view content, siteImport& collector,
                                                      const syncProfileBridge& sync = {});

// The preview of "import-sites" for a backup: the collector's servers and
// skips with the closing line, or BACKUP_TOO_LARGE, BACKUP_VERSION or
// BACKUP_INVALID. Writes nothing.
struct importPreview {
  std::vector<importedSite> imported;
  std::vector<skippedSite> skipped;
  std::vector<bookmark> localBookmarks;
  std::vector<backupSyncProfile> syncProfiles;
};
std::expected<importPreview, problem> importBackupPreview(std::string_view content,
                                                          const syncProfileBridge& sync = {},
                                                          const importLimits& lim = {});

// Adds a backup server's extras to the saved server it matches: missing
// bookmarks (while it has fewer than `bookmarksMost`), its group when the
// saved one has none, its start folder when the saved one has none. Whether
// anything changed; nothing else of `saved` changes. Pure.
bool mergeImported(site& saved, const importedSite& item, std::size_t bookmarksMost = 100);

}  // namespace tarvolin
