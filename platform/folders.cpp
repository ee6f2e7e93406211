/*
 * Finds the user's home and configuration folders and creates missing folder chains. The two
 * lookups read the environment, with the password database behind the home folder, and do not
 * check that the folder exists. Creation recurses up to a parent that is there, then makes each
 * level on the way back.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tarvolin::platform {

result<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  // sysconf gives -1 when the system names no size; 16384 bytes serve then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  // getpwuid_r returns its error number; a user without an entry gives rc 0 and a null `found`,
  // hence the second check.
  if (rc != 0) return fail(systemError(rc, "find the home folder"));
  if (found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] == '\0')
    return fail(makeError(errorKind::other, "the home folder is not known"));
  return std::string(pw.pw_dir);
}

result<std::string> userConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return fail(makeError(errorKind::other, "the path in $XDG_CONFIG_HOME is relative"));
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return fail(makeError(errorKind::other, "neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return std::string(home) + "/.config";
}

status makeFolders(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError(ENOTDIR, "mkdir " + path));
  }
  std::size_t slash = path.find_last_of('/');
  // For "/a/b" the parent "/a" is made first; at "/a" the slash is at 0, which ends the recursion.
  if (slash != std::string::npos && slash > 0) {
    auto parent = makeFolders(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  // EEXIST passes because another process may have made the folder since the first stat. A plain
  // file gives EEXIST too, so the stat below decides.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(systemError(errno, "mkdir " + path));
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(systemError(ENOTDIR, "mkdir " + path));
  return {};
}

}  // namespace tarvolin::platform
