#pragma once
// The engine-wide work gate: actions that change things run alone, transfers
// run side by side within counted slots, and the two never overlap. Also the
// registry of running tracked operations.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"
#include "core/transfer_progress.h"
#include "net/context.h"

namespace tarvolin {

// Bounds of the gate; the defaults are the engine's.
struct gateLimits {
  int transfers = 4;       // transfer slots in all
  int perSFTPAccount = 3;  // slots on one SFTP account (server key)
  int perFTPConnection = 1;
};

// Gives a slot back. Safe to call from any thread and any number of times;
// only the first call releases.
using slotRelease = std::function<void()>;
// A taken slot, or the BUSY problem that refused it.
using slotResult = std::expected<slotRelease, problem>;

// Where a transfer writes: usable as a map key.
struct destinationKey {
  std::string scope;  // "remote\0host\0user" for an upload, "local" for a download
  std::string path;   // the cleaned destination path
  char sep = '/';
  auto operator<=>(const destinationKey&) const = default;
};

// What the gate needs to know of one transfer: its direction, the servers or
// connections on each side and where it writes. The fields are named as the
// request's own, so a caller fills it field by field.
struct transferKey {
  transferDirection direction = transferDirection::none;
  std::string path;    // the destination folder
  std::string source;  // the source path; its base name is the written name
  tarvolin::profile profile;
  std::string connectionId;
  tarvolin::profile sourceProfile;  // a relay's source side
  std::string sourceConnectionId;
};

// True when both scopes are equal and the paths are equal or one lies below the
// other; `key`'s separator is used for both. Pure.
bool overlaps(const destinationKey& key, const destinationKey& other);

// The destination of a transfer request, or nothing when none can be counted
// (empty `path`, or a source whose base name is "." or the separator). Pure.
std::optional<destinationKey> transferDestination(const transferKey& req);

// The slot key of an SFTP account: the signature of the checked profile, or of
// the profile as given when the check refuses it. Looks at the key file when
// the profile names one.
std::string serverKey(const profile& p);

class workGate {
 public:
  explicit workGate(gateLimits limits = {});
  workGate(const workGate&) = delete;
  workGate& operator=(const workGate&) = delete;

  // Takes the gate exclusively; never waits. False while another exclusive
  // holder or any transfer slot exists. Any thread. With `unlock` it meets the
  // standard's Lockable, so `std::unique_lock(gate, std::try_to_lock)` holds it.
  bool try_lock();
  // Frees the exclusive hold. Without one it is a programming error: the
  // engine stops with "workGate: unlock without lock".
  void unlock();
  // True while held exclusively or while a transfer slot is taken.
  bool active();

  // The slot of one transfer, or BUSY with the rule that refused it. A refusal
  // changes nothing. Never waits; any thread.
  slotResult tryTransfer(const transferKey& req);
  // The same, waiting for a slot given back while the refusal lasts, for at
  // most `most`, until `ctx` ends and until `withdraw(id)`; then the last
  // refusal. Any thread.
  slotResult waitTransfer(const transferKey& req, const context& ctx, std::chrono::milliseconds most,
                          const std::string& id = {});
  // Ends the wait of the transfer `id` for its slot; false when it waits for
  // none (it never came, or it runs already).
  bool withdraw(const std::string& id);
  // The two slots of a copy between two servers, taken and released together.
  slotResult tryRelay(const transferKey& req);

  // Counts for tests and diagnostics.
  int transferSlots();

 private:
  void release(const std::string& protocol, const std::string& account,
               const std::optional<destinationKey>& dest);

  gateLimits limits_;
  std::mutex mu_;
  bool exclusive_ = false;
  int transfers_ = 0;
  std::map<std::string, int> ftp_;
  std::map<std::string, int> sftp_;
  std::map<destinationKey, int> destinations_;
  std::condition_variable_any freed_;
  std::uint64_t frees_ = 0;                 // slots and exclusive holds given back so far
  std::map<std::string, context> waiting_;  // by transfer id
};

// The running tracked operations, keyed by their ids. Leaf lock.
class activeTransfers {
 public:
  // False, and nothing added, when a record with the same non-empty id runs.
  bool add(std::shared_ptr<transferProgress> p);
  void remove(const std::shared_ptr<transferProgress>& p);
  // The record running under `id`; an empty id finds nothing.
  std::shared_ptr<transferProgress> find(const std::string& id);
  std::size_t count();
  // Stops every record running now as "cancel-transfer" does, so each ends
  // the way a person's stop ends it (a resumable part kept, its history line
  // written). Gives how many were stopped.
  std::size_t stopAll();

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<transferProgress>> m_;
};

}  // namespace tarvolin
