/*
 * Limits how many reads run at once per key and runs each read request under the protection it
 * needs. browse picks the route: a few actions go straight to their handler, the rest first take a
 * slot under the key from browseKey, and all of those but local scans also share the connection
 * lock. The slot counts sit behind one mutex, and a slot comes back through the function that
 * acquire returned.
 */
#include "engine/read_path.h"

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "core/listing.h"
#include "engine/app.h"
#include "engine/default_local_path.h"
#include "files/search.h"
#include "servers/ssh_config.h"

namespace tarvolin {
namespace {

problem slotsBusy() {
  return problems::busy(situations::busy::reads, "Tarvolin is already reading several folders on this server",
                        "Wait a moment, then try again.");
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Work on this computer: a search or folder size whose side is not the server.
bool localScan(const request& req) {
  return (req.action == "search" || req.action == "folder-size") && req.side != "remote";
}

}  // namespace

browseSlots::browseSlots(browseLimits limits) : limits_(limits) {}

std::expected<readRelease, problem> browseSlots::acquire(std::stop_token cancel, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.wait;
  std::unique_lock l(mu_);
  // Both references outlive the unlocked wait: a std::map keeps its nodes in place and nothing
  // erases an entry, so the predicate reads the live count.
  auto& used = slots_[key];
  auto& queued = waiting_[key];
  ++queued;
  // A stop ends the wait but the predicate still decides, so a cancelled call gets a slot if one
  // is free.
  const bool got = freed_.wait_until(l, cancel, deadline, [&] { return used < limits_.slotsPerKey; });
  --queued;
  if (!got) return std::unexpected(slotsBusy());
  ++used;
  // The flag is shared by all copies of the release, so a slot is given back once whichever copy
  // is called.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return readRelease([this, done, key] {
    if (done->exchange(true)) return;
    {
      std::lock_guard g(mu_);
      --slots_[key];
    }
    // Waiters of every key share this condition, so waking just one could pick a caller whose key
    // is still full.
    freed_.notify_all();
  });
}

std::size_t browseSlots::inUse(const std::string& key) {
  std::lock_guard l(mu_);
  auto it = slots_.find(key);
  return it == slots_.end() ? 0 : it->second;
}

std::size_t browseSlots::waiting(const std::string& key) {
  std::lock_guard l(mu_);
  auto it = waiting_.find(key);
  return it == waiting_.end() ? 0 : it->second;
}

std::string browseKey(const request& req) {
  const std::string& a = req.action;
  if (a == "local" || a == "preview-local" || a == "local-text-read" || startsWith(a, "archive-") ||
      startsWith(a, "edit-"))
    return "local";
  // The side is compared exactly: "Remote" or an empty side counts as this computer, and the
  // profile is then not checked.
  if ((a == "search" || a == "folder-size" || a == "ondri-file-prepare" || a == "ondri-change-read" ||
       a == "ondri-change-diff") &&
      req.side != "remote")
    return "local";
  auto [normal, refused] = req.profile.checked();
  if (refused) return "invalid";
  return normal.signature();
}

response browse(app& a, std::stop_token cancel, request& req, const readHandler& run) {
  if ((req.action.size() > 6 && startsWith(req.action, "history")) || req.action == "bandwidth" ||
      req.action == "set-bandwidth")
    return run(a, cancel, req);
  if (req.action == "cancel-folder-size") {
    if (validSearchId(req.sizeId)) run(a, cancel, req);
    return {};
  }

  auto slot = a.browsing.acquire(cancel, browseKey(req));
  if (!slot) {
    response r;
    r.error = slot.error();
    return r;
  }
  // Declared before the shared lock, so on return the lock goes first and the slot after it, also
  // when the handler throws.
  struct releaseOnExit {
    readRelease& release;
    ~releaseOnExit() { release(); }
  } held{*slot};

  if (localScan(req)) return run(a, cancel, req);
  std::shared_lock shared(a.connection);
  return run(a, cancel, req);
}

// The setup points into `a`, which must outlive it.
sftp::sshSetup sshFor(app& a) {
  sftp::sshSetup s;
  s.data = a.data;
  s.backoff = &a.backoff;
  s.scans = &a.scans;
  s.heldPassword = [&a](const profile& p) { return a.conns.heldSFTPPassword(p); };
  s.pool = &a.sessions;
  useUserSSHConfig(s);
  return s;
}

response sftpListing(app& a, std::stop_token cancel, request& req) {
  response r;
  profile account = req.profile;
  account.password = req.password;
  auto listed = sftp::listRemote(sshFor(a), context(std::move(cancel)), account, req.path);
  r.list = std::move(listed.list);
  r.error = std::move(listed.issue);
  if (!r.error && r.list->skipped > 0) r.notice = problems::serverNamesSkipped(r.list->skipped);
  return r;
}

response localListing(app& a, std::stop_token, request& req) {
  response r;
  auto listed = listLocal(startLocalPath(a, req.path));
  if (!listed) {
    r.error = explain("Open local folder", listed.error());
    return r;
  }
  r.list = std::move(listed->list);
  if (listed->badNames > 0) r.notice = problems::localNamesSkipped(listed->badNames);
  return r;
}

}  // namespace tarvolin
