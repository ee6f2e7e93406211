/*
 * Carries sync profiles into a backup and back. A saved profile points to its server by id, but a
 * backup row holds the account's protocol, host, port, user and SSH config choice instead; export
 * looks these up and import uses them to find a matching saved server. Store access on both ways
 * happens under syncProfilesMu. syncProfileBridgeFor bundles export, row check and import for one
 * settings folder.
 */
#include "sync/profile_backup.h"

#include <map>
#include <mutex>

#include "core/text.h"
#include "servers/site_import_problems.h"
#include "sync/profiles.h"

namespace tarvolin {
namespace {

// Both the saved servers and the rows get their key here, so they are compared in the same form.
// An account that checked() refuses still gets a key, from its fields as they stand.
std::string accountSignature(const profile& p) {
  auto [checked, refused] = p.checked(false);
  return refused ? p.signature() : checked.signature();
}

syncProfile profileOfRow(const backupSyncProfile& row, std::string siteId) {
  syncProfile p;
  p.name = row.name;
  p.siteId = std::move(siteId);
  p.localPath = row.localPath;
  p.remotePath = row.remotePath;
  p.direction = row.direction;
  p.compare = row.compare;
  p.useFilters = row.useFilters;
  p.deleteExtra = row.deleteExtra;
  return p;
}

}  // namespace

// No store yet gives an empty list, while any other read failure gives nullopt, so a caller can
// tell "nothing to back up" from "could not read".
std::optional<std::vector<backupSyncProfile>> exportSyncProfileRows(const std::string& folder,
                                                                    const sitebook& book) {
  std::expected<syncProfilesRead, syncReadError> read;
  {
    std::lock_guard hold(syncProfilesMu);
    read = readSyncProfiles(folder);
  }
  if (!read) {
    if (read.error().failure == syncReadFailure::missing) return std::vector<backupSyncProfile>{};
    return std::nullopt;
  }
  std::map<std::string, const site*, std::less<>> sites;
  for (const site& s : book.sites) sites.emplace(s.id, &s);
  std::vector<backupSyncProfile> rows;
  for (const syncProfile& p : read->profiles) {
    auto found = sites.find(p.siteId);
    // A profile whose server is gone has no account to describe, so it is left out of the backup.
    if (found == sites.end()) continue;
    const profile& account = found->second->profile;
    backupSyncProfile row;
    row.name = p.name;
    row.protocol = account.protocolName();
    row.host = account.host;
    row.port = account.port;
    row.user = account.user;
    row.useSSHConfig = account.useSSHConfig;
    row.localPath = p.localPath;
    row.remotePath = p.remotePath;
    row.direction = p.direction;
    row.compare = p.compare;
    row.useFilters = p.useFilters;
    row.deleteExtra = p.deleteExtra;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool syncProfileRowValid(const backupSyncProfile& row) {
  // A fixed valid server id, so that only the row's own fields decide.
  syncProfile p = profileOfRow(row, "backup-row");
  return !checkSyncProfile(p).has_value();
}

std::pair<std::int64_t, std::optional<problem>> importSyncProfileRows(
    const std::string& folder, const sitebook& book, const std::vector<backupSyncProfile>& rows,
    std::chrono::system_clock::time_point now) {
  syncProfileBridge checks;
  checks.rowValid = syncProfileRowValid;
  const auto kept = cleanBackupSyncProfiles(rows, checks, syncProfilesMost);
  if (kept.empty()) return {0, std::nullopt};
  std::lock_guard hold(syncProfilesMu);
  auto load = loadSyncProfiles(folder, now);
  if (load.failure) return {0, std::move(load.failure)};
  // The first saved server of an account wins.
  std::map<std::string, std::string, std::less<>> serverOf;
  for (const site& s : book.sites) serverOf.emplace(accountSignature(s.profile), s.id);
  std::int64_t added = 0;
  for (const backupSyncProfile& row : kept) {
    profile account;
    account.protocol = row.protocol;
    account.host = row.host;
    account.port = row.port;
    account.user = row.user;
    account.useSSHConfig = row.useSSHConfig;
    auto server = serverOf.find(accountSignature(account));
    // A full list or an unknown account skips the row without an error; the returned count shows
    // only what was added.
    if (server == serverOf.end() || load.profiles.size() >= syncProfilesMost) continue;
    const std::string_view name = trimUnicodeSpace(row.name);
    bool taken = false;
    // Compares with rows added earlier in this loop too, so of two rows with the same name only
    // the first is taken.
    for (const syncProfile& p : load.profiles) taken = taken || sameSyncProfileName(p.name, name);
    if (taken) continue;
    syncProfile p = profileOfRow(row, server->second);
    if (checkSyncProfile(p)) continue;
    auto id = randomToken();
    if (!id) return {0, problems::syncProfileStore()};
    p.id = std::move(*id);
    load.profiles.push_back(std::move(p));
    ++added;
  }
  // One write covers all added rows. If it fails, the count returned is 0, whatever was prepared
  // in memory.
  if (added > 0 && !writeSyncProfiles(folder, load.profiles)) return {0, problems::syncProfileStore()};
  return {added, std::nullopt};
}

syncProfileBridge syncProfileBridgeFor(const std::string& folder) {
  syncProfileBridge b;
  // The folder is captured by value, so the bridge can outlive the caller's string.
  b.exportRows = [folder](const sitebook& book) { return exportSyncProfileRows(folder, book); };
  b.rowValid = syncProfileRowValid;
  b.importRows = [folder](const sitebook& book, const std::vector<backupSyncProfile>& rows) {
    return importSyncProfileRows(folder, book, rows, std::chrono::system_clock::now());
  };
  return b;
}

}  // namespace tarvolin
