/*
 * Builds the problems reported to the user, each with a stage, a code, a title and a next step.
 * The functions in problems hold or receive the texts and hand them to makeProblem; wording adds a
 * "case" parameter where one code has several texts, and the warning and noRetry flags are set on
 * the finished problem. explain picks one of these problems for an error by searching its chain of
 * causes, and explainDestination refines that choice. randomHex and randomToken stand apart and
 * turn random bytes into hex text.
 */
#include "core/problem.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <climits>

#include "core/transfer_progress.h"

namespace tarvolin {

// The texts are taken by value and moved in. The warning and noRetry flags are not arguments: a
// function that needs one sets it on the returned problem.
problem makeProblem(std::string stage, std::string_view code, std::string title, std::string next,
                    problemParameters parameters) {
  problem p;
  p.stage = std::move(stage);
  // The code is copied, so the view passed in has to last only for this call.
  p.code = std::string(code);
  p.title = std::move(title);
  p.next = std::move(next);
  // With no parameters the member keeps its initial state, which is why markNextReworded checks
  // for an object before adding to it.
  if (!parameters.empty()) p.parameters = std::move(parameters);
  return p;
}

// Adds the situation under "case" to a copy of the caller's parameters and returns it. The key is
// reserved: a "case" entry already there is overwritten, while others, such as "file" in
// treeFileExists, stay beside it.
problemParameters wording(std::string_view situation, problemParameters parameters) {
  parameters["case"] = situation;
  return parameters;
}

// Sets only the flag; p.next is left as it is, so a caller that changes the text does that
// separately.
void markNextReworded(problem& p) {
  // get_object needs an object to work on. One that already exists is kept with its entries, so
  // "case" survives; anything else is replaced by a new object.
  if (!p.parameters.is_object()) p.parameters.emplace_object();
  p.parameters.get_object()["nextReworded"] = true;
}

namespace problems {

// Shared by the relay problems below, so that they all name the same stage.
constexpr const char* relayStage = "Copy between servers";
// Used for local and server listings alike; their codes, stages and next steps differ.
constexpr const char* namesSkippedTitle = "Some items in this folder cannot be shown";

namespace {

// The next step of a listing that left out `count` items it could not name;
// a server's listing may also have held lines its reader could not read.
std::string itemsLeftOut(std::size_t count, bool server) {
  // Singular only for exactly 1, so a count of 0 reads "0 items were". The same choice steers the
  // pronoun, the verb and the noun below, which must agree.
  const bool one = count == 1;
  const std::string them = one ? "it" : "them";
  // For 3 items on a server the text begins "3 items were left out because their names are not
  // valid UTF-8 text", and the lines below add the second reason and the advice.
  std::string text = std::to_string(count) + (one ? " item was" : " items were") + " left out because " +
                     (one ? "its name is" : "their names are") + " not valid UTF-8 text";
  if (server) text += " or the server described " + them + " in a form Tarvolin cannot read";
  // The advice says where to rename: "on the server" is added only for a server listing.
  text += ". Rename " + them + (server ? " on the server" : "") + " with another program to see " + them +
          " here.";
  return text;
}

}  // namespace

// The last resort of explain, for an error that matches none of its tests. It therefore says
// openly that the reason is not known and carries no parameters.
problem operationFailed(std::string stage) {
  return makeProblem(std::move(stage), codes::operationFailed, "Tarvolin could not complete this step",
                     "Check the selected path and connection. The exact reason could not be confirmed.");
}

// The general form, for when the caller has nothing more exact to say than that another request is
// running.
problem busy() {
  return busy(situations::busy::request, "Tarvolin is working on another request",
              "Wait for it to finish, then try again.");
}

// The stage and code are fixed; the caller's parameters are kept and the situation is added to
// them by wording.
problem busy(std::string_view situation, std::string title, std::string next, problemParameters parameters) {
  return makeProblem("Wait", codes::busy, std::move(title), std::move(next),
                     wording(situation, std::move(parameters)));
}

problem unreachable() {
  return unreachable(situations::unreachable::connect,
                     "Check the address, port and network, then try again.");
}

// Stage and title stay the same in each situation, so only the next step and the "case" parameter
// tell them apart.
problem unreachable(std::string_view situation, std::string next) {
  return makeProblem("Reach server", codes::unreachable, "Could not reach the server", std::move(next),
                     wording(situation));
}

// The default advice, and the form explain uses when a stream has ended. The stage comes from the
// caller because a connection can drop during different steps.
problem connectionClosed(std::string stage) {
  return connectionClosed(std::move(stage), situations::connectionClosed::reconnect,
                          "Reconnect and check the destination before trying again.");
}

problem connectionClosed(std::string stage, std::string_view situation, std::string next) {
  return makeProblem(std::move(stage), codes::connectionClosed, "The connection ended", std::move(next),
                     wording(situation));
}

// Only the code is fixed here. The situation and the two texts come separately from the caller and
// nothing checks that they belong together, so change them as a set.
problem loginRejected(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::loginRejected, std::move(title), std::move(next),
                     wording(situation));
}

problem passwordRequired(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::passwordRequired, std::move(title), std::move(next),
                     wording(situation));
}

problem trustStore(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::trustStore, std::move(title), std::move(next),
                     wording(situation));
}

// Unlike the login and trust problems above, this one also takes parameters, which end up beside
// "case".
problem sshConfig(std::string stage, std::string_view situation, std::string title, std::string next,
                  problemParameters parameters) {
  return makeProblem(std::move(stage), codes::sshConfig, std::move(title), std::move(next),
                     wording(situation, std::move(parameters)));
}

// Takes no stage: it always reports "Check destination", even when explain was asked about another
// one.
problem destinationExists() {
  return makeProblem(
      "Check destination", codes::destinationExists, "A file with this name already exists",
      "The original file was kept. Choose another destination folder or rename the source file.",
      wording(situations::destinationExists::file));
}

// Shares its code with the file form above. Code that must tell a folder from a file has to look
// at "case", not at the code alone.
problem folderExists() {
  return makeProblem("Check destination", codes::destinationExists, "A folder with this name already exists",
                     "The existing folder was kept. Choose Merge folders to copy into it, or choose another "
                     "destination folder.",
                     wording(situations::destinationExists::folder));
}

// A third form under the same code, with a title that fits files and folders and with the caller's
// own stage and next step.
problem destinationExists(std::string stage, std::string_view situation, std::string next) {
  return makeProblem(std::move(stage), codes::destinationExists, "This name is already in use",
                     std::move(next), wording(situation));
}

// The relative path goes into the sentence and also into "file", so the parameter always names the
// file that the text names.
problem treeFileExists(std::string stage, const std::string& relative) {
  return makeProblem(std::move(stage), codes::destinationExists,
                     "A different file already exists in the destination folder",
                     "The existing file " + relative +
                         " differs from the source in size or date, so it was kept. Choose Merge folders to "
                         "replace differing files.",
                     wording(situations::destinationExists::treeFile, {{"file", relative}}));
}

problem sourceChanged(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::sourceChanged, std::move(title), std::move(next),
                     wording(situation));
}

// Fixes the stage and texts for a download and leaves the code and "case" to sourceChanged.
problem serverFileChanged() {
  return sourceChanged("Read server file", situations::sourceChanged::download,
                       "The server file changed during the download",
                       "The download was not saved. Wait until the file is no longer being updated, refresh "
                       "the server folder and try again.");
}

problem invalidTransfer(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::invalidTransfer, std::move(title), std::move(next),
                     wording(situation));
}

// The folder flag changes the advice and the "case", since a stopped folder copy leaves finished
// files behind while a single file may be partial.
problem transferCancelled(bool folder) {
  problem p = makeProblem(
      "Stop transfer", codes::transferCancelled, "Transfer stopped",
      folder ? "Files already copied are kept. Check the destination folder before sending "
               "it again."
             : "Check the destination for a complete, partial or temporary file before "
               "sending it again.",
      wording(folder ? situations::transferCancelled::folder : situations::transferCancelled::file));
  // Set for files and folders alike: both texts ask the user to look at the destination before
  // sending again.
  p.noRetry = true;
  return p;
}

// The stall time appears twice: in words inside the text, and as a plain count of milliseconds in
// "stall", so 30 seconds is stored as 30000.
problem transferStalled(std::chrono::milliseconds stall, bool folder) {
  problem p =
      makeProblem("Transfer", codes::transferStalled, "The transfer stopped making progress",
                  "No data moved for " + describeDuration(stall) +
                      (folder ? ". Files already copied are kept. Check the destination folder before "
                                "sending it again."
                              : ". Check the network and the server, then try again. The destination "
                                "may hold a partial or temporary file."),
                  wording(folder ? situations::transferStalled::folder : situations::transferStalled::file,
                          {{"stall", stall.count()}}));
  // Only a folder is marked here. A single file keeps noRetry false, in line with its advice to
  // check the network and try again.
  p.noRetry = folder;
  return p;
}

// Both kinds of transfer get the same text, so there is no "case" here; folder matters only for
// noRetry. The "limit" parameter counts milliseconds, as "stall" does above.
problem transferTimeLimit(std::chrono::milliseconds limit, bool folder) {
  problem p = makeProblem("Transfer", codes::transferTimeLimit,
                          "The transfer reached the " + describeDuration(limit) + " limit",
                          "Split the transfer into smaller parts and try again. The destination may hold a "
                          "partial or temporary file.",
                          {{"limit", limit.count()}});
  p.noRetry = folder;
  return p;
}

problem transferNotActive() {
  return makeProblem("Stop transfer", codes::transferNotActive, "This transfer is no longer active",
                     "Check its final status in Transfers.");
}

// A warning because the upload itself succeeded and only the cleanup after it did not.
problem tempRemains() {
  problem p = makeProblem("Clean up upload", codes::tempRemains, "The file was uploaded",
                          "The temporary transfer file could not be removed.");
  p.warning = true;
  return p;
}

// The mode is shown in octal with at least four digits: decimal 420 becomes "0644". Four is a
// minimum, so a value with higher bits set prints more digits. The parameter holds the same text,
// not the number, so its leading zero is kept.
problem permissionsNotSet(std::uint32_t mode) {
  problem p = makeProblem(
      "Set file permissions", codes::permissionsNotSet, "The file was uploaded with private permissions",
      fmt::format("The server did not accept mode {:04o}. If a website cannot read the file, change its "
                  "permissions in your hosting control panel.",
                  mode),
      {{"mode", fmt::format("{:04o}", mode)}});
  // The file did arrive, only with other permissions than asked for, so this is a warning.
  p.warning = true;
  return p;
}

// The range is plain text here, not taken from a constant or passed as a parameter. If the
// accepted range changes, this title must change with it.
problem bandwidthInvalid() {
  return makeProblem("Speed limit", codes::bandwidthInvalid, "Enter a speed from 8 KB/s to 1,000,000 KB/s",
                     "Use 0 or turn the limit off for full speed.");
}

// Covers a missing time, a malformed time and two equal times with one text, so the caller need
// not say which rule was broken.
problem bandwidthScheduleInvalid() {
  return makeProblem("Speed limit", codes::bandwidthScheduleInvalid, "Enter a start and an end time",
                     "Use two different times as HH:MM, for example 08:00 to 18:00, or leave both empty to "
                     "limit all day.");
}

// explain uses this for both "permission denied" and "operation not permitted", since the advice
// is the same.
problem localPermissionDenied(std::string stage) {
  return makeProblem(std::move(stage), codes::localPermissionDenied, "Your computer denied access",
                     "Choose a local path you can access, then try again.");
}

problem localPathNotFound(std::string stage) {
  return makeProblem(std::move(stage), codes::localPathNotFound, "The local path was not found",
                     "Refresh the local folder and select the current file or folder.");
}

// Has the code and title of localPathNotFound, but names the folder in the text and in "folder".
// explainDestination swaps it in when the missing path is the destination.
problem destinationFolderMissing(std::string stage, const std::string& folder) {
  return makeProblem(
      std::move(stage), codes::localPathNotFound, "The local path was not found",
      "The destination folder " + folder + " does not exist. Create it or choose another destination folder.",
      wording(situations::localPathNotFound::destination, {{"folder", folder}}));
}

// Fills in the usual title and forwards to the form below. Mind the order there: title comes
// before next, and since both are strings the compiler would not notice a swap.
problem invalidName(std::string stage, std::string_view situation, std::string next) {
  return invalidName(std::move(stage), situation, "This file name is unavailable", std::move(next));
}

problem invalidName(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::invalidName, std::move(title), std::move(next),
                     wording(situation));
}

// The default is about replacing a file; the longer form takes another situation with its own
// texts.
problem fileRequired(std::string stage) {
  return fileRequired(std::move(stage), situations::fileRequired::replace,
                      "Only regular files can be replaced",
                      "Choose a destination that is not a folder or link.");
}

problem fileRequired(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::fileRequired, std::move(title), std::move(next),
                     wording(situation));
}

// A warning, as only some items are missing from the listing. The plain count is stored too, so it
// need not be read back out of the sentence.
problem localNamesSkipped(std::size_t count) {
  problem p = makeProblem("Open local folder", codes::localNamesSkipped, namesSkippedTitle,
                          itemsLeftOut(count, false), {{"count", count}});
  p.warning = true;
  return p;
}

// Passing true adds the second possible reason, a line that could not be read. The count does not
// say how many items fall under which reason.
problem serverNamesSkipped(std::size_t count) {
  problem p = makeProblem("List server folder", codes::serverNamesSkipped, namesSkippedTitle,
                          itemsLeftOut(count, true), {{"count", count}});
  p.warning = true;
  return p;
}

// Chosen by explain for server status 2. It is kept apart from localPathNotFound because the user
// has to refresh the other panel.
problem sftpPathNotFound(std::string stage) {
  return makeProblem(std::move(stage), codes::sftpPathNotFound, "The server could not find this path",
                     "Refresh the server folder and select the file or folder again.");
}

// Chosen by explain for server status 3; the local counterpart is localPermissionDenied.
problem sftpPermissionDenied(std::string stage) {
  return makeProblem(std::move(stage), codes::sftpPermissionDenied, "The server denied access",
                     "Choose a server folder you can access or ask your hosting provider to check your "
                     "permissions.");
}

// For a status without a text of its own. The number goes into both the code and the "status"
// parameter, so different statuses can still be told apart although title and advice are the same.
problem sftpStatus(std::string stage, int status) {
  return makeProblem(std::move(stage), codes::sftpStatus(status), "The server could not complete this step",
                     "Check the server path and permissions. The server did not confirm an exact cause.",
                     {{"status", status}});
}

problem invalidConnection(std::string stage, std::string_view situation, std::string title,
                          std::string next) {
  return makeProblem(std::move(stage), codes::invalidConnection, std::move(title), std::move(next),
                     wording(situation));
}

// The short form starts with the situation and supplies "Connection details" as the stage; the
// four-argument form starts with the stage.
problem invalidProtocol(std::string_view situation, std::string title, std::string next) {
  return invalidProtocol("Connection details", situation, std::move(title), std::move(next));
}

problem invalidProtocol(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::invalidProtocol, std::move(title), std::move(next),
                     wording(situation));
}

// The two texts differ only in how they refer to the password. When it was changed in the
// settings, the text points there instead of quoting it, and "case" marks that variant; the
// default variant carries no parameters.
problem demoFtpOnly(bool defaultPassword) {
  if (defaultPassword)
    return makeProblem("Connection details", codes::demoFtpOnly, "The demo server uses FTPS or FTP",
                       "Choose FTPS (or FTP) as the protocol, with username demo and password vexu.");
  return makeProblem("Connection details", codes::demoFtpOnly, "The demo server uses FTPS or FTP",
                     "Choose FTPS (or FTP) as the protocol, with username demo and the demo password "
                     "set in the settings.",
                     wording(situations::demoFtpOnly::settingsPassword));
}

problem keyPath(std::string_view situation, std::string title, std::string next) {
  return makeProblem("Connection details", codes::keyPath, std::move(title), std::move(next),
                     wording(situation));
}

// The name under which the old file was kept is given in the text and in "file", so the user can
// find it again.
problem settingsReset(const std::string& asideName) {
  problem p = makeProblem("Settings", codes::settingsReset, "Tarvolin could not read its saved settings",
                          "The unreadable settings file was kept as " + asideName +
                              " in the settings folder. Check your settings and save them again.",
                          {{"file", asideName}});
  p.warning = true;
  return p;
}

// The form for the main settings; the longer one serves other things kept in the same folder, and
// both give the same advice.
problem settingsStore() {
  return settingsStore("Settings", situations::settingsStore::settings, "The settings could not be saved");
}

problem settingsStore(std::string stage, std::string_view situation, std::string title) {
  return makeProblem(std::move(stage), codes::settingsStore, std::move(title),
                     "Check access to Tarvolin's settings folder, then try again.", wording(situation));
}

// For text that is not a full path. A full path to a folder that does not exist has its own
// problem below, since the user must correct something different.
problem defaultFolderInvalid() {
  return makeProblem("Settings", codes::defaultFolderInvalid, "Enter the full path of a folder",
                     "Use a complete path such as /Users/me/Sites, or leave the field "
                     "empty to start in your home folder.");
}

problem defaultFolderMissing() {
  return makeProblem("Settings", codes::defaultFolderMissing, "This folder does not exist on this computer",
                     "Choose a folder that exists, or leave the field empty to start in your home folder.");
}

// Used when no more exact stage is known.
problem unknownAction() { return unknownAction("Request"); }

problem unknownAction(std::string stage) {
  return makeProblem(std::move(stage), codes::unknownAction, "This action is unavailable",
                     "Return to Files and try again.");
}

problem invalidPath(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::invalidPath, std::move(title), std::move(next),
                     wording(situation));
}

problem connectionLimit() {
  return makeProblem("Connect", codes::connectionLimit, "Too many open connections",
                     "Disconnect a server tab before opening another connection.");
}

problem siteNotFound() {
  return makeProblem("Saved servers", codes::siteNotFound, "This saved server was removed",
                     "Refresh the server list and choose a saved server.");
}

// Shares its code with lastServerNotSaved; "case" separates a failed update of the list from a
// lost startup preference.
problem siteStore() {
  return makeProblem("Saved servers", codes::siteStore, "Could not update saved servers",
                     "Check that Tarvolin can access its local settings folder.",
                     wording(situations::siteStore::store));
}

problem lastServerNotSaved() {
  problem p = makeProblem("Save last server", codes::siteStore,
                          "Connected, but Tarvolin could not save startup preferences",
                          "Check the local settings folder if you want Tarvolin to remember this connection.",
                          wording(situations::siteStore::lastServer));
  // The connection is open and usable, so the user is told about the lost preference without the
  // connecting step counting as failed.
  p.warning = true;
  return p;
}

// A warning, because the home folder was opened in place of the start folder. The text reports
// that as done, so use this only after it has happened.
problem startFolderUnavailable() {
  problem p = makeProblem("Open start folder", codes::startFolderUnavailable,
                          "The start folder could not be opened, so Tarvolin opened the home folder",
                          "Check that the folder still exists, or change the start folder under "
                          "Advanced settings in Saved servers.");
  p.warning = true;
  return p;
}

// Asks for the password again, whereas credentialCleanup below needs no new entry: there only an
// old one was left behind.
problem credentialStore() {
  return makeProblem("Sign in", codes::credentialStore, "The saved password is unavailable",
                     "Enter the password again. Check that your system credential store is "
                     "unlocked.");
}

problem credentialCleanup() {
  problem p = makeProblem("Saved credentials", codes::credentialCleanup,
                          "The previous stored password could not be removed",
                          "Use your system credential settings to remove the old Tarvolin entry if needed.");
  p.warning = true;
  return p;
}

// The limit is in bytes, not letters: 60 letters of two bytes each in UTF-8 already fill it.
problem siteName() {
  return makeProblem("Saved servers", codes::siteName, "Choose a shorter server name",
                     "Use a name with at most 120 bytes.");
}

// Counts characters where siteName counts bytes. The example "Clients/Company A" uses two of the
// three levels.
problem siteGroup() {
  return makeProblem("Saved servers", codes::siteGroup, "Check the group name",
                     "Use at most 3 levels separated by /, such as Clients/Company A, and at most 100 "
                     "characters.");
}

problem siteStartPath() {
  return makeProblem("Saved servers", codes::siteStartPath, "Check the start folder",
                     "Enter a full server path such as /var/www, or leave the start folder empty to open the "
                     "home folder.");
}

problem siteLimit() {
  return makeProblem("Saved servers", codes::siteLimit, "The server list is full",
                     "Remove a saved server before adding another.");
}

// Differs from siteLimit: here the size of the file is the bound, so removing bookmarks helps as
// well as removing servers.
problem sitesTooLarge() {
  return makeProblem("Saved servers", codes::sitesTooLarge, "The saved servers would not fit in their file",
                     "Remove bookmarks or saved servers you no longer need, then try again.");
}

problem groupNotFound() {
  return makeProblem("Saved servers", codes::groupNotFound, "This group is no longer in Saved servers",
                     "Refresh the server list and choose the group again.");
}

problem bookmarkSide() {
  return makeProblem("Bookmarks", codes::bookmarkSide, "Choose this computer or a saved server",
                     "Bookmark a folder from one of the two panels.");
}

problem bookmarkPath() {
  return makeProblem("Bookmarks", codes::bookmarkPath, "This folder cannot be bookmarked",
                     "Open the folder in the panel and bookmark it there. Bookmarks need a full path without "
                     "control characters.");
}

problem bookmarkName() {
  return makeProblem("Bookmarks", codes::bookmarkName, "Choose a shorter bookmark name",
                     "Use a name of at most 120 bytes without control characters.");
}

// The number is written into the title and not passed in, so it must be changed together with the
// limit it describes.
problem bookmarkLimit() {
  return makeProblem("Bookmarks", codes::bookmarkLimit, "You already have 100 bookmarks here",
                     "Remove a bookmark before adding another.");
}

problem invalidHostKey() {
  return makeProblem("Trusted servers", codes::invalidHostKey, "Choose a saved server key",
                     "Reopen Saved servers and choose the key again.");
}

// The limit comes from the caller, so one function serves limits of different sizes. It is put
// into the text and into "count".
problem transferFilterLimit(std::string_view situation, std::size_t count) {
  // The comparison is by content, not by address. With a count of 50 the job situation gives "Use
  // at most 50 patterns for one transfer."; any other situation gets the "one per line" text that
  // suits a list.
  std::string next = situation == situations::transferFilterLimit::job
                         ? "Use at most " + std::to_string(count) + " patterns for one transfer."
                         : "Use at most " + std::to_string(count) + " patterns, one per line.";
  return makeProblem("Transfer filters", codes::transferFilterLimit, "Too many filter patterns",
                     std::move(next), wording(situation, {{"count", count}}));
}

// The pattern goes into the title and into "pattern" exactly as received, so the caller has to
// shorten it or make it printable first.
problem transferFilterInvalid(const std::string& shown) {
  return makeProblem("Transfer filters", codes::transferFilterInvalid,
                     "This filter pattern cannot be used: " + shown,
                     "Use one name per line, such as *.log or build/ for folders only. A pattern cannot be "
                     "empty, longer than 128 characters or contain / except at the end.",
                     {{"pattern", shown}});
}

problem queueStore() {
  return makeProblem(
      "Save transfer queue", codes::queueStore, "The transfer queue could not be saved or restored",
      "Check access to Tarvolin's settings folder. Keep Tarvolin open until your transfers finish.");
}

// Reports an empty queue as already in place and the old file as kept, so build this only after
// both steps are done.
problem queueSetAside(const std::string& asideName) {
  problem p = makeProblem("Restore transfer queue", codes::queueSetAside,
                          "The saved transfer queue could not be read",
                          "Tarvolin started with an empty queue and kept the old file as " + asideName +
                              " in its settings folder. Add the transfers again if they are still needed.",
                          {{"file", asideName}});
  p.warning = true;
  return p;
}

// It is not known how far the transfer got, so noRetry is set and the user is asked to look at the
// destination first.
problem transferInterrupted() {
  problem p = makeProblem("Restore transfer", codes::transferInterrupted, "This transfer was interrupted",
                          "Check the destination for a complete or partial copy before submitting it again. "
                          "Waiting transfers can be resumed after reconnecting.");
  p.noRetry = true;
  return p;
}

// Nothing is published after such a change, because results read before and after it would not
// describe one state of the folders.
problem contentChanged() {
  return makeProblem("Compare folders", codes::contentChanged, "A file changed during verification",
                     "No comparison was published. Refresh both folders and verify again. Metadata cannot "
                     "detect every concurrent change.");
}

// Call this only for a scan that was stopped or ran out of time: whatever is not cancelled is
// reported as a timeout. Only the kind of the error itself is tested, not its causes, so pass the
// cancellation error unwrapped.
problem comparisonInterrupted(const error& why) {
  if (why.kind == errorKind::cancelled)
    return makeProblem("Compare folders", codes::comparisonCancelled, "Folder scan stopped",
                       "No files were changed. Start a new scan when you are ready.");
  return makeProblem("Compare folders", codes::comparisonTimeout, "The folder scan took too long",
                     "No results were published. Choose smaller folders and scan again.");
}

problem historyFilter() {
  return makeProblem("Transfer history", codes::historyFilter, "This result filter is unknown",
                     "Choose All, Completed, Failed or Cancelled.");
}

problem historyStore() {
  return makeProblem("Transfer history", codes::historyStore,
                     "The transfer history could not be read or changed",
                     "Check access to Tarvolin's settings folder and try again.");
}

problem treeLimit(std::string_view situation, std::string title, std::string next,
                  problemParameters parameters) {
  return makeProblem("Transfer folder", codes::treeLimit, std::move(title), std::move(next),
                     wording(situation, std::move(parameters)));
}

problem treeRedirect() {
  return makeProblem("Transfer folder", codes::treeRedirect, "The source folder points to another location",
                     "Select a regular folder instead of a link or redirected path.");
}

// Names the folder that holds the bad name, not the name itself, and repeats it in "folder".
problem treeInvalidName(const std::string& folder) {
  return makeProblem("Transfer folder", codes::treeInvalidName, "A source name cannot be copied",
                     "Check the names in " + folder + " before transferring again.", {{"folder", folder}});
}

problem treeSpecialFile(std::string_view situation, std::string title, std::string next,
                        problemParameters parameters) {
  return makeProblem("Transfer folder", codes::treeSpecialFile, std::move(title), std::move(next),
                     wording(situation, std::move(parameters)));
}

// The copy finished, so this is a warning. The title uses "item(s)" and so needs no singular form,
// unlike itemsLeftOut.
problem treeEntriesSkipped(std::size_t count) {
  problem p = makeProblem("Transfer folder", codes::treeEntriesSkipped,
                          "Folder copied without " + std::to_string(count) + " unreadable item(s)",
                          "The source listing left out names that are not valid UTF-8 or lines it could not "
                          "read, so those items were not copied. Copy them another way or rename them.",
                          {{"count", count}});
  p.warning = true;
  return p;
}

problem relayInvalid() {
  return makeProblem(
      relayStage, codes::relayInvalid, "Choose a server item and a destination on another connection",
      "Open the item in one connection tab and the destination folder in another, then try again.");
}

problem relayFolderFtp() {
  return makeProblem(relayStage, codes::relayFolderFtp,
                     "Folders are copied between servers only when one of them uses SFTP",
                     "Copy the files one by one, or connect one of the servers with SFTP.");
}

// The limit arrives as ready text, such as a size with its unit, and is stored in that form in
// "largest".
problem relayTooLarge(const std::string& largest) {
  problem p =
      makeProblem(relayStage, codes::relayTooLarge,
                  "This is larger than " + largest + ", the most Tarvolin copies between servers at once",
                  "Nothing was copied. Copy a smaller folder or fewer files, or download the item and "
                  "upload it yourself.",
                  {{"largest", largest}});
  // Sending the same item again would meet the same limit, so noRetry is set; relayNoSpace leaves
  // it unset because freeing space can help.
  p.noRetry = true;
  return p;
}

problem relayNoSpace() {
  return makeProblem(relayStage, codes::relayNoSpace, "There is not enough free space on this computer",
                     "A copy between servers passes through a temporary folder here. Free some space on the "
                     "system disk, then try again.");
}

// The size is needed before the copy starts, so an unknown one stops it instead of being treated
// as zero.
problem relaySizeUnknown() {
  return makeProblem(
      relayStage, codes::relaySizeUnknown, "The source server did not report the size",
      "Tarvolin checks the size before copying between servers. Download the item and upload it "
      "yourself instead.");
}

// Uses the warning flag for a success with a remark: the folder was resumed and the matching files
// were left in place. The match is by size and date, not by content.
problem alreadyPresent(std::size_t count) {
  problem p = makeProblem("Transfer folder", codes::alreadyPresent,
                          "Folder resumed. " + std::to_string(count) + " already present file(s) were kept",
                          "These files matched the source size and date, so they were not copied again.",
                          {{"count", count}});
  p.warning = true;
  return p;
}

problem ftpMergeUnavailable() {
  return makeProblem("Transfer folder", codes::ftpMergeUnavailable,
                     "Use SFTP to update an existing server folder",
                     "FTP folder uploads create a new copy. Connect with SFTP to merge folders, resume a "
                     "folder or replace matching files.");
}

// Both names are needed to see what the server changed, so each appears in the text and as a
// parameter of its own.
problem ftpRenamedFile(const std::string& expected, const std::string& stored) {
  return makeProblem(
      "Transfer folder", codes::ftpRenamedFile, "The server changed a filename",
      "Expected " + expected + " but received " + stored + ". Use SFTP to preserve this folder's filenames.",
      {{"expected", expected}, {"stored", stored}});
}

}  // namespace problems

// The tests run from the most specific to the most general and the first match wins, so their
// order decides what a chain with several matching causes is called.
problem explain(const std::string& stage, const error& err) {
  const error* sftp = nullptr;
  // Starts at err itself and follows the causes, stopping at the outermost server status. The
  // pointer refers into err's own chain and is used only within this call.
  for (const error* e = &err; e != nullptr; e = e->cause.get()) {
    if (e->kind == errorKind::sftpStatus) {
      sftp = e;
      break;
    }
  }
  // A status from the server goes first, so that a chain which also holds a system error is not
  // blamed on the user's computer. Statuses 2 and 3 have texts of their own; 4, for example, falls
  // through to the general sftpStatus text.
  if (sftp != nullptr) {
    if (sftp->status == 2) return problems::sftpPathNotFound(stage);
    if (sftp->status == 3) return problems::sftpPermissionDenied(stage);
    return problems::sftpStatus(stage, sftp->status);
  }
  // The caller's stage is not used here, as this problem brings its own.
  if (err.wrapsCondition(std::errc::file_exists)) return problems::destinationExists();
  if (err.wrapsCondition(std::errc::permission_denied) ||
      err.wrapsCondition(std::errc::operation_not_permitted))
    return problems::localPermissionDenied(stage);
  if (err.wrapsCondition(std::errc::no_such_file_or_directory)) return problems::localPathNotFound(stage);
  // A lost connection shows up in three ways, depending on whether the reader, the writer or the
  // system noticed it; all three get the same text.
  if (err.wrapsKind(errorKind::endOfInput) || err.wrapsKind(errorKind::closedPipe) ||
      err.wrapsCondition(std::errc::broken_pipe))
    return problems::connectionClosed(stage);
  return problems::operationFailed(stage);
}

// Lets a caller pass on an optional error without testing it first: no error gives no problem.
std::optional<problem> explain(const std::string& stage, const std::optional<error>& err) {
  if (!err) return std::nullopt;
  return explain(stage, *err);
}

// Looks at the code explain chose rather than at err, so the order of tests there still holds: a
// missing path hidden behind a server status or an existing file is not rewritten as a missing
// destination.
problem explainDestination(const std::string& stage, const std::string& folder, const error& err) {
  problem p = explain(stage, err);
  if (p.code == codes::localPathNotFound) return problems::destinationFolderMissing(stage, folder);
  return p;
}

// Gives two hex digits for each random byte, or an error, never a partly random text.
result<std::string> randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // RAND_bytes takes an int, so the size is tested first and the narrowing cast runs only when the
  // value fits. Any return other than 1 is a failure; ignoring it would turn the zero-filled
  // buffer into a predictable result.
  if (bytes > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    return fail(makeError(errorKind::other, "the random source failed"));
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  // The type must be unsigned: a negative char shifted right would give a negative index into
  // digits.
  for (unsigned char c : raw) {
    // High half first: byte 167 gives 167 >> 4 = 10, which is "a", then 167 & 15 = 7, so "a7".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// 24 bytes are 192 random bits and give 48 characters, all of them digits or the letters a to f.
result<std::string> randomToken() { return randomHex(24); }

}  // namespace tarvolin
