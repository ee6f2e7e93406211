/*
 * Works on path text alone, without asking the file system whether anything exists or is a link.
 * joinPath and absolutePath pass what they build through cleanPath, which returns the text at once
 * when alreadyClean accepts it and otherwise rebuilds it name by name. Only a relative path in
 * absolutePath needs a system call, to learn the working folder.
 */
#include "core/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "net/split.h"

namespace tarvolin {
namespace {

// Names joined by single "/", none of them "." or "..", perhaps after one
// leading "/": cleaning would give the same text back. The joined paths of a
// listing's items are nearly always so, and are then taken as they are.
bool alreadyClean(std::string_view p) {
  // After its leading "/" is skipped, the root would look like an empty name and be refused.
  if (p == "/") return true;
  std::size_t at = !p.empty() && p.front() == '/' ? 1 : 0;
  for (;;) {
    const std::size_t slash = p.find('/', at);
    const std::string_view name = p.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

}  // namespace

std::string cleanPath(std::string_view p) {
  // Must come before p.front() below, which is undefined for an empty view.
  if (p.empty()) return ".";
  if (alreadyClean(p)) return std::string(p);
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view name : splitText(p, '/')) {
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A kept ".." is never popped, so "../.." stays whole. In "a/../../b" the first ".." removes
      // "a", the second is kept, and the result is "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(name);
      }
      continue;
    }
    parts.push_back(name);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Without this, "//" would be cut to "/" and then give an empty name.
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string joinPath(std::string_view a, std::string_view b) {
  // The one case that gives empty text, where cleanPath would give ".".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // A leading "/" in b does not restart at the root: "/a" and "/b" give "/a/b".
  std::string both(a);
  both += '/';
  both += b;
  return cleanPath(both);
}

std::string parentPath(std::string_view clean) {
  if (clean == "/" || clean.empty()) return "/";
  auto slash = clean.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(clean.substr(0, slash));
}

result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  std::vector<char> buf(4096);
  // ERANGE means the buffer is too small, so it doubles from 4096 until the folder fits; other
  // errors end the search.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(systemError(errno, "find the working folder"));
    buf.resize(buf.size() * 2);
  }
  return joinPath(buf.data(), path);
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  // The view still points into the caller's text, which must outlive it.
  return s;
}

}  // namespace tarvolin
