#pragma once
// The open server connections of the page's tabs, by connection id, at most
// ten. An FTP or FTPS connection holds one signed-in control connection; an
// SFTP connection holds only the account and password that every SFTP action
// signs in with.
//
// Locks: the registry's own lock is a leaf, held only while its map is read or
// changed. A connection's own lock serialises the users of its FTP client.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/profile.h"
#include "ftp/client.h"
#include "net/context.h"

namespace tarvolin {

struct remoteConn {
  // The connection's own lock; guards `client`.
  std::timed_mutex mu;
  // The checked profile (its password field empty) and the password it signed
  // in with. Never change after registration, so they are read without `mu`.
  profile account;
  std::string password;
  // The FTP control connection; none for SFTP, and none after it was closed
  // until a reconnect.
  std::unique_ptr<ftpClient> client;
};

struct registryLimits {
  std::size_t connections = 10;
  // How often a wait for a connection's own lock looks at its stop.
  std::chrono::milliseconds lockPoll{50};
};

// Waits for a connection's own lock (`held` is deferred on it), looking at
// `scope` every `poll`; gives the scope's error when it ended first. A listing
// of the same tab holds the lock only for its own short run.
std::optional<error> lockConnection(std::unique_lock<std::timed_mutex>& held, const context& scope,
                                    std::chrono::milliseconds poll);

class remoteConns {
 public:
  explicit remoteConns(registryLimits limits = {}) : limits_(limits) {}
  const registryLimits& lim() const { return limits_; }

  // The registered connection of `id`, or none. Any thread.
  std::shared_ptr<remoteConn> conn(const std::string& id) const;
  // True when `id` is not registered and the registry is full. Any thread.
  bool connectionFull(const std::string& id) const;
  // Registers, replaces or (with none) removes the connection of `id`. A new
  // or changed entry stops the watches of `id`; a replaced or removed one has
  // its FTP control connection closed under its own lock. Any thread; takes
  // no lock but the registry's, then the old connection's.
  void storeConn(const std::string& id, std::shared_ptr<remoteConn> c);
  // The account of every registered connection, in no fixed order.
  std::vector<profile> connectedProfiles() const;
  // The password an SFTP connection of the same account (signature and key
  // file) signed in with, or "".
  std::string heldSFTPPassword(const profile& p) const;

  // Stops the folder watches of a connection id; set by the watch registry.
  void onStopWatches(std::function<void(const std::string&)> stop);

 private:
  registryLimits limits_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<remoteConn>> m_;
  std::function<void(const std::string&)> stopWatches_;
};

// A saved server as "connect" needs it.
struct selectedServer {
  std::string id;
  profile account;
  std::string startPath;
  bool remember = false;
  bool restore = false;
};
// Reads the remembered password of a saved server (the vault).
using vaultReader = std::function<result<std::string>(const selectedServer&)>;

// The password of a connect: the typed one, else that of the tab's current
// connection to the same account and key, else none (a key or agent may sign
// in) unless the saved server remembers one in the vault.
std::expected<std::string, problem> connectionSecret(const remoteConns& conns, const std::string& id,
                                                     const std::string& typed,
                                                     const std::optional<selectedServer>& selected,
                                                     const profile& p, const vaultReader& vault);

}  // namespace tarvolin
