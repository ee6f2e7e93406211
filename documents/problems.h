#pragma once
// The constructors of the problems only previews, the built-in editor's text
// files and line diffs raise, one per case of their codes in
// core/problem_codes.h. Previews answer under the stage "Preview file", text
// files under "Edit text", diffs under "Compare text".

#include "core/problem.h"

namespace tarvolin::problems {

// A folder, link or special file, or a request whose kind is not "file".
problem previewNotFile();
// A local file above the preview's limit, or a large text refused by its header.
problem fileTooLarge();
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

// Text files: more than the editor's limit, read or to be written.
problem textTooLarge();
// A NUL byte in a file, or a NUL or invalid UTF-8 in the editor's text.
problem textBinary();
// A file that is not valid UTF-8.
problem textEncoding();
// The editor named a line ending other than LF, CRLF and CR.
problem invalidText();
// Reading something that is not a regular file.
problem textNotFile();
// Saving over something that is no longer a regular file.
problem saveNotFile();
// Saving a file whose owner may not write it.
problem textReadOnly();
// The file on disk is not the one the editor opened; `change` says how.
problem localChanged(const localChange& change);
// The request's folder or name is not acceptable.
problem invalidTextEntry();

// Line diffs: the item is not a regular file, or the request's kind is not "file".
problem diffNotFile();
// A server tab on FTP or FTPS.
problem diffUnavailable();
// Either side above the byte or line limit.
problem diffTooLarge();
// A side that holds a NUL byte or is not UTF-8; `local` for this computer's.
problem diffBinary(bool local);
// The request was abandoned while the diff ran.
problem diffCancelled();

// Edit sessions of server files, under the stage "Edit file" unless named.
// A name this computer cannot edit under, or a request that is not a file.
problem editInvalidName();
// A name the system would run instead of open.
problem editProgramFile();
// The registry is full with `limit` sessions.
problem editLimit(int limit);
problem editTooLarge();
// An FTP server that does not report the file's size.
problem editUnavailable();
// A warning: only sizes are compared before an upload.
problem editWeakCheck();
problem editNotFound();
problem editConnection();
// "edit-upload" while one runs.
problem editUploadBusy();
// "edit-write" or "edit-close" while an upload runs.
problem editSaveBusy();
problem editCloseBusy();
// Stage "Open server file": FTP 550 for the file to edit.
problem editServerMissing();
// Stage "Open server file": the server path is not a regular file.
problem editServerNotFile();
// Stage "Check server file": what an upload would replace is not a regular file.
problem editReplaceNotFile();
// Stage "Read server file".
problem editSourceChanged();
problem editUnsafePath();
problem editLocalMissing();
problem editOpenFailed();
// The server file is not the version the copy was made from.
problem editConflictProblem(const editConflict& conflict);
problem editReplaceUnavailable();
// A warning: the server kept the new file but not its permission mode `mode`.
problem editModeNotKept(unsigned mode);

}  // namespace tarvolin::problems
