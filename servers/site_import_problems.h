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
// Stage "Sync profiles": the store cannot be read or written. An import that
// could not keep its sync profiles gives it as a warning; the servers stay.
problem syncProfileStore();

}  // namespace tarvolin::problems
