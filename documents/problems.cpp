/*
 * Builds the problem records for previews, the text editor, text comparison and the editing of
 * server files. A builder typically hands makeProblem a stage, a code, a title and advice; where
 * several builders share a code, a situation passed through wording tells them apart. A few go
 * through shared builders such as fileRequired and sourceChanged instead. No state is kept, and
 * builders with arguments use them to choose or fill in the record. Limits stand in the texts as
 * literals, so text and limit must be changed together.
 */
#include "documents/problems.h"

#include <cstdio>
#include <string>

namespace tarvolin::problems {
namespace {

// The preview tests expect exactly these words as the stage, and checkPreviewTarget sets the same
// text from a constant of its own, so the two must stay equal.
constexpr const char* stage = "Preview file";
constexpr const char* textStage = "Edit text";
constexpr const char* diffStage = "Compare text";
constexpr const char* editStage = "Edit file";

}  // namespace

// The snapshot policies take this function itself as their notFile, so it must stay callable
// without arguments. checkPreviewTarget and previewSFTP also return it for a listed item that is
// not a file.
problem previewNotFile() {
  return makeProblem(stage, codes::fileRequired, "Choose a regular file",
                     "Links, folders and special files cannot be previewed.",
                     wording(situations::fileRequired::preview));
}

// Given for text above maxTextBytes, and by previewAllowed when it refuses a size. The figures
// match the default limits, 262144 and 10485760 bytes, and do not follow limits a caller passes
// in.
problem fileTooLarge() {
  return makeProblem(
      stage, codes::previewTooLarge, "This file is too large to preview",
      "Preview supports text files up to 256 KiB and PNG, JPEG, GIF and WebP images up to 10 MiB.",
      wording(situations::previewTooLarge::file));
}

// The tooLarge problem of the server policy. A server file turned down by the header check gets
// fileTooLarge instead, because previewAllowed builds that one.
problem previewServerTooLarge() {
  return makeProblem(stage, codes::previewTooLarge, "Cannot preview this file",
                     "Preview requires a known size of at most 256 KiB for text or 10 MiB for images.",
                     wording(situations::previewTooLarge::server));
}

// Covers two refusals in classifyPreview, too many bytes and too many pixels, so the advice names
// both. For example, 8001 by 5000 is 40005000 pixels, just over the 40000000 allowed.
problem previewImageTooLarge() {
  return makeProblem(stage, codes::previewTooLarge, "This image is too large to preview",
                     "Preview supports images up to 40 megapixels and 10 MiB. Open larger images in your "
                     "preferred application.",
                     wording(situations::previewTooLarge::image));
}

// For bytes that carry an image signature but whose header does not decode. previewNotSupported
// shares the code for bytes that are neither image nor text, so the code alone does not separate
// the two.
problem previewImageUnreadable() {
  return makeProblem(stage, codes::previewBinary, "This image could not be read",
                     "The image header is damaged or unsupported. Use your preferred application.",
                     wording(situations::previewBinary::image));
}

problem previewNotSupported() {
  return makeProblem(stage, codes::previewBinary, "This is not a supported file",
                     "Preview supports UTF-8 text and PNG, JPEG, GIF and WebP images. Use your preferred "
                     "application for other formats.",
                     wording(situations::previewBinary::unsupported));
}

problem previewUnavailable() {
  return makeProblem(stage, codes::previewUnavailable, "Use SFTP to preview server files",
                     "Connect using SFTP, or download a copy to preview locally.");
}

problem textTooLarge() {
  return makeProblem(textStage, codes::textTooLarge, "This file is too large for the built-in editor",
                     "The editor opens files up to 1 MiB. Use Edit with… to open it in another application.");
}

problem textBinary() {
  return makeProblem(
      textStage, codes::textBinary, "This file is not text",
      "The built-in editor only opens UTF-8 text. Use Edit with… to open it in another application.");
}

problem textEncoding() {
  return makeProblem(textStage, codes::textEncoding, "This file is not UTF-8 text",
                     "The built-in editor only opens UTF-8 text, so saving could damage this file. Use Edit "
                     "with… to open it in another application.");
}

problem invalidText() {
  return makeProblem(textStage, codes::invalidText, "The editor sent an unknown line ending",
                     "Close the editor and open the file again.");
}

problem textNotFile() {
  return makeProblem(textStage, codes::fileRequired, "Choose a regular file",
                     "Links, folders and special files cannot be edited.",
                     wording(situations::fileRequired::edit));
}

// Has the stage and code of textNotFile. Its own situation marks a path that is no longer a
// regular file at the time of saving, when the user needs to know that nothing was written.
problem saveNotFile() {
  return makeProblem(textStage, codes::fileRequired, "Only regular files can be saved",
                     "The path is no longer a regular file. Nothing was saved.",
                     wording(situations::fileRequired::save));
}

problem textReadOnly() {
  return makeProblem(textStage, codes::textReadOnly, "This file is read-only",
                     "Nothing was saved. Change the file's permissions first, then save again.");
}

// Code and title are the same in both cases. change.missing picks the advice and the situation,
// since a deleted file can be created again but not reloaded.
problem localChanged(const localChange& change) {
  problem p =
      change.missing
          ? makeProblem(textStage, codes::localChanged, "The file changed on disk",
                        "The file was deleted or renamed since you opened it. Overwrite to create it again.",
                        wording(situations::localChanged::missing))
          : makeProblem(textStage, codes::localChanged, "The file changed on disk",
                        "The file changed on disk since you opened it. Overwrite it with your version, or "
                        "reload it.",
                        wording(situations::localChanged::changed));
  // The record carries the change itself, so its reader need not work out the case from the text.
  p.changed = change;
  return p;
}

problem invalidTextEntry() {
  return makeProblem(textStage, codes::invalidEntry, "Choose a file",
                     "Refresh the folder and select a supported file.",
                     wording(situations::invalidEntry::text));
}

problem diffNotFile() {
  return makeProblem(diffStage, codes::fileRequired, "Choose a regular file",
                     "Links, folders and special files cannot be compared as text.",
                     wording(situations::fileRequired::compare));
}

problem diffUnavailable() {
  return makeProblem(
      diffStage, codes::diffUnavailable, "Use SFTP to compare text",
      "Connect using SFTP, or download a copy of the server file and compare it on this computer.");
}

problem diffTooLarge() {
  return makeProblem(diffStage, codes::diffTooLarge, "This file is too large to compare as text",
                     "Compare text supports UTF-8 text files up to 2 MiB and 50,000 lines on each side.");
}

// The flag picks the title and the situation. The advice is one constant for both sides, and it
// mentions NUL because text holding that byte can still be valid UTF-8.
problem diffBinary(bool local) {
  constexpr const char* next =
      "Compare text only compares UTF-8 text without NUL bytes. Compare the size and time instead, or open "
      "the file in another application.";
  return local ? makeProblem(diffStage, codes::diffBinary, "The file on this computer is not text", next,
                             wording(situations::diffBinary::local))
               : makeProblem(diffStage, codes::diffBinary, "The file on the server is not text", next,
                             wording(situations::diffBinary::remote));
}

problem diffCancelled() {
  return makeProblem(diffStage, codes::diffCancelled, "The text comparison was stopped",
                     "Nothing was changed. Compare the files again when you are ready.");
}

problem editInvalidName() {
  return problems::invalidName(editStage, situations::invalidName::edit, "This file cannot be edited here",
                               "Choose a file whose name is supported by this computer.");
}

problem editProgramFile() {
  return makeProblem(editStage, codes::editProgramFile, "Tarvolin does not open program files",
                     "Files that the system would run instead of open, such as .exe, .bat, .app or .command, "
                     "cannot be edited here. Download the file and open it in an editor of your choice.");
}

// The limit goes into both the sentence and the count detail. With 5 the advice reads "Close one
// of the 5 files in Editing" and count is 5, so both must come from the same argument.
problem editLimit(int limit) {
  return makeProblem(editStage, codes::editLimit, "Too many files are open for editing",
                     "Close one of the " + std::to_string(limit) + " files in Editing, then try again.",
                     {{"count", limit}});
}

problem editTooLarge() {
  return makeProblem(editStage, codes::editTooLarge, "This file is too large to edit here",
                     "Edit with… supports files up to 50 MiB. Download the file instead.");
}

problem editUnavailable() {
  return makeProblem(
      editStage, codes::editUnavailable, "The server does not report the file size",
      "Without a size Tarvolin cannot tell whether the file changed before uploading. Use SFTP, "
      "or download and upload the file yourself.");
}

problem editWeakCheck() {
  problem p =
      makeProblem(editStage, codes::editWeakCheck, "Tarvolin can only compare the size of this server file",
                  "This server does not report modification times. A change by someone else that keeps "
                  "the same size will not be detected before your upload replaces the file.");
  // Set because the text describes a weaker check of the server file, not a step that failed.
  p.warning = true;
  return p;
}

problem editNotFound() {
  return makeProblem(editStage, codes::editNotFound, "This file is no longer being edited",
                     "Open it again from the server panel.");
}

problem editConnection() {
  return makeProblem(editStage, codes::editConnection, "This file belongs to another connection",
                     "Upload it from the connection tab it was opened from.");
}

// This and the next two builders share a stage and a code. The situation and the advice differ
// with what was asked for: upload, save or close.
problem editUploadBusy() {
  return makeProblem(editStage, codes::busy, "The file is already uploading",
                     "Wait for the upload to finish.", wording(situations::busy::editUpload));
}

problem editSaveBusy() {
  return makeProblem(editStage, codes::busy, "The file is uploading",
                     "Wait for the upload to finish, then save again.", wording(situations::busy::editSave));
}

problem editCloseBusy() {
  return makeProblem(editStage, codes::busy, "The file is uploading",
                     "Wait for the upload to finish, then close it.", wording(situations::busy::editClose));
}

// The number 550 stands in the code and again in the reply detail, and the two must match. The
// stage is written out because the step that failed is opening the server file, not the edit as a
// whole.
problem editServerMissing() {
  return makeProblem("Open server file", codes::ftpReply(550), "The server could not find this file",
                     "Refresh the server folder and select the file again.",
                     wording(situations::ftpReply::editMissing, {{"reply", 550}}));
}

// The code is left to the shared fileRequired builder; only the stage, situation and texts are
// given here. editReplaceNotFile works the same way under the stage of checking the server file.
problem editServerNotFile() {
  return problems::fileRequired("Open server file", situations::fileRequired::editServer,
                                "Choose a regular file to edit",
                                "Links, folders and special files cannot be edited.");
}

problem editReplaceNotFile() {
  return problems::fileRequired("Check server file", situations::fileRequired::editReplace,
                                "Only regular files can be replaced",
                                "The server path is no longer a regular file. Nothing was uploaded.");
}

// The advice tells the user that the download was not saved, so a caller returning this must not
// keep the copy it read.
problem editSourceChanged() {
  return problems::sourceChanged(
      "Read server file", situations::sourceChanged::editDownload,
      "The server file changed during the download",
      "The download was not saved. Wait until the file is no longer being updated, "
      "refresh the server folder and try again.");
}

problem editUnsafePath() {
  return makeProblem(editStage, codes::editUnsafePath, "The local copy is not where Tarvolin left it",
                     "Nothing was uploaded. Close this file and open it again from the server.");
}

problem editLocalMissing() {
  return makeProblem(
      editStage, codes::editLocalMissing, "The local copy is missing",
      "Nothing was uploaded. Some editors save under another name; save the file again under its "
      "original name, or close it and open it again.");
}

problem editOpenFailed() {
  return makeProblem(editStage, codes::editOpenFailed, "No application opened the file",
                     "Make sure an application is set to open this file type, then try again.");
}

// The server-side counterpart of localChanged: one code and title, with conflict.missing choosing
// between creating the file again and replacing it. The conflict is attached to the record it
// shaped.
problem editConflictProblem(const editConflict& conflict) {
  problem p =
      conflict.missing
          ? makeProblem(
                editStage, codes::editConflict, "The server file changed",
                "The server file was deleted or renamed since you opened it. Upload anyway to create it "
                "again at the same path.",
                wording(situations::editConflict::missing))
          : makeProblem(
                editStage, codes::editConflict, "The server file changed",
                "The server file changed since you opened it. Replace it with your version, or close this "
                "copy and open the server file again.",
                wording(situations::editConflict::changed));
  p.conflict = conflict;
  return p;
}

problem editReplaceUnavailable() {
  return makeProblem(
      editStage, codes::ftpReplaceUnavailable, "The server did not replace the file",
      "The server file was kept. The server may not allow renaming over an existing file; use SFTP "
      "to replace it.",
      wording(situations::ftpReplaceUnavailable::edit));
}

problem editModeNotKept(unsigned mode) {
  // Room for four octal digits and the closing NUL, with some to spare; the mask below keeps the
  // value within four digits.
  char text[8];
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits: 0100644
  // becomes "0644". The leading zero comes from the padded width of four.
  std::snprintf(text, sizeof text, "%04o", mode & 07777U);
  problem p =
      makeProblem(editStage, codes::editModeNotKept, "The server file lost its permissions",
                  std::string("The file was uploaded, but the server did not allow setting its mode back "
                              "to ") +
                      text + ". Check the file's permissions on the server.",
                  {{"mode", text}});
  // A warning, because the upload itself succeeded and only the mode was lost.
  p.warning = true;
  return p;
}

}  // namespace tarvolin::problems
