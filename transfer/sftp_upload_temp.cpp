#include <string_view>

#include "core/paths.h"
#include "sftp/problems.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

constexpr std::string_view tempHint = " Temporary file: ";

}  // namespace

void noteTempRemains(problem& p, const std::string& temp) {
  p.next += std::string(tempHint) + baseName(temp);
  markNextReworded(p);
}

bool uploadTempName(std::string_view name) {
  constexpr std::string_view prefix = ".tarvolin-", suffix = ".part";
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
  if (path.empty() || cleanPath(path) != path || !uploadTempName(baseName(path)))
    return fail(makeError(errorKind::other, "not an upload temporary file"));
  auto a = w.stat(path);
  if (!a) {
    if (sftp::isNoSuchFile(a.error())) return {};
    return fail(a.error());
  }
  if (a->kind() != "file") return fail(makeError(errorKind::other, "not a regular file"));
  auto removed = w.remove(path);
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
    if (p.next.find(hint) == std::string::npos) p.next += hint;
    markNextReworded(p);
    return;
  }
  eraseAll(hint);
  eraseAll(" The destination may hold a partial or temporary file.");
  eraseAll(" An unfinished transfer may leave a temporary file.");
  constexpr std::string_view from = "a complete, partial or temporary file";
  for (auto at = p.next.find(from); at != std::string::npos; at = p.next.find(from))
    p.next.replace(at, from.size(), "a complete file");
  p.next = std::string(trimSpace(p.next)) + " Tarvolin removed the unfinished upload from the server.";
  markNextReworded(p);
}

}  // namespace tarvolin
