#include "files/problems.h"

#include <fmt/format.h>

#include "core/transfer_progress.h"
#include "files/entry_checks.h"

namespace tarvolin::problems {

problem invalidEntry(std::string stage) {
  return makeProblem(std::move(stage), codes::invalidEntry, "Choose a file or folder",
                     "Refresh the folder and select a supported item.");
}

problem invalidNewName() {
  return invalidName("Rename item", situations::invalidName::rename, "Choose a valid name",
                     "Enter a visible name without slashes, unsupported characters or spaces at either end.");
}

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

problem entryChanged(std::string stage) {
  return makeProblem(std::move(stage), codes::entryChanged, "The item has changed",
                     "Refresh the folder, then check the item before trying again.");
}

problem trashUnavailable() {
  return makeProblem(
      "Delete item", codes::trashUnavailable, "The Trash is unavailable here",
      "Nothing was deleted. Tarvolin only moves local items to the Trash or Recycle Bin, and this "
      "computer or drive does not offer one. Use your system file manager if you want to delete it.");
}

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
  return makeProblem(
      "Move item", codes::moveUnavailable, "This location does not support a safe move",
      "Move within the same file system, or use your system file manager to copy and verify the "
      "item first.",
      wording(situations::moveUnavailable::local));
}

problem intoItself(std::string stage, bool move) {
  if (move)
    return makeProblem(std::move(stage), codes::copyIntoItself, "A folder cannot be moved into itself",
                       "Choose a destination folder outside the folder you move.",
                       wording(situations::copyIntoItself::move));
  return makeProblem(std::move(stage), codes::copyIntoItself, "A folder cannot be copied into itself",
                     "Choose a destination folder outside the folder you copy.",
                     wording(situations::copyIntoItself::copy));
}

problem copyCancelled(std::string stage) {
  return makeProblem(std::move(stage), codes::copyCancelled, "Copy stopped",
                     "Items finished before the stop are kept. The unfinished copy was removed.");
}

problem copyStalled(std::string stage) {
  return makeProblem(
      std::move(stage), codes::copyStalled, "The copy stopped making progress",
      "Items finished before it stopped are kept. Check the drive and the connection, then try again.");
}

problem copyTimeLimit(std::string stage, std::chrono::milliseconds limit) {
  return makeProblem(std::move(stage), codes::copyTimeLimit,
                     "The copy reached the " + describeDuration(limit) + " limit",
                     "Items finished before it stopped are kept. Choose fewer items and try again.",
                     {{"limit", limit.count()}});
}

problem folderNotEmpty(bool hidden) {
  if (hidden)
    return makeProblem(
        "Delete item", codes::folderNotEmpty, "This folder contains items",
        "The server refused to remove it. It likely holds items its listing does not show, such as names "
        "that begin with a dot. Nothing was deleted. Tarvolin only deletes empty server folders.",
        wording(situations::folderNotEmpty::hidden));
  return makeProblem("Delete item", codes::folderNotEmpty, "This folder contains items",
                     "Open the folder and review its contents. Tarvolin only deletes empty server folders.",
                     wording(situations::folderNotEmpty::listed));
}

problem folderRequired(std::string stage) {
  return makeProblem(std::move(stage), codes::folderRequired, "Choose an existing folder",
                     "Enter the full path of a folder on this server.");
}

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

problem copyInvalid(std::string stage) {
  return makeProblem(std::move(stage), codes::copyInvalid, "Choose items to copy",
                     "Refresh the folder and select the items again.");
}

problem copyNothing() {
  return makeProblem("Copy items", codes::copyNothing, "There is nothing to copy",
                     "The selection holds only links or special files, which Tarvolin does not copy.");
}

problem copyTooLarge(std::uint64_t maxEntries, std::uint64_t maxBytes) {
  return makeProblem(
      "Copy items", codes::copyTooLarge, "This is too much to copy at once",
      fmt::format("Tarvolin copies up to {} items and {} at a time. Nothing was copied. Choose "
                  "fewer items.",
                  groupDigits(maxEntries), describeBytes(maxBytes)),
      {{"items", maxEntries}, {"size", describeBytes(maxBytes)}});
}

problem copyNameUnavailable(std::string stage) {
  return makeProblem(std::move(stage), codes::copyNameUnavailable, "No free name was found for the copy",
                     "Rename or remove earlier copies, then try again.");
}

}  // namespace tarvolin::problems
