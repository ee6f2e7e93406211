#pragma once
// The read path: listings, previews, searches and the editor's reads run beside
// transfers without the work gate, bounded by read slots (a few at a time per
// key: this computer is one key, each server account another) and holding the
// connection lock shared so that connecting never pulls a connection away.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/problem.h"
#include "engine/records.h"
#include "sftp/session.h"

namespace tarvolin {

struct app;

// Bounds of the read slots; the defaults are the engine's.
struct browseLimits {
  std::chrono::milliseconds wait{5000};  // longest wait for a slot
  std::size_t slotsPerKey = 4;
};

// Frees a read slot; only the first call counts.
using readRelease = std::function<void()>;

class browseSlots {
 public:
  explicit browseSlots(browseLimits limits = {});
  browseSlots(const browseSlots&) = delete;
  browseSlots& operator=(const browseSlots&) = delete;

  // Takes one slot of `key`, waiting up to the limit's wait for one to free.
  // Gives its release, or BUSY after the wait or when `cancel` stops first.
  // Any thread.
  std::expected<readRelease, problem> acquire(std::stop_token cancel, const std::string& key);
  // Slots of `key` in use now.
  std::size_t inUse(const std::string& key);
  // Callers of `acquire` waiting for a slot of `key` now.
  std::size_t waiting(const std::string& key);

 private:
  browseLimits limits_;
  std::mutex mu_;
  std::condition_variable_any freed_;
  std::map<std::string, std::size_t> slots_;
  std::map<std::string, std::size_t> waiting_;
};

// The slot key of a read request: "local", a server account's signature, or
// "invalid" for a profile that does not pass its check.
std::string browseKey(const request& req);

// The work of one read-path action once its slot and locks are held.
using readHandler = std::function<response(app&, std::stop_token, request&)>;

// Runs a read-path action: history and speed-limit actions and
// "cancel-folder-size" without slot or lock; a local search or folder size
// under a slot only; every other action under a slot and the connection lock
// held shared. Gives BUSY when no slot frees in time. Request thread.
response browse(app& a, std::stop_token cancel, request& req, const readHandler& run);

// What SFTP sessions of this engine use of its state: the settings folder,
// the back-off and the scan cache.
sftp::sshSetup sshFor(app& a);

// "remote" over SFTP: one session that lists `path` and follows its links.
response sftpListing(app& a, std::stop_token cancel, request& req);

// "local": lists `path` (or the folder to start in) on this computer.
response localListing(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
