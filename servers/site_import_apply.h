#pragma once
// "import-sites-apply": the servers the person picked from a preview join the
// saved-server book. Everything the page sends passes the collector again,
// so nothing it altered or invented reaches the book unchecked; a server
// already saved is never added twice, and one from a backup only lends the
// saved one its missing bookmarks, group and start folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/problem.h"
#include "servers/site_backup.h"
#include "servers/site_import.h"
#include "servers/sites.h"

namespace tarvolin {

struct importApplied {
  sitebook book;
  std::vector<importedSite> imported;  // the servers added
  std::vector<skippedSite> skipped;
  std::int64_t syncProfilesImported = 0;
  std::optional<problem> notice;  // a warning of the sync profiles
};

// Adds `sites` and `localBookmarks` to the book of `env` and hands the sync
// rows to `sync`. IMPORT_LIMIT for more than `lim.servers` servers,
// SITE_STORE (or SITES_TOO_LARGE) when the book cannot be read or written:
// then nothing of the import is kept. Runs under the work gate.
std::expected<importApplied, problem> applyImport(sitesEnv& env, const std::vector<importedSite>& sites,
                                                  const std::vector<bookmark>& localBookmarks,
                                                  const std::vector<backupSyncProfile>& rows,
                                                  const syncProfileBridge& sync = {},
                                                  const importLimits& lim = {});

}  // namespace tarvolin
