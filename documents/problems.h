#pragma once
// The constructors of the problems only previews raise, one per case of
// core/problem_codes.h's preview codes; all under the stage "Preview file".

#include "core/problem.h"

namespace tarvolin::problems {

// A folder, link or special file, or a request whose kind is not "file".
problem previewNotFile();
// A local file above the preview's limit, or a large text refused by its header.
problem previewFileTooLarge();
// A server file above the limit, or one whose size the server did not report.
problem previewServerTooLarge();
// An image above the pixel or byte limit.
problem previewImageTooLarge();
// An image signature whose header does not decode.
problem previewImageUnreadable();
// Neither an image nor UTF-8 text without NUL.
problem previewNotSupported();
// "preview-remote" for an FTP or FTPS account.
problem previewUnavailable();

}  // namespace tarvolin::problems
