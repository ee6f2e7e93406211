#pragma once
// The constructors of the problems only server backups and imports raise, one
// per code of core/problem_codes.h.

#include "core/problem.h"

namespace tarvolin::problems {

// Stage "Import servers".
problem backupTooLarge();
problem backupVersion();
problem backupInvalid();
problem importTooLarge();
problem importFormat();
problem importInvalid();
problem importLimit();
// Stage "Export servers": the backup would be larger than its import reads.
problem backupExportTooLarge();
// A warning of an export that stood without the sync profiles.
problem backupSyncProfilesMissing();
// The sync profiles of an import could not be kept; the servers stay.
problem syncProfileStore();

}  // namespace tarvolin::problems
