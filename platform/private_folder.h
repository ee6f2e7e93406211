#pragma once
// Private temporary folders of this computer: made new for one piece of work,
// entered only by this user, removed with everything in them when the work
// ends, and swept at start-up when a crash left one behind. Removal never
// follows a link: a link inside is removed as itself, and a folder swapped for
// a link is not entered.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/descriptor.h"
#include "net/error.h"

namespace tarvolin::platform {

struct privateFolderLimits {
  std::size_t depth = 1024;  // nested folders a removal descends into
};

// The system's folder for temporary files: $TMPDIR when it names an absolute
// path, else "/tmp"; cleaned by the slash rules. Any thread.
std::string temporaryRoot();

// Removes everything below the open folder `fd` (not the folder itself),
// without following links, as deep as `lim` allows. Best effort: what cannot
// be removed stays. Any thread.
void removeBelow(int fd, const privateFolderLimits& lim = {});

// A folder made by mkdtemp in a root folder: a name no other entry had, mode
// 0700. While the value lives the folder is held open under an exclusive
// advisory lock, so that a sweep by another engine of the same user leaves it
// alone. Destroying it removes the folder and all it holds (a removal failure
// is ignored). Move-only; one thread at a time.
class privateTempFolder {
 public:
  privateTempFolder() = default;
  ~privateTempFolder() { remove(); }
  privateTempFolder(privateTempFolder&&) noexcept = default;
  privateTempFolder& operator=(privateTempFolder&& other) noexcept;
  privateTempFolder(const privateTempFolder&) = delete;
  privateTempFolder& operator=(const privateTempFolder&) = delete;

  // A new folder `prefix` + six random characters in `root`, or the system's error.
  static result<privateTempFolder> make(const std::string& root, std::string_view prefix);

  const std::string& path() const { return path_; }
  explicit operator bool() const { return static_cast<bool>(folder_); }
  // Removes the folder now; then the value holds nothing.
  void remove();

 private:
  std::string path_;
  std::string name_;
  descriptor root_;
  descriptor folder_;
};

// Removes the folders directly in `root` that a crashed engine of this user
// left: a name beginning with `prefix`, a real folder (not a link), owned by
// this user, mode exactly 0700, last changed before `before`, and not locked by
// a running owner. Everything else is left as it is. Gives how many went.
std::size_t sweepPrivateFolders(const std::string& root, std::string_view prefix,
                                std::chrono::system_clock::time_point before,
                                const privateFolderLimits& lim = {});

}  // namespace tarvolin::platform
