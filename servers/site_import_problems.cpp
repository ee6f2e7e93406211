#include "servers/site_import_problems.h"

namespace tarvolin::problems {
namespace {

constexpr const char* importStage = "Import servers";

}  // namespace

problem backupTooLarge() {
  return makeProblem(importStage, codes::backupTooLarge, "This backup is too large to import",
                     "Choose a Tarvolin server backup of at most 3 MB.");
}

problem backupVersion() {
  return makeProblem(importStage, codes::backupVersion, "This backup was made by a newer Tarvolin",
                     "Update Tarvolin, then import the backup again.");
}

problem backupInvalid() {
  return makeProblem(importStage, codes::backupInvalid, "This backup could not be read",
                     "Choose a file made with Export servers\u2026 in Tarvolin.");
}

problem importTooLarge() {
  return makeProblem(importStage, codes::importTooLarge, "This file is too large to import",
                     "Choose a FileZilla, WinSCP or Cyberduck file of at most 2 MB.");
}

problem importFormat() {
  return makeProblem(importStage, codes::importFormat, "Tarvolin does not recognise this file",
                     "Choose FileZilla\u2019s sitemanager.xml, WinSCP.ini or a Cyberduck .duck bookmark.");
}

problem importInvalid() {
  return makeProblem(importStage, codes::importInvalid, "This file could not be read",
                     "Export the servers again from the other program and choose the new file.");
}

problem importLimit() {
  return makeProblem(importStage, codes::importLimit, "Choose at most 500 servers",
                     "Import the servers in smaller groups.");
}

problem backupExportTooLarge() {
  return makeProblem("Export servers", codes::backupExportTooLarge,
                     "The saved servers do not fit in one backup",
                     "A backup holds at most 3 MB. Remove servers or bookmarks you no longer need, then "
                     "export again.");
}

problem backupSyncProfilesMissing() {
  problem p = makeProblem(
      "Export servers", codes::backupSyncProfilesMissing, "The backup does not include the sync profiles",
      "Tarvolin could not read its sync profiles. The servers were exported; export again "
      "once the sync profiles can be read.");
  p.warning = true;
  return p;
}

problem syncProfileStore() {
  return makeProblem("Sync profiles", codes::syncProfileStore, "The sync profiles could not be saved",
                     "Check access to Tarvolin's settings folder, then try again.");
}

}  // namespace tarvolin::problems
