#include "documents/problems.h"

namespace tarvolin::problems {
namespace {

constexpr const char* stage = "Preview file";

}  // namespace

problem previewNotFile() {
  return makeProblem(stage, codes::fileRequired, "Choose a regular file",
                     "Links, folders and special files cannot be previewed.",
                     wording(situations::fileRequired::preview));
}

problem previewFileTooLarge() {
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

}  // namespace tarvolin::problems
