/*
 * Exports the server book as a backup text and brings servers in from other content in two steps:
 * a preview that the caller gets back, then an apply with the entries the caller sends. Sync
 * profiles travel along through a bridge handed to each step.
 */
#include "engine/site_io_actions.h"

#include <chrono>

#include "engine/site_actions.h"
#include "engine/sync_actions.h"
#include "servers/site_backup.h"
#include "servers/site_import_apply.h"
#include "servers/site_import_files.h"

namespace tarvolin {
namespace {

response withError(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

}  // namespace

response siteIORequest(app& a, std::stop_token, request& req) {
  sitesEnv env = sitesEnvFor(a);
  const syncProfileBridge sync = syncProfilesOf(a);
  response r;
  if (req.action == "export-sites") {
    auto done = exportSites(env, sync, std::chrono::system_clock::now());
    if (!done) return withError(std::move(done.error()));
    r.backup = std::move(done->text);
    r.notice = std::move(done->notice);
    return r;
  }
  if (req.action == "import-sites") {
    // The preview is not given `env`, so it works from the sent content and the sync bridge alone.
    auto preview = importSites(req.format, req.content, sync);
    if (!preview) return withError(std::move(preview.error()));
    r.imported = std::move(preview->imported);
    r.skipped = std::move(preview->skipped);
    r.localBookmarks = std::move(preview->localBookmarks);
    r.backupSyncProfiles = std::move(preview->syncProfiles);
    return r;
  }
  // Reached for any action not matched above, so a new action needs its own branch before this
  // line or it would apply an import.
  auto applied = applyImport(env, req.sites, req.localBookmarks, req.backupSyncProfiles, sync);
  if (!applied) return withError(std::move(applied.error()));
  r.book = std::move(applied->book);
  r.imported = std::move(applied->imported);
  r.skipped = std::move(applied->skipped);
  r.syncProfilesImported = applied->syncProfilesImported;
  r.notice = std::move(applied->notice);
  return r;
}

}  // namespace tarvolin
