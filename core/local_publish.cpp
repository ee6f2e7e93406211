/*
 * Puts a finished temporary file under its final name without taking over a name already in use
 * unless a replacement was asked for. checkLocalName and checkLocalDestination turn foreseeable
 * refusals into problems early; publishLocal looks at the disk again, since the destination may
 * have changed in between. It renames for a replacement and otherwise links, going on to
 * publishWithoutLink when linkUnsupported accepts the error.
 */
#include "core/local_publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/names.h"
#include "core/text.h"
#include "net/descriptor.h"
#include "platform/confined.h"

namespace tarvolin {

std::optional<problem> checkLocalName(std::string_view name, const std::string& stage) {
  if (validName(name) && validUTF8(name)) return std::nullopt;
  return problems::invalidName(stage, situations::invalidName::remote,
                               "Rename the remote file to a name supported by this computer.");
}

std::optional<problem> checkLocalDestination(const std::string& path, bool replace) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so even a dangling link counts as an existing
  // destination.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return explain("Check local destination", systemError(errno, "look at " + path));
  }
  if (!replace) return problems::destinationExists();
  if (!S_ISREG(st.st_mode)) return problems::fileRequired("Check local destination");
  return std::nullopt;
}

bool linkUnsupported(const error& e) {
  // Tested first so that a taken name stays an "exists" error and never leads into the fallback.
  if (e.wrapsCondition(std::errc::file_exists)) return false;
  return e.wrapsCondition(std::errc::operation_not_supported) ||
         e.wrapsCondition(std::errc::operation_not_permitted) ||
         e.wrapsCondition(std::errc::function_not_supported) || e.wrapsCondition(std::errc::too_many_links);
}

status publishLocal(const std::string& temporary, const std::string& destination, bool replace) {
  if (replace) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(systemError(errno, "look at " + destination));
    } else {
      if (!S_ISREG(st.st_mode))
        return fail(makeError(errorKind::other, "destination is no longer a regular file"));
      // Only the nine permission bits carry over: an old mode of 04755 gives 0755. Setting them
      // before the rename keeps the new file from appearing under its final name with other
      // permissions.
      if (::chmod(temporary.c_str(), st.st_mode & 0777) != 0)
        return fail(systemError(errno, "set the permissions of " + temporary));
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0)
      return fail(systemError(errno, "replace " + destination));
    return {};
  }
  if (::link(temporary.c_str(), destination.c_str()) == 0) return {};
  error e = systemError(errno, "publish " + destination);
  if (linkUnsupported(e)) return publishWithoutLink(temporary, destination);
  return fail(e);
}

namespace {

// Cleanup after a failure: a file that has since taken over the name is left alone.
void removeIfSame(const std::string& path, const struct stat& placeholder) {
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && platform::sameFile(now, placeholder)) ::unlink(path.c_str());
}

}  // namespace

status publishWithoutLink(const std::string& temporary, const std::string& destination) {
  auto made = openFile(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!made) return fail(wrapError("create " + destination, made.error()));
  struct stat placeholder {};
  // The identity comes from the open descriptor, so it belongs to the file created here whatever
  // the name now leads to.
  if (::fstat(made->get(), &placeholder) != 0) return fail(systemError(errno, "look at " + destination));
  if (auto closed = made->close(destination); !closed) {
    removeIfSame(destination, placeholder);
    return closed;
  }
  struct stat now {};
  // Another file, or content in this one, means the name is in use; EEXIST makes that look the
  // same as a failed link.
  if (::lstat(destination.c_str(), &now) != 0 || !platform::sameFile(now, placeholder) || now.st_size != 0)
    return fail(systemError(EEXIST, "publish " + destination));
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    error e = systemError(errno, "publish " + destination);
    removeIfSame(destination, placeholder);
    return fail(e);
  }
  return {};
}

}  // namespace tarvolin
