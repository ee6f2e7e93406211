#pragma once
// The sync profiles a server backup carries: rows that name their server by
// its account (protocol, host, port, user), since saved-server ids do not
// travel, and never a password, schedule or run. On import a row becomes a
// new profile of the saved server with the same account, and like any
// profile without a schedule it never runs by itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/problem.h"
#include "servers/site_backup.h"
#include "servers/sites.h"

namespace tarvolin {

// The rows of the stored profiles whose saved server is in `book`, in store
// order: none when there is no store, nothing (the export warns) when the
// store cannot be read. Holds `syncProfilesMu` only while it reads.
std::optional<std::vector<backupSyncProfile>> exportSyncProfileRows(const std::string& folder,
                                                                    const sitebook& book);

// Whether a row's own fields make a valid profile. Pure.
bool syncProfileRowValid(const backupSyncProfile& row);

// Adds the rows whose account matches a saved server of `book` (the book as
// the import left it) and whose trimmed name no stored or earlier added
// profile has, up to the store's limit, keeping `deleteExtra`; writes the
// store once. The number added and SYNC_PROFILES_VERSION, SYNC_PROFILE_STORE
// (nothing added) or none. Holds `syncProfilesMu` throughout.
std::pair<std::int64_t, std::optional<problem>> importSyncProfileRows(
    const std::string& folder, const sitebook& book, const std::vector<backupSyncProfile>& rows,
    std::chrono::system_clock::time_point now);

// The three together, for the server backup of the saved servers in `folder`.
syncProfileBridge syncProfileBridgeFor(const std::string& folder);

}  // namespace tarvolin
