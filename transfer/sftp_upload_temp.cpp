/*
 * Names, recognises and deletes the temporary files that uploads write to, and words their fate
 * into the problem shown to the user. A name made by uploadTempPath has the exact shape
 * uploadTempName accepts, and removeUploadTemp deletes nothing of another shape. Its outcome is
 * then passed to reportUploadTemp, which either names the file left behind or says it was removed.
 */
#include <string_view>

#include "core/paths.h"
#include "core/problem_codes.h"
#include "sftp/problems.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

constexpr std::string_view tempHint = " Temporary file: ";
constexpr const char* removedUploadNote = " Tarvolin removed the unfinished upload from the server.";
constexpr const char* uploadStoppedNext =
    "The upload was stopped before it was published, so the destination is as it was.";

}  // namespace

void noteTempRemains(problem& p, const std::string& temp) {
  p.next += std::string(tempHint) + baseName(temp);
  markNextReworded(p);
}

bool uploadTempName(std::string_view name) {
  constexpr std::string_view prefix = ".tarvolin-", suffix = ".part";
  // 10 + 48 + 5 = 63 characters exactly; checking this first keeps the substr calls below in
  // range.
  if (name.size() != prefix.size() + 48 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  for (char c : name.substr(prefix.size(), 48)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

result<std::string> uploadTempPath(const std::string& folder) {
  auto token = randomToken();
  if (!token) return fail(token.error());
  return joinPath(folder, ".tarvolin-" + *token + ".part");
}

status removeUploadTemp(sftp::wire& w, const std::string& path) {
  // A path that cleaning would change is refused before anything is sent to the server.
  if (path.empty() || cleanPath(path) != path || !uploadTempName(baseName(path)))
    return fail(makeError(errorKind::other, "not an upload temporary file"));
  auto a = w.stat(path);
  if (!a) {
    // Already gone counts as success, so a repeated clean-up does not fail.
    if (sftp::isNoSuchFile(a.error())) return {};
    return fail(a.error());
  }
  if (a->kind() != itemKind::file) return fail(makeError(errorKind::other, "not a regular file"));
  auto removed = w.remove(path);
  // The file may also vanish between the stat and the remove.
  if (!removed && !sftp::isNoSuchFile(removed.error())) return fail(removed.error());
  return {};
}

void reportUploadTemp(problem& p, const std::string& path, bool removed) {
  const std::string hint = std::string(tempHint) + baseName(path);
  auto eraseAll = [&](std::string_view what) {
    for (auto at = p.next.find(what); at != std::string::npos; at = p.next.find(what))
      p.next.erase(at, what.size());
  };
  if (!removed) {
    // Added once only, even when the problem already names this file.
    if (p.next.find(hint) == std::string::npos) p.next += hint;
    markNextReworded(p);
    return;
  }
  // The hint holds the full name, so hints about other temporary files stay.
  eraseAll(hint);
  if (p.code == codes::transferCancelled) {
    // The temporary file was still there under its own name, so nothing was
    // published: asking to check the destination would contradict the note.
    p.next = std::string(uploadStoppedNext) + removedUploadNote;
    p.parameters = wording(situations::transferCancelled::uploadRemoved);
    return;
  }
  eraseAll(" The destination may hold a partial or temporary file.");
  eraseAll(" An unfinished transfer may leave a temporary file.");
  constexpr std::string_view from = "a complete, partial or temporary file";
  // The replacement does not contain the searched phrase, so the loop ends.
  for (auto at = p.next.find(from); at != std::string::npos; at = p.next.find(from))
    p.next.replace(at, from.size(), "a complete file");
  p.next = std::string(trimSpace(p.next)) + removedUploadNote;
  markNextReworded(p);
}

}  // namespace tarvolin
