/*
 * Turns the outcomes of folder comparisons, update plans, sync profiles and scheduled syncs into
 * problem values: a stage, a code, a title and a next step, often with a situation and the values
 * quoted in the text. The functions check nothing and share no changing state; the caller decides
 * what went wrong and passes in the facts. Where several cases share a code, the situation and the
 * sentence are chosen together and have to stay in step. Two flags may be set after makeProblem:
 * noRetry, mainly through notRetried, and warning, where the work itself went through or went on.
 */
#include "sync/problems.h"

#include <algorithm>

#include "core/transfer_progress.h"
#include "files/entry_checks.h"
#include "sync/plan.h"

namespace tarvolin::problems {

problem comparisonPath() {
  return makeProblem("Compare folders", codes::invalidPath, "Choose two open folders",
                     "Open a local folder and a server folder, then start the comparison again.",
                     wording(situations::invalidPath::comparison));
}

problem contentUnavailable() {
  return makeProblem("Compare folders", codes::contentUnavailable, "Use SFTP to verify contents",
                     "Metadata scans remain available for FTP and FTPS.");
}

// Shares its code and title with comparisonEntriesLimit; the situation tells the two apart. Only
// the depth comes from the caller. The 100,000 entries are fixed text, so a changed entry limit
// has to be edited here by hand.
problem comparisonDepthLimit(std::size_t depth) {
  return makeProblem("Compare folders", codes::comparisonLimit, "These folders exceed the scan limit",
                     "Choose smaller folders (up to 100,000 combined entries and " + std::to_string(depth) +
                         " nested levels).",
                     wording(situations::comparisonLimit::depth, {{"depth", depth}}));
}

// The digits are grouped for the sentence only. The "count" value stays a plain number, so another
// rendering of the text can format it in its own way.
problem comparisonEntriesLimit(std::size_t entries) {
  return makeProblem("Compare folders", codes::comparisonLimit, "These folders exceed the scan limit",
                     "Choose smaller folders with at most " + groupDigits(entries) + " combined entries.",
                     wording(situations::comparisonLimit::entries, {{"count", entries}}));
}

// Both branches return the same code, so a caller that looks at the code alone cannot tell them
// apart; the title, advice and situation differ. The `walk` text promises that no comparison was
// published, so it fits only while the result is still held back.
problem comparisonRedirect(bool walk) {
  if (walk)
    return makeProblem("Compare folders", codes::comparisonRedirect, "A folder points to another location",
                       "Select regular folders using their canonical paths. No comparison was published.",
                       wording(situations::comparisonRedirect::walk));
  return makeProblem("Compare folders", codes::comparisonRedirect,
                     "A folder is now a link or another file type",
                     "Refresh both panels and select regular folders again.",
                     wording(situations::comparisonRedirect::reader));
}

// Takes no name, so the text cannot say which entry was at fault. Like the `walk` case above, it
// holds only if the scan ends without publishing.
problem comparisonInvalidEntry() {
  return makeProblem("Compare folders", codes::comparisonInvalidEntry,
                     "A folder contains an ambiguous name or path",
                     "Review the folder names before comparing again. No comparison was published.");
}

// Both limits arrive in bytes and are shown in MiB by shifting right 20 bits, which drops any
// fraction: 268435456 becomes 256, but 1572864 (1.5 MiB) becomes 1. Limits in whole MiB are
// therefore the ones quoted exactly. The values passed along use the same shift and so agree with
// the sentence.
problem contentLimit(std::uint64_t fileBytes, std::uint64_t totalBytes) {
  return makeProblem("Compare folders", codes::contentLimit, "These files exceed content verification limits",
                     "Choose smaller folders: known sizes, at most " + std::to_string(fileBytes >> 20) +
                         " MiB per file and " + std::to_string(totalBytes >> 20) +
                         " MiB across both sides. Metadata-only scanning remains available.",
                     {{"fileMiB", fileBytes >> 20}, {"totalMiB", totalBytes >> 20}});
}

// Every failed check gives the same stage, code and title; the next step and the situation carry
// the difference. Arguments a case does not use are ignored, so a caller fills in only what its
// check needs and leaves the rest at the defaults.
problem planInvalid(planCheck check, std::size_t count, const std::string& first, const std::string& second) {
  const std::string stage = "Update files";
  const std::string title = "This update plan cannot be used";
  switch (check) {
    case planCheck::noPlan:
      return makeProblem(stage, codes::planInvalid, title,
                         "Compare the folders again to build a new update plan.",
                         wording(situations::planInvalid::noPlan));
    case planCheck::planId:
      return makeProblem(stage, codes::planInvalid, title,
                         "The plan has no valid id. Compare the folders again.",
                         wording(situations::planInvalid::planId));
    case planCheck::direction:
      return makeProblem(stage, codes::planInvalid, title,
                         "Choose whether to update the server or this computer.",
                         wording(situations::planInvalid::direction));
    case planCheck::roots:
      return makeProblem(stage, codes::planInvalid, title,
                         "Open a local folder and a server folder by their full paths, then compare again.",
                         wording(situations::planInvalid::roots));
    case planCheck::noItems:
      return makeProblem(stage, codes::planInvalid, title, "The plan has nothing to update.",
                         wording(situations::planInvalid::noItems));
    // The one case that reads `count`. Left at its default, the sentence would speak of at most 0
    // items, so the caller has to pass the limit.
    case planCheck::tooManyItems:
      return makeProblem(
          stage, codes::planInvalid, title,
          "A plan can hold at most " + std::to_string(count) + " items. Choose smaller folders.",
          wording(situations::planInvalid::tooManyItems, {{"count", count}}));
    // From here to wrongShape only `first` is quoted. An empty one would leave a gap in the
    // sentence.
    case planCheck::unsafeName:
      return makeProblem(stage, codes::planInvalid, title,
                         "A name in the plan is not a safe relative path: " + first,
                         wording(situations::planInvalid::unsafeName, {{"name", first}}));
    case planCheck::nameTwice:
      return makeProblem(stage, codes::planInvalid, title, "The plan lists " + first + " twice.",
                         wording(situations::planInvalid::nameTwice, {{"name", first}}));
    case planCheck::unknownAction:
      return makeProblem(stage, codes::planInvalid, title,
                         "The plan contains an unknown action for " + first + ".",
                         wording(situations::planInvalid::unknownAction, {{"name", first}}));
    case planCheck::wrongShape:
      return makeProblem(stage, codes::planInvalid, title, "The plan describes " + first + " incorrectly.",
                         wording(situations::planInvalid::wrongShape, {{"name", first}}));
    case planCheck::deletionNotLast:
      return makeProblem(stage, codes::planInvalid, title,
                         "Deletions must come after every other item in the plan.",
                         wording(situations::planInvalid::deletionNotLast));
    // A folder has to be empty before it can go, so its contents come first: with first
    // "docs/a.txt" and second "docs" the text reads "docs/a.txt must be deleted before the folder
    // docs."
    case planCheck::deletedAncestor:
      return makeProblem(
          stage, codes::planInvalid, title, first + " must be deleted before the folder " + second + ".",
          wording(situations::planInvalid::deletedAncestor, {{"name", first}, {"folder", second}}));
    // The mirror image of deletedAncestor, with the arguments the other way round: first "docs"
    // and second "docs/a.txt" give "The folder docs must be created before docs/a.txt." Swapping
    // them would also swap the "folder" and "name" values.
    case planCheck::createdAncestor:
      return makeProblem(
          stage, codes::planInvalid, title, "The folder " + first + " must be created before " + second + ".",
          wording(situations::planInvalid::createdAncestor, {{"folder", first}, {"name", second}}));
  }
  // The switch has no default, so a compiler can warn about a planCheck without a text. A value
  // outside the enum, which a cast can produce, leaves the switch and ends here as a general
  // failure of the stage.
  return operationFailed(stage);
}

// Deletions and replacements are confirmed separately, and each kind has its own title and
// situation under one code. Both texts say that nothing was changed, so this belongs before the
// first write of a run.
problem planUnconfirmed(bool deletions) {
  if (deletions)
    return makeProblem("Update files", codes::planUnconfirmed, "Confirm the items that will be deleted",
                       "Review the list of items to delete and confirm it again. Nothing was changed.",
                       wording(situations::planUnconfirmed::deletions));
  return makeProblem("Update files", codes::planUnconfirmed, "Confirm the files that will be replaced",
                     "Review the list of replaced files and confirm it again. Nothing was changed.",
                     wording(situations::planUnconfirmed::replacements));
}

problem planUnavailable() {
  return makeProblem("Update files", codes::planUnavailable, "Use SFTP to run update plans",
                     "Update plans need SFTP to keep the original of each replaced file until the new one is "
                     "verified. FTP and FTPS are not supported.");
}

namespace {

// The stage shared by the problems of a running plan. Callers below wrap it in std::string because
// a string_view does not convert to one implicitly.
constexpr std::string_view runStage = "Update files";

// Takes the problem by value, marks it and hands it back, so a makeProblem call can be wrapped in
// one expression. It suits outcomes where repeating the same run would not help and a new
// comparison or a person's check has to come first.
problem notRetried(problem p) {
  p.noRetry = true;
  return p;
}

}  // namespace

// Concerns one item, possibly in the middle of a run, so unlike planStale it does not claim that
// nothing was changed. It shares the code with planStale but leaves noRetry as makeProblem set it.
problem planStaleItem() {
  return makeProblem(std::string(runStage), codes::planStale, "This item changed after the comparison",
                     "Compare the folders again.", wording(situations::planStale::item));
}

// Lists the changed items twice: the English sentence gets them from namesList, while the "names"
// value is the comma-separated text built here from at most ten of them. The sentence says that
// nothing was changed, so this fits only a check made before the first write.
problem planStale(const std::vector<std::string>& names) {
  std::string shown;
  // The template argument is spelled out because size() and the literal 10 have different types,
  // which std::min would not accept.
  const std::size_t count = std::min<std::size_t>(names.size(), 10);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) shown += ", ";
    shown += names[i];
  }
  // What the ten shown names leave out, which also picks the situation: 13 names give count 10 and
  // more 3, so runMore; 4 names give more 0, so run. It cannot wrap around, since count is never
  // larger than the size.
  const std::size_t more = names.size() - count;
  return notRetried(
      makeProblem(std::string(runStage), codes::planStale, "Files changed after the comparison",
                  "Nothing was changed. These items differ from the comparison: " + namesList(names) +
                      ". Compare the folders again.",
                  wording(more > 0 ? situations::planStale::runMore : situations::planStale::run,
                          {{"names", shown}, {"count", more}})));
}

// A stop does not undo finished items, so the text tells the user that they are kept. The files
// then no longer match the old comparison, which is why a new one is asked for.
problem planCancelled() {
  return notRetried(
      makeProblem(std::string(runStage), codes::planCancelled, "Update stopped",
                  "Files already updated are kept. Compare the folders again before starting a new update.",
                  wording(situations::planCancelled::run)));
}

// The same code as planCancelled with another situation. It promises that the original was kept,
// so it must not be used once the item's file has been replaced.
problem planItemCancelled() {
  return notRetried(
      makeProblem(std::string(runStage), codes::planCancelled, "Update stopped before this item was finished",
                  "The original was kept. Compare the folders again before starting a new update.",
                  wording(situations::planCancelled::item)));
}

// The sentence shows the readable form from describeDuration, while the "stall" value is the raw
// number of milliseconds: 30 seconds are passed as 30000.
problem planStalled(std::chrono::milliseconds stall) {
  return notRetried(makeProblem(std::string(runStage), codes::transferStalled,
                                "The update stopped making progress",
                                "No data moved for " + describeDuration(stall) +
                                    ". Files already updated are kept. Compare the folders again before "
                                    "starting a new update.",
                                wording(situations::transferStalled::plan, {{"stall", stall.count()}})));
}

// Built like planStalled, but the duration stands in the title. The advice is to split the update,
// because the same amount of work could reach the same limit again.
problem planTimeLimit(std::chrono::milliseconds limit) {
  return notRetried(makeProblem(std::string(runStage), codes::transferTimeLimit,
                                "The update reached the " + describeDuration(limit) + " limit",
                                "Files already updated are kept. Split the update into smaller parts.",
                                wording(situations::transferTimeLimit::plan, {{"limit", limit.count()}})));
}

// States that the file was not copied, so the caller must not leave a partial copy in place as the
// item's result. noRetry is not set here, unlike in most of the neighbouring run problems.
problem planSourceChanged(const std::string& name) {
  return makeProblem(std::string(runStage), codes::sourceChanged, "The source file changed during the update",
                     name + " was not copied. Compare the folders again.",
                     wording(situations::sourceChanged::plan, {{"name", name}}));
}

// Protects a file that someone else changed meanwhile: the text says the current one was kept, so
// it has to be raised before the replacement takes place. Its value is passed directly, without a
// situation.
problem destinationChanged(const std::string& name) {
  return makeProblem(
      std::string(runStage), codes::destinationChanged, "The destination file changed during the update",
      "The current " + name + " was kept and not replaced. Compare the folders again.", {{"name", name}});
}

// The folder is passed under the key "name", not "folder" as in planInvalid; a text that uses the
// value has to ask for that key.
problem planFolderLink(const std::string& folder) {
  return notRetried(makeProblem(std::string(runStage), codes::planFolderLink,
                                "A folder of the update is a link or no folder any more",
                                "Nothing was written through " + folder +
                                    ". Links are never followed in an update. Compare the folders again.",
                                {{"name", folder}}));
}

// The three outcomes are tested from best to worst for the user. `restored` wins over `backup`, so
// when both are given the backup name is not mentioned.
problem verifyFailed(bool restored, const std::string& backup) {
  if (restored)
    return notRetried(makeProblem(std::string(runStage), codes::verifyFailed,
                                  "The updated file could not be verified",
                                  "Compare the folders again. The original was restored.",
                                  wording(situations::verifyFailed::restored)));
  // Not restored, but the original still exists under another name. The name is quoted so that the
  // user can find it and put it back by hand.
  if (!backup.empty())
    return notRetried(
        makeProblem(std::string(runStage), codes::verifyFailed, "The updated file could not be verified",
                    "Compare the folders again. The original is kept as " + backup + " in the same folder.",
                    wording(situations::verifyFailed::kept, {{"backup", backup}})));
  // Neither restored nor kept under a known name, so the text makes no statement about the
  // original.
  return notRetried(makeProblem(std::string(runStage), codes::verifyFailed,
                                "The updated file could not be verified", "Compare the folders again.",
                                wording(situations::verifyFailed::plain)));
}

// Follows the order of verifyFailed with one case in front for new files. For example, replace
// true, restored false and backup "a.old" skip the first two tests and give planKept, with both
// names in the text.
problem planVerifyMismatch(const std::string& name, bool replace, bool restored, const std::string& backup) {
  const std::string title = "The copy does not match the source";
  const std::string differs = "SHA-256 differs for: " + name + ".";
  // A new file has no original to restore or keep, so `restored` and `backup` are ignored here.
  // The copy stays in place, and the user is told to check it before use.
  if (!replace)
    return notRetried(makeProblem(
        std::string(runStage), codes::verifyMismatch, title,
        differs + " The new file was kept. Check it before using it, then compare the folders again.",
        wording(situations::verifyMismatch::planNew, {{"files", name}})));
  if (restored)
    return notRetried(makeProblem(std::string(runStage), codes::verifyMismatch, title,
                                  differs + " Compare the folders again. The original was restored.",
                                  wording(situations::verifyMismatch::planRestored, {{"files", name}})));
  if (!backup.empty())
    return notRetried(makeProblem(
        std::string(runStage), codes::verifyMismatch, title,
        differs + " Compare the folders again. The original is kept as " + backup + " in the same folder.",
        wording(situations::verifyMismatch::planKept, {{"files", name}, {"backup", backup}})));
  // A replaced file with no word on its original: the text reports the difference and asks for a
  // new comparison, but promises nothing more.
  return notRetried(makeProblem(std::string(runStage), codes::verifyMismatch, title,
                                differs + " Compare the folders again.",
                                wording(situations::verifyMismatch::planReplace, {{"files", name}})));
}

// `reason` becomes the whole next step as it stands, so it has to be a finished sentence for the
// user.
problem planVerifySkipped(const std::string& reason) {
  problem p = makeProblem(std::string(runStage), codes::verifySkipped, "The transfer was not verified",
                          reason, wording(situations::verifySkipped::none));
  // A missing check does not mean the copy failed, so this is told as a warning and not as an
  // error.
  p.warning = true;
  return p;
}

// The new file is already in place and only the cleanup is left. `backup` and `name` are both
// strings, so the compiler would not notice them swapped, and the user would then be told to
// delete the updated file.
problem backupRemains(const std::string& backup, const std::string& name) {
  problem p = makeProblem(std::string(runStage), codes::backupRemains,
                          "The file was updated, but its original copy remains",
                          "Delete " + backup + " next to " + name + " when you no longer need it.",
                          {{"backup", backup}, {"name", name}});
  p.warning = true;
  return p;
}

// The item stays where it is: a deletion was confirmed for what the comparison saw, not for what
// is there now.
problem planDeleteChanged() {
  return makeProblem(std::string(runStage), codes::planDeleteChanged, "This item changed and was not deleted",
                     "Compare the folders again.");
}

// Covers a folder that still holds something. Filtered files are not part of a comparison, so the
// plan cannot list them, and removing the folder with them would delete items nobody confirmed.
problem planDeleteFolderKept() {
  return notRetried(makeProblem(std::string(runStage), codes::planDeleteFolderKept,
                                "The folder was not deleted",
                                "It may hold items the comparison did not include, such as filtered files. "
                                "Nothing else was deleted from it. Compare the folders again."));
}

// After a lost connection it is unknown whether the last step took effect. The text therefore asks
// for a check by hand and says only that the original may be kept, and noRetry is set in both
// cases.
problem planUncertain(const std::string& name, const std::string& backup) {
  const std::string title = "The connection ended while this item was being updated";
  const std::string check = "Check " + name + " on the server before starting a new update.";
  if (backup.empty())
    return notRetried(makeProblem(std::string(runStage), codes::planUncertain, title, check,
                                  wording(situations::planUncertain::plain, {{"name", name}})));
  return notRetried(
      makeProblem(std::string(runStage), codes::planUncertain, title,
                  check + " The original may be kept as " + backup + " in the same folder.",
                  wording(situations::planUncertain::kept, {{"name", name}, {"backup", backup}})));
}

// The text promises that the stored profiles were not changed, so the caller must not write the
// store after raising this.
problem syncProfilesVersion() {
  return makeProblem("Sync profiles", codes::syncProfilesVersion,
                     "These sync profiles were saved by a newer Tarvolin",
                     "Update Tarvolin to use them. They were not changed.");
}

// Only a warning, because the program goes on with an empty list. `asideName` is shown as a file
// in the settings folder, so a bare file name fits the sentence, not a full path.
problem syncProfilesSetAside(const std::string& asideName) {
  problem p =
      makeProblem("Sync profiles", codes::syncProfilesSetAside, "The saved sync profiles could not be read",
                  "Tarvolin started with no sync profiles and kept the old file as " + asideName +
                      " in its settings folder.",
                  {{"file", asideName}});
  p.warning = true;
  return p;
}

// Code and title are the same for every fault; the table supplies the situation and the advice,
// which names the field to mend.
problem syncProfileInvalid(syncProfileFault fault) {
  namespace says = situations::syncProfileInvalid;
  struct wordingOf {
    std::string_view situation;
    const char* next;
  };
  // Rows stand in the order of syncProfileFault, because the enum value is the index: missing is 0
  // and takes the first row, scheduleAt is 10 and takes the eleventh. A new fault needs its row at
  // the same position, or later faults would show the wrong advice. The compiler does not check
  // this.
  static constexpr wordingOf wordings[] = {
      {says::missing, "Fill in the profile and try again."},
      {says::name, "Enter a name of 1 to 100 characters without line breaks."},
      {says::siteId, "Choose a saved server."},
      {says::localPath, "Enter the full path of a folder on this computer."},
      {says::remotePath, "Enter the full path of a folder on the server, starting with /."},
      {says::direction, "Choose Upload (this computer to server) or Download (server to this computer)."},
      {says::compare, "Choose what counts as changed: size and time, or size only."},
      {says::lastRun, "The last run of this profile is not valid."},
      {says::scheduleChoice, "Choose either an interval or a daily time for the schedule."},
      {says::scheduleEvery, "Choose an interval of 15, 30 or 60 minutes, or 6, 12 or 24 hours."},
      {says::scheduleAt, "Enter the daily time as hours and minutes, for example 02:30."},
      {says::scheduleSince, "The schedule of this profile is not valid."},
      {says::scheduled, "The last scheduled run of this profile is not valid."},
      {says::run, "The result of the run is not valid."},
      {says::scheduledRun, "The result of the scheduled run is not valid."},
  };
  // No range check is made, so `fault` has to be one of the listed enumerators. The reference
  // stays valid because the table is static.
  const wordingOf& w = wordings[static_cast<std::size_t>(fault)];
  return makeProblem("Sync profiles", codes::syncProfileInvalid, "This sync profile cannot be saved", w.next,
                     wording(w.situation));
}

problem syncProfileServer() {
  return makeProblem("Sync profiles", codes::syncProfileServer,
                     "The saved server of this profile was not found",
                     "Choose a server from Saved servers. A profile can only use a saved server.");
}

problem syncProfileNotFound() {
  return makeProblem("Sync profiles", codes::syncProfileNotFound, "This sync profile was removed",
                     "Open Sync profiles again and choose a profile.");
}

problem syncProfileName() {
  return makeProblem("Sync profiles", codes::syncProfileName, "A sync profile with this name already exists",
                     "Choose another name.");
}

// The 100 is fixed text, while the import in sync/profile_backup.cpp stops at syncProfilesMost;
// the two have to be changed together.
problem syncProfileLimit() {
  return makeProblem("Sync profiles", codes::syncProfileLimit, "The list of sync profiles is full",
                     "Tarvolin keeps up to 100 sync profiles. Delete one you no longer use.");
}

problem syncScheduleOff() {
  return makeProblem("Scheduled sync", codes::syncScheduleOff, "This profile has no schedule",
                     "Choose a schedule in the profile to run it automatically.");
}

// The pause ends only by a person's action in this text: a manual run or Resume schedule. Waiting
// for the next due time is not offered as a way out.
problem syncSchedulePaused() {
  return makeProblem("Scheduled sync", codes::syncSchedulePaused, "The schedule is paused after failed runs",
                     "Run the profile yourself or choose Resume schedule in Sync profiles.");
}

problem syncScheduleSftp() {
  return makeProblem(
      "Scheduled sync", codes::syncScheduleSftp, "The scheduled sync did not run: it needs SFTP",
      "Scheduled runs use the update plan, which works over SFTP only. Run this profile yourself.");
}

// Nobody may be present during a scheduled run to compare a fingerprint, so the first connection
// has to be made by hand.
problem syncScheduleUntrusted() {
  return makeProblem(
      "Scheduled sync", codes::syncScheduleUntrusted,
      "The scheduled sync did not run: the server is not trusted yet",
      "Connect to the server yourself once and verify its fingerprint. A scheduled run never asks.");
}

// The same rule for passwords: a sign-in that would need a prompt ends the run, so the advice
// lists ways that work without one.
problem syncScheduleSignIn() {
  return makeProblem("Scheduled sync", codes::syncScheduleSignIn,
                     "The scheduled sync did not run: signing in needs a password",
                     "Remember the password for this saved server, or use the SSH agent or a key without a "
                     "passphrase prompt. A scheduled run never asks.");
}

// A scheduled run has nobody to confirm anything, so plans beyond what the profile allows are
// refused and the user is sent to a manual run where that helps.
problem syncScheduleRefused(syncPlanRefusal why) {
  namespace says = situations::syncScheduleRefused;
  // The folders case is the starting value and has no branch below. A new syncPlanRefusal without
  // its own branch would silently get this text.
  std::string_view situation = says::folders;
  std::string next = "The plan does not match the profile's folders and direction.";
  if (why == syncPlanRefusal::server) {
    situation = says::server;
    next = "The plan is for another server than the profile's.";
  } else if (why == syncPlanRefusal::deletes) {
    situation = says::deletes;
    next = "A scheduled run never deletes. Run the profile yourself to review and confirm deletions.";
  } else if (why == syncPlanRefusal::replaces) {
    situation = says::replaces;
    next =
        "This profile does not allow a scheduled run to replace changed files. Run it yourself to confirm "
        "them.";
  }
  problem p = makeProblem("Scheduled sync", codes::syncScheduleRefused,
                          "A scheduled run cannot apply this plan", std::move(next), wording(situation));
  // The same plan would be refused again, so a retry is ruled out, as notRetried does for the run
  // problems.
  p.noRetry = true;
  return p;
}

}  // namespace tarvolin::problems
