#include "platform/private_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvolin::platform {

namespace {

// A name nobody else picks: random, so two writers of one file never share a
// temporary. Not a secret, so getrandom's non-blocking pool is enough.
std::string temporaryNameFor(const std::string& base) {
  unsigned char raw[8] = {};
  ssize_t got = ::getrandom(raw, sizeof raw, GRND_NONBLOCK);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "." + base + ".";
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    // A failed getrandom still gives a name the exclusive create checks.
    unsigned v = got == static_cast<ssize_t>(sizeof raw) ? raw[i] : static_cast<unsigned>(::getpid() >> i);
    out += digits[(v >> 4) & 15];
    out += digits[v & 15];
  }
  return out + ".tmp";
}

struct splitPath {
  std::string folder;
  std::string base;
};

splitPath splitAtLastSlash(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Content into the open temporary, with the mode and the disk flush.
status fill(int fd, std::string_view content, const std::string& temp) {
  // The umask can only take bits away; set exactly these.
  if (::fchmod(fd, 0600) != 0) return fail(systemError(errno, "set the mode of " + temp));
  if (auto w = writeAllTo(fd, content, temp); !w) return w;
  if (::fsync(fd) != 0) return fail(systemError(errno, "flush " + temp));
  return {};
}

// Moves the finished temporary to its name, replacing or not.
status place(int folder, const std::string& temp, const std::string& base, const std::string& path,
             existing ifThere) {
  if (ifThere == existing::replace) {
    if (::renameat(folder, temp.c_str(), folder, base.c_str()) != 0)
      return fail(systemError(errno, "replace " + path));
    return {};
  }
  if (::renameat2(folder, temp.c_str(), folder, base.c_str(), RENAME_NOREPLACE) != 0)
    return fail(systemError(errno, "create " + path));
  return {};
}

}  // namespace

status writePrivateFileVia(const std::string& path, std::string_view content, existing ifThere,
                           const std::string& temporaryName) {
  const splitPath where = splitAtLastSlash(path);
  if (where.base.empty() || where.base == "." || where.base == "..")
    return fail(systemError(EINVAL, "write " + path));
  // Every later step is relative to this one folder, so a folder renamed
  // meanwhile cannot send the temporary and the final name to two places.
  auto folder = openFile(where.folder, O_RDONLY | O_DIRECTORY);
  if (!folder) return fail(folder.error());
  const std::string temp = where.folder + "/" + temporaryName;
  auto file = openFileAt(folder->get(), temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file) return fail(systemError(file.error().code.value(), "create " + temp));
  auto written = fill(file->get(), content, temp);
  if (written) written = file->close(temp);
  if (written) written = place(folder->get(), temporaryName, where.base, path, ifThere);
  if (!written) {
    ::unlinkat(folder->get(), temporaryName.c_str(), 0);
    return written;
  }
  // The new name itself reaches the disk with the folder.
  if (::fsync(folder->get()) != 0) return fail(systemError(errno, "flush the folder of " + path));
  return {};
}

status writePrivateFile(const std::string& path, std::string_view content, existing ifThere) {
  return writePrivateFileVia(path, content, ifThere, temporaryNameFor(splitAtLastSlash(path).base));
}

result<std::string> readPrivateFile(const std::string& path, std::size_t limit, const std::string& what,
                                    othersReading readers) {
  auto fd = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return fail(wrapError("open " + what, fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "look at " + what));
  const auto refused = [&](const std::string& why) { return fail(makeError(errorKind::other, what + why)); };
  if (!S_ISREG(st.st_mode)) return refused(" is not a regular file");
  if (st.st_uid != ::geteuid()) return refused(" belongs to another user");
  if ((st.st_mode & 022) != 0) return refused(" can be written by other users");
  if (readers == othersReading::refused && (st.st_mode & 077) != 0)
    return refused(" can be read or written by other users");
  return readUpTo(fd->get(), limit, what);
}

result<descriptor> openPrivateAppend(const std::string& path) {
  return openFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
}

status appendPrivate(const std::string& path, std::string_view text) {
  auto fd = openPrivateAppend(path);
  if (!fd) return fail(fd.error());
  if (auto w = writeAllTo(fd->get(), text, path); !w) return w;
  return fd->close(path);
}

mode_t usualFileMode() {
  mode_t mask = 022;
  if (auto fd = openFile("/proc/self/status", O_RDONLY)) {
    if (auto text = readUpTo(fd->get(), 1 << 16, "/proc/self/status")) {
      const std::string_view key = "\nUmask:";
      if (auto at = text->find(key); at != std::string::npos) {
        std::size_t i = at + key.size();
        while (i < text->size() && (text->at(i) == ' ' || text->at(i) == '\t')) ++i;
        mode_t read = 0;
        bool digits = false;
        for (; i < text->size() && text->at(i) >= '0' && text->at(i) <= '7'; ++i) {
          read = static_cast<mode_t>(read * 8 + static_cast<mode_t>(text->at(i) - '0'));
          digits = true;
        }
        if (digits) mask = read & 0777;
      }
    }
  }
  return 0666 & ~mask;
}

}  // namespace tarvolin::platform
