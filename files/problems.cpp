/*
 * Builds the problems that file operations report: the stage, a stable code, a title and a next
 * step for the user. The functions check nothing and keep no state; the caller has already decided
 * what went wrong and picks the function for it. Where one code covers several cases, a situation
 * passed through wording() tells them apart, so text and situation have to be changed together.
 * Numbers and names that appear in a text are in several cases also passed along as separate
 * values.
 */
#include "files/problems.h"

#include <fmt/format.h>

#include "core/transfer_progress.h"
#include "files/entry_checks.h"

namespace tarvolin::problems {

// The caller names the stage because more than one operation can meet a bad selection. Permission
// changes use chmodInvalidEntry instead, which has the same code and title but its own advice.
problem invalidEntry(std::string stage) {
  return makeProblem(std::move(stage), codes::invalidEntry, "Choose a file or folder",
                     "Refresh the folder and select a supported item.");
}

// Shares the general invalid name problem and marks it with the rename situation, whereas a bad
// name for a new folder has a code of its own.
problem invalidNewName() {
  return invalidName("Rename item", situations::invalidName::rename, "Choose a valid name",
                     "Enter a visible name without slashes, unsupported characters or spaces at either end.");
}

// The caller supplies both the texts and the situation, and has to keep them matched, since
// nothing here compares them.
problem invalidDestination(std::string stage, std::string_view situation, std::string title,
                           std::string next) {
  return makeProblem(std::move(stage), codes::invalidDestination, std::move(title), std::move(next),
                     wording(situation));
}

problem invalidFolderName() {
  return makeProblem(
      "Create folder", codes::invalidFolderName, "Choose a valid folder name",
      "Enter a visible folder name without slashes, control characters or spaces at either end.");
}

// The advice is to look again before repeating the action, since the name may now stand for
// something other than what was selected.
problem entryChanged(std::string stage) {
  return makeProblem(std::move(stage), codes::entryChanged, "The item has changed",
                     "Refresh the folder, then check the item before trying again.");
}

// The text promises that nothing was deleted, so this may be returned only before anything has
// been removed.
problem trashUnavailable() {
  return makeProblem(
      "Delete item", codes::trashUnavailable, "The Trash is unavailable here",
      "Nothing was deleted. Tarvolin only moves local items to the Trash or Recycle Bin, and this "
      "computer or drive does not offer one. Use your system file manager if you want to delete it.");
}

// One code for two cases. On a server the way out is another protocol, while for a local item it
// is the system's file manager.
problem renameUnavailable(bool server) {
  if (server)
    return makeProblem("Rename item", codes::renameUnavailable, "Use SFTP to rename server items",
                       "With FTP or FTPS, the server may replace a file with the same name. Connect using "
                       "SFTP if your server supports it.",
                       wording(situations::renameUnavailable::server));
  return makeProblem("Rename item", codes::renameUnavailable, "Safe rename is unavailable here",
                     "Use your system file manager to rename this item.",
                     wording(situations::renameUnavailable::local));
}

problem moveUnavailable(bool server) {
  if (server)
    return makeProblem("Move item", codes::moveUnavailable, "Use SFTP to move server items",
                       "Connect using SFTP to move an item without replacing an existing destination.",
                       wording(situations::moveUnavailable::server));
  // A rename works only within one file system, so the advice for an item going elsewhere is to
  // copy and verify it.
  return makeProblem(
      "Move item", codes::moveUnavailable, "This location does not support a safe move",
      "Move within the same file system, or use your system file manager to copy and verify the "
      "item first.",
      wording(situations::moveUnavailable::local));
}

// A refused move carries the copyIntoItself code too, so the code alone does not tell a move from
// a copy; the situation does.
problem intoItself(std::string stage, bool move) {
  if (move)
    return makeProblem(std::move(stage), codes::copyIntoItself, "A folder cannot be moved into itself",
                       "Choose a destination folder outside the folder you move.",
                       wording(situations::copyIntoItself::move));
  return makeProblem(std::move(stage), codes::copyIntoItself, "A folder cannot be copied into itself",
                     "Choose a destination folder outside the folder you copy.",
                     wording(situations::copyIntoItself::copy));
}

// The text says that finished items are kept and the unfinished copy is gone, so the caller must
// have removed the partial copy before returning this.
problem copyCancelled(std::string stage) {
  return makeProblem(std::move(stage), codes::copyCancelled, "Copy stopped",
                     "Items finished before the stop are kept. The unfinished copy was removed.");
}

// Unlike the text for a cancelled copy, this one makes no promise about the unfinished item.
problem copyStalled(std::string stage) {
  return makeProblem(
      std::move(stage), codes::copyStalled, "The copy stopped making progress",
      "Items finished before it stopped are kept. Check the drive and the connection, then try again.");
}

// The limit appears as words in the title and as a plain count of milliseconds in the values. A
// caller that passes ten minutes gets 600000 there, because the parameter type converts coarser
// units.
problem copyTimeLimit(std::string stage, std::chrono::milliseconds limit) {
  return makeProblem(std::move(stage), codes::copyTimeLimit,
                     "The copy reached the " + describeDuration(limit) + " limit",
                     "Items finished before it stopped are kept. Choose fewer items and try again.",
                     {{"limit", limit.count()}});
}

// Picks the advice by what the listing could show of the contents. The switch has no default, so a
// compiler can warn when a new kind is added.
problem folderNotEmpty(heldItems seen) {
  switch (seen) {
    case heldItems::hidden:
      return makeProblem(
          "Delete item", codes::folderNotEmpty, "This folder contains items",
          "The server refused to remove it. It likely holds items its listing does not show, such as names "
          "that begin with a dot. Nothing was deleted. Tarvolin only deletes empty server folders.",
          wording(situations::folderNotEmpty::hidden));
    case heldItems::unnamed:
      return makeProblem("Delete item", codes::folderNotEmpty, "This folder contains items",
                         "It holds items Tarvolin cannot show, such as names that are not valid UTF-8 text. "
                         "Nothing was deleted. Tarvolin only deletes empty server folders.",
                         wording(situations::folderNotEmpty::unnamed));
    // Leaves the switch for the return below, which also serves as the answer for a value outside
    // the named kinds.
    case heldItems::listed:
      break;
  }
  // Only in this case can the user see what is in the folder, so only this text asks them to open
  // it.
  return makeProblem("Delete item", codes::folderNotEmpty, "This folder contains items",
                     "Open the folder and review its contents. Tarvolin only deletes empty server folders.",
                     wording(situations::folderNotEmpty::listed));
}

problem folderRequired(std::string stage) {
  return makeProblem(std::move(stage), codes::folderRequired, "Choose an existing folder",
                     "Enter the full path of a folder on this server.");
}

// FTP reply 550 covers a name that is taken as well as missing permission, so the advice mentions
// both. The code and the reply value hold the same number and must stay equal.
problem mkdirRefused() {
  return makeProblem(
      "Create folder", codes::ftpReply(550), "The server refused to create the folder",
      "Refresh the folder to check whether the name is taken, and confirm you have write permission.",
      wording(situations::ftpReply::mkdir, {{"reply", 550}}));
}

problem duplicateFilesOnly() {
  return makeProblem("Duplicate", codes::duplicateFilesOnly, "Only files can be duplicated on the server",
                     "Select a file. Server folders are not duplicated.");
}

// For a selection that cannot be used as it stands. A usable selection that leaves nothing to copy
// is copyNothing.
problem copyInvalid(std::string stage) {
  return makeProblem(std::move(stage), codes::copyInvalid, "Choose items to copy",
                     "Refresh the folder and select the items again.");
}

problem copyNothing() {
  return makeProblem("Copy items", codes::copyNothing, "There is nothing to copy",
                     "The selection holds only links or special files, which Tarvolin does not copy.");
}

// Says that nothing was copied, so it belongs before the first item is written. The item limit is
// passed along as a raw number while the text shows it with grouped digits; the size is the same
// formatted text in both places.
problem copyTooLarge(std::uint64_t maxEntries, std::uint64_t maxBytes) {
  return makeProblem(
      "Copy items", codes::copyTooLarge, "This is too much to copy at once",
      fmt::format("Tarvolin copies up to {} items and {} at a time. Nothing was copied. Choose "
                  "fewer items.",
                  groupDigits(maxEntries), describeBytes(maxBytes)),
      {{"items", maxEntries}, {"size", describeBytes(maxBytes)}});
}

// For when the search for an unused name gives up, which is why the advice is to clear away
// earlier copies.
problem copyNameUnavailable(std::string stage) {
  return makeProblem(std::move(stage), codes::copyNameUnavailable, "No free name was found for the copy",
                     "Rename or remove earlier copies, then try again.");
}

// Shared by the search problems below so that they all report the same stage.
constexpr const char* searchStage = "Search";
// The permission tests compare the stage with this exact text, so a change here has to be made
// there too.
constexpr const char* chmodStage = "Change permissions";

// For search faults whose texts the caller writes; the situation has to be the one that belongs to
// those texts.
problem searchInvalid(std::string_view situation, std::string title, std::string next) {
  return makeProblem(searchStage, codes::searchInvalid, std::move(title), std::move(next),
                     wording(situation));
}

problem searchFolderInvalid() {
  return invalidPath(searchStage, situations::invalidPath::searchFolder, "Open a folder to search",
                     "Open the folder you want to search, then try again.");
}

problem searchEmpty() {
  return makeProblem(searchStage, codes::searchEmpty, "Enter something to search for",
                     "Type part of a name, a pattern such as *.php, or a regular expression.");
}

// False means control characters in the pattern, not a faulty regular expression, which has its
// own problem with the parser's message.
problem searchInvalidPattern(bool wildcard) {
  if (wildcard)
    return makeProblem(
        searchStage, codes::searchInvalidPattern, "This wildcard pattern is not valid",
        "Check brackets and backslashes. Use * for any characters and ? for one character, for "
        "example *.php.",
        wording(situations::searchInvalidPattern::wildcard));
  return makeProblem(searchStage, codes::searchInvalidPattern, "This search pattern cannot be used",
                     "Remove control characters from the pattern and try again.",
                     wording(situations::searchInvalidPattern::control));
}

// With a limit of 200 the text reads "Use at most 200 characters." and the values carry 200 as the
// count.
problem searchPatternTooLong(std::size_t limit) {
  return makeProblem(searchStage, codes::searchPatternTooLong, "The search pattern is too long",
                     fmt::format("Use at most {} characters.", limit), {{"count", limit}});
}

// The message goes in unchanged, both in parentheses within the text and as a value. For "bad
// range" the next step reads "Fix the expression and try again (bad range)."
problem searchInvalidRegex(const std::string& message) {
  return makeProblem(searchStage, codes::searchInvalidRegex, "This regular expression is not valid",
                     "Fix the expression and try again (" + message + ").", {{"message", message}});
}

problem searchInvalidMode() {
  return makeProblem(searchStage, codes::searchInvalidMode, "Choose how to search",
                     "Pick contains, wildcard or regular expression.");
}

problem searchStopped() {
  return makeProblem(searchStage, codes::searchStopped, "Search stopped",
                     "Start a new search when you are ready.");
}

// Kept apart from searchStopped because the advice differs: a search that ran out of time needs a
// smaller folder or a narrower pattern, while a stopped one can simply be started again.
problem searchTimeout() {
  return makeProblem(searchStage, codes::searchTimeout, "The search took too long",
                     "Search a smaller folder or use a more specific pattern.");
}

// Takes no stage and sets none; only the situation and the two texts are chosen here.
problem linkedFolder() {
  return treeSpecialFile(situations::treeSpecialFile::linkedFolder, "Select a regular folder",
                         "Folder links are not followed.");
}

problem sizeInvalid() {
  return makeProblem("Calculate size", codes::sizeInvalid, "The size of this folder cannot be calculated",
                     "Refresh the folder and choose the folder again.");
}

// The flag separates a file with the subfolder option from an unusable item. The second text
// covers bad paths, bad names and links alike, as the cases in the permission tests show.
problem chmodInvalidEntry(bool recursiveFile) {
  if (recursiveFile)
    return makeProblem(chmodStage, codes::invalidEntry, "Only folders have subfolders",
                       "Turn off Apply to subfolders for a file.",
                       wording(situations::invalidEntry::recursiveFile));
  return makeProblem(chmodStage, codes::invalidEntry, "Choose a file or folder",
                     "Refresh the folder and select a regular file or folder. Links are never changed.",
                     wording(situations::invalidEntry::permissions));
}

// The range in the text is octal: 7777 is 4095, so the number 4096 is the first one too high.
problem invalidMode() {
  return makeProblem(chmodStage, codes::invalidMode, "Choose valid permissions",
                     "Enter an octal mode from 000 to 7777, such as 644 or 755.");
}

// Asks for a confirmation instead of refusing for good: the same mode passes once the request has
// allowSpecial set. 4755 and 1777 are examples that lead here without it.
problem chmodSpecialBits() {
  return makeProblem(
      chmodStage, codes::chmodSpecialBits, "Confirm the special permission bits",
      "setuid, setgid and sticky (4000, 2000, 1000) change how the server runs or protects this "
      "item. Confirm them in the dialog, or remove them.");
}

problem invalidApplyTo() {
  return makeProblem(chmodStage, codes::invalidApplyTo, "Choose what to change",
                     "Apply the permissions to everything, to files only or to folders only.");
}

// Both limits share this problem, so the text gives both numbers whichever was passed. They are
// written without grouping, so the default of 50000 items reads "50000".
problem chmodLimit(std::size_t items, std::size_t levels) {
  return makeProblem(
      chmodStage, codes::chmodLimit, "This folder has too many items",
      fmt::format("Tarvolin changes up to {} items and {} nested levels at once. Choose a smaller "
                  "folder.",
                  items, levels),
      {{"count", items}, {"levels", levels}});
}

// Meant for FTP and FTPS, where changing a mode depends on the SITE CHMOD command; SFTP has its
// own request for it, hence the advice to switch.
problem chmodUnavailable() {
  return makeProblem(
      chmodStage, codes::chmodUnavailable, "This server does not support changing permissions",
      "The server did not accept SITE CHMOD. Change permissions in your hosting control panel or "
      "connect with SFTP.");
}

// Uses the code for redirected folder trees but with the permission stage and situation, so the
// wording speaks of selecting a folder to change.
problem chmodRedirect() {
  return makeProblem(chmodStage, codes::treeRedirect, "The folder points to another location",
                     "Select a regular folder instead of a link or redirected path.",
                     wording(situations::treeRedirect::permissions));
}

// Names the folder rather than the offending entry, whose name may not be fit to display. The
// folder is passed as a value too.
problem chmodInvalidName(const std::string& folder) {
  return makeProblem(chmodStage, codes::treeInvalidName, "A name in this folder cannot be changed",
                     "Check the names in " + folder + " before trying again.",
                     wording(situations::treeInvalidName::permissions, {{"folder", folder}}));
}

}  // namespace tarvolin::problems
