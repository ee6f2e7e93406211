#include "documents/problems.h"

namespace tarvolin::problems {
namespace {

constexpr const char* stage = "Preview file";
constexpr const char* textStage = "Edit text";
constexpr const char* diffStage = "Compare text";

}  // namespace

problem previewNotFile() {
  return makeProblem(stage, codes::fileRequired, "Choose a regular file",
                     "Links, folders and special files cannot be previewed.",
                     wording(situations::fileRequired::preview));
}

problem fileTooLarge() {
  return makeProblem(
      stage, codes::previewTooLarge, "This file is too large to preview",
      "Preview supports text files up to 256 KiB and PNG, JPEG, GIF and WebP images up to 10 MiB.",
      wording(situations::previewTooLarge::file));
}

problem previewServerTooLarge() {
  return makeProblem(stage, codes::previewTooLarge, "Cannot preview this file",
                     "Preview requires a known size of at most 256 KiB for text or 10 MiB for images.",
                     wording(situations::previewTooLarge::server));
}

problem previewImageTooLarge() {
  return makeProblem(stage, codes::previewTooLarge, "This image is too large to preview",
                     "Preview supports images up to 40 megapixels and 10 MiB. Open larger images in your "
                     "preferred application.",
                     wording(situations::previewTooLarge::image));
}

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

problem saveNotFile() {
  return makeProblem(textStage, codes::fileRequired, "Only regular files can be saved",
                     "The path is no longer a regular file. Nothing was saved.",
                     wording(situations::fileRequired::save));
}

problem textReadOnly() {
  return makeProblem(textStage, codes::textReadOnly, "This file is read-only",
                     "Nothing was saved. Change the file's permissions first, then save again.");
}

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

}  // namespace tarvolin::problems
