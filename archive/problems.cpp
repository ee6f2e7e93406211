/*
 * Builds the problem values that archive work reports, each from a stage, a code, a title, a line
 * of advice and, where needed, fields for the message. The functions hold no state and only phrase
 * a failure the caller has already found. Some take the stage from the caller and others fix one,
 * which extractArchive and stageArchive overwrite with their own. Where messages here share a
 * code, wording adds a situation that tells them apart. Text such as nothing being kept is true
 * only if the caller cleans up.
 */
#include "archive/problems.h"

#include <fmt/format.h>

#include "archive/names.h"
#include "core/transfer_progress.h"
#include "files/entry_checks.h"
#include "files/problems.h"

namespace tarvolin::problems {
namespace {

// Not the same text as the Extract from archive stage in extractExists, so a change to one does
// not carry over to the other.
constexpr const char* extractStage = "Extract archive";

// A name in double quotes with backslash escapes for quotes, backslashes and
// what cannot be printed.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned so that bytes of 0x80 and above, as in UTF-8 names, pass through; as negative
  // char values they would fall below 0x20 and be escaped. A tab becomes \x09 and a quote becomes
  // \".
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

problem archivePathInvalid(std::string stage) {
  return invalidPath(std::move(stage), situations::invalidPath::archive, "Open the archive again",
                     "Go back to the folder that holds the .zip file and open it again.");
}

problem localFolderInvalid(std::string stage) {
  return invalidPath(std::move(stage), situations::invalidPath::localFolder, "Open the local folder first",
                     "Refresh the local folder and try again.");
}

problem localDestinationInvalid(std::string stage) {
  return invalidDestination(std::move(stage), situations::invalidDestination::localFolder,
                            "Choose an existing local folder",
                            "Enter the full path of a folder on this computer.");
}

problem archiveFileRequired(std::string stage) {
  return fileRequired(std::move(stage), situations::fileRequired::archive, "Choose a .zip file",
                      "Only regular .zip files open as archives. Links and folders do not.");
}

// Both branches carry the same code and title. The choice changes the advice and the situation,
// which have to be kept in step when either text is edited.
problem zipNotReadable(std::string stage, bool extracting) {
  if (extracting)
    return makeProblem(
        std::move(stage), codes::zipInvalid, "This is not a readable .zip archive",
        "The file may be damaged or use a format Tarvolin does not support. Nothing was extracted.",
        wording(situations::zipInvalid::notZipExtract));
  return makeProblem(std::move(stage), codes::zipInvalid, "This is not a readable .zip archive",
                     "The file may be damaged or use a format Tarvolin does not support.",
                     wording(situations::zipInvalid::notZip));
}

// Same code as zipNotReadable but a different situation: there the file could not be read as a
// zip, here an entry's data disagrees with its record.
problem zipDamaged() {
  return makeProblem(extractStage, codes::zipInvalid, "This archive is damaged",
                     "Its contents do not match the sizes or checksums it records. Nothing was kept.",
                     wording(situations::zipInvalid::damaged));
}

// The limit is formatted the same way in the text and in the items field, so both show one number.
problem archiveTooManyEntries(std::uint64_t limit) {
  return makeProblem(
      "Open archive", codes::archiveTooManyEntries, "This archive holds too many items to open",
      fmt::format("Tarvolin opens archives with up to {} items. Extract it with an archive tool "
                  "instead.",
                  groupDigits(limit)),
      {{"items", groupDigits(limit)}});
}

problem archiveTooLarge(std::string stage, const archiveLimits& lim) {
  return makeProblem(
      std::move(stage), codes::archiveTooLarge, "This is too much to handle in one archive",
      fmt::format("Tarvolin handles up to {} items and {} per archive. Nothing was kept. Choose "
                  "fewer items.",
                  groupDigits(lim.maxEntries), describeBytes(lim.maxBytes)),
      {{"items", groupDigits(lim.maxEntries)}, {"size", describeBytes(lim.maxBytes)}});
}

problem archiveEmpty() {
  return makeProblem(
      "Compress to .zip", codes::archiveEmpty, "There is nothing to compress",
      "The selection holds only links or special files, which Tarvolin does not add to archives.");
}

problem archiveEntryMissing(std::string stage) {
  return makeProblem(std::move(stage), codes::archiveEntryMissing, "This item is not in the archive",
                     "Open the archive again and choose an item it lists.");
}

problem archiveNameInvalid() {
  return invalidName("Compress to .zip", situations::invalidName::archive, "Choose a valid archive name",
                     "Enter a visible name that ends in .zip, without slashes or unsupported characters.");
}

problem archiveExists(const std::string& name) {
  return makeProblem("Compress to .zip", codes::destinationExists,
                     "An item named " + name + " already exists",
                     "Choose a different archive name. The existing item was kept.",
                     wording(situations::destinationExists::archive, {{"name", name}}));
}

// One taken item is named and several are only counted: taken names a.txt and b.txt give 2 items
// already exist. archiveConflicts calls this with at least one name, so a count of zero, which
// would take the second path, does not arise there.
problem extractExists(const std::string& first, std::size_t count) {
  const std::string next = "Nothing was extracted. Replace them, or choose another destination folder.";
  if (count == 1)
    return makeProblem("Extract from archive", codes::destinationExists,
                       "An item named " + first + " already exists", next,
                       wording(situations::destinationExists::extractOne, {{"name", first}}));
  return makeProblem("Extract from archive", codes::destinationExists,
                     fmt::format("{} items already exist", count), next,
                     wording(situations::destinationExists::extractMany, {{"count", count}}));
}

// archiveConflicts passes true and extractExisting false. Once writing has begun the text no
// longer says that nothing was extracted, since earlier items may have been written.
problem archiveKindConflict(std::string stage, const std::string& name, bool before) {
  std::string title = "An item named " + name + " exists and is of another kind";
  if (before)
    return makeProblem(std::move(stage), codes::archiveKindConflict, std::move(title),
                       "A file only replaces a file and a folder only merges into a folder. Nothing was "
                       "extracted. Choose another destination folder.",
                       wording(situations::archiveKindConflict::before, {{"name", name}}));
  return makeProblem(std::move(stage), codes::archiveKindConflict, std::move(title),
                     "A file only replaces a file and a folder only merges into a folder. Choose another "
                     "destination folder.",
                     wording(situations::archiveKindConflict::during, {{"name", name}}));
}

problem archiveStagingInvalid() {
  return makeProblem("Clean up upload", codes::archiveStagingInvalid, "This is not a temporary upload folder",
                     "Nothing was removed.");
}

problem archiveLinkItem(std::string stage) {
  return fileRequired(std::move(stage), situations::fileRequired::archiveLink,
                      "Links in archives are not opened",
                      "Tarvolin never follows or creates links from an archive.");
}

problem archiveNotRegular(std::string stage) {
  return fileRequired(std::move(stage), situations::fileRequired::archiveItem, "Choose a regular file",
                      "Folders, links and special files in archives cannot be read here.");
}

// Uses the zipEncrypted code like the function of that name, but speaks of one item, so the rest
// of the archive is not ruled out.
problem archiveEncryptedItem(std::string stage) {
  return makeProblem(std::move(stage), codes::zipEncrypted, "This archive item is password-protected",
                     "Tarvolin does not open encrypted archive items. Use an archive tool that supports its "
                     "encryption.",
                     wording(situations::zipEncrypted::item));
}

problem archiveUnsupportedItem(std::string stage) {
  return makeProblem(std::move(stage), codes::zipUnsupported,
                     "This archive uses an unsupported compression method",
                     "Tarvolin reads stored and deflated items.", wording(situations::zipUnsupported::item));
}

problem zipEncrypted() {
  return makeProblem(
      extractStage, codes::zipEncrypted, "This archive is password-protected",
      "Tarvolin does not open encrypted archives. Nothing was extracted. Use an archive tool that "
      "supports its encryption.",
      wording(situations::zipEncrypted::archive));
}

// The code and title are the same on both paths. Only the screening text names the accepted
// methods, stored and deflated, the same two that openData lets through.
problem zipUnsupported(bool opening) {
  if (opening)
    return makeProblem(extractStage, codes::zipUnsupported,
                       "This archive uses an unsupported compression method", "Nothing was extracted.",
                       wording(situations::zipUnsupported::entry));
  return makeProblem(extractStage, codes::zipUnsupported,
                     "This archive uses an unsupported compression method",
                     "Tarvolin extracts stored and deflated entries. Nothing was extracted.",
                     wording(situations::zipUnsupported::screening));
}

problem zipUnsafeName(const std::string& name) {
  // With no name to show, the text speaks of the archive as a whole and the fields carry no name.
  if (name.empty())
    return makeProblem(
        extractStage, codes::zipUnsafeName, "This archive contains an unsafe name",
        "It contains a name that would place files outside the new folder. Nothing was extracted.",
        wording(situations::zipUnsafeName::unnamed));
  std::string shown;
  // A NUL byte is shown as a question mark, so a, NUL, b reads a?b and the text does not appear to
  // end early. The sentence gets the quoted and escaped form, while the name field holds the
  // unquoted one.
  for (char c : name) shown += c == '\0' ? '?' : c;
  shown = shownArchiveName(shown, 120);
  return makeProblem(
      extractStage, codes::zipUnsafeName, "This archive contains an unsafe name",
      fmt::format("The entry {} would be placed outside the new folder or cannot be created here. "
                  "Nothing was extracted.",
                  quoted(shown)),
      wording(situations::zipUnsafeName::named, {{"name", shown}}));
}

// walk returns this when the item count, one entry's size or the sum of sizes goes over its cap.
// The ratio field stays a plain number, while the other two are formatted text.
problem zipTooLarge(const archiveLimits& lim) {
  return makeProblem(
      extractStage, codes::zipTooLarge, "This archive expands to more than Tarvolin extracts",
      fmt::format("Tarvolin extracts up to {} items and {}, and at most {} times the archive's "
                  "size. Nothing was kept.",
                  groupDigits(lim.maxEntries), describeBytes(lim.maxBytes), lim.maxRatio),
      {{"items", groupDigits(lim.maxEntries)},
       {"size", describeBytes(lim.maxBytes)},
       {"ratio", lim.maxRatio}});
}

// extractExisting returns this when an item is already there without overwrite, so it can also
// mean two names the file system treats as one.
problem zipDuplicateName() {
  return makeProblem(
      extractStage, codes::zipDuplicateName, "This archive lists the same name more than once",
      "Nothing was kept. Extract it with an archive tool that lets you choose which copy to keep.");
}

problem archiveCancelled(std::string stage) {
  return makeProblem(std::move(stage), codes::archiveCancelled, "Stopped",
                     "Nothing was kept. Start it again when you are ready.");
}

// Like archiveCancelled this says nothing was kept, so it suits a job whose created items have
// been removed by then.
problem archiveStalled(std::string stage) {
  return makeProblem(std::move(stage), codes::archiveStalled, "The operation stopped making progress",
                     "Nothing was kept. Check the drive, then try again.");
}

// The limit appears in words in the title and as whole milliseconds in the field: a limit of 90
// seconds carries 90000.
problem archiveTimeLimit(std::string stage, std::chrono::milliseconds limit) {
  return makeProblem(std::move(stage), codes::archiveTimeLimit,
                     "The operation reached the " + describeDuration(limit) + " limit",
                     "Nothing was kept. Choose fewer items and try again.",
                     {{"limit", static_cast<std::int64_t>(limit.count())}});
}

}  // namespace tarvolin::problems
