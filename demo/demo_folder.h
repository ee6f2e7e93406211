#pragma once
// A folder handle that confines every access below one folder: paths are
// resolved by the kernel beneath the handle (openat2 RESOLVE_BENEATH), so no
// "..", absolute path or link can reach outside. Names are relative to the
// folder; "." is the folder itself. Any thread; each call stands alone.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/descriptor.h"
#include "net/error.h"

namespace tarvolin {

class confinedFolder {
 public:
  static result<confinedFolder> open(const std::string& path);

  // Information of `name`, links inside the folder followed.
  result<struct stat> info(const std::string& name) const;
  // Information of `name` itself (a link is not followed).
  result<struct stat> linkInfo(const std::string& name) const;

  struct item {
    std::string name;
    struct stat st;
  };
  // The folders and regular files of a folder (links and others left out).
  result<std::vector<item>> read(const std::string& name) const;

  // A descriptor for reading a regular file, or one for writing created with
  // mode 0600 (`exclusive`: only a new file; else created, or emptied when it
  // is a regular file). Anything else (a FIFO, a device) is refused without
  // being opened for reading or writing.
  result<descriptor> openRead(const std::string& name) const;
  result<descriptor> create(const std::string& name, bool exclusive) const;

  status makeFolder(const std::string& name, unsigned mode) const;
  status removeFolder(const std::string& name) const;
  status removeFile(const std::string& name) const;
  // Renames without ever replacing an existing target, or with `replace`
  // over an existing target as long as both are regular files.
  status rename(const std::string& from, const std::string& to, bool replace = false) const;
  // Sets access and modification times of `name` (not followed).
  status setTimes(const std::string& name, std::int64_t unixSeconds) const;
  // Counts entries of the tree, the folder itself included, stopping once
  // the count passes `limit`.
  std::size_t count(std::size_t limit) const;

 private:
  explicit confinedFolder(descriptor fd) : fd_(std::move(fd)) {}
  result<descriptor> resolve(const std::string& name, std::uint64_t flags, std::uint64_t mode) const;
  // Opens `name` with `flags` when it is a regular file (links inside followed).
  result<descriptor> openRegular(const std::string& name, int flags) const;
  // The parent folder's descriptor and the last name of `name`.
  result<std::pair<descriptor, std::string>> parentOf(const std::string& name) const;
  descriptor fd_;
};

}  // namespace tarvolin
