/*
 * Decides which work may run at the same moment, using counts kept under one mutex. A request is
 * reduced to an account and a destination, each limit is tested, and only then are the counts
 * raised; the returned function lowers them again. Waiting is built on top of that as a loop of
 * attempts, woken whenever a slot or the exclusive hold is given back. The list of running
 * operations has a lock of its own, separate from the gate.
 */
#include "transfer/gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/paths.h"
#include "core/text.h"

namespace tarvolin {
namespace {

const char* const queuedNext = "The transfer waits in the queue and starts when a running transfer finishes.";

// Lets an IPv6 host written as [::1] and one written as ::1 give the same scope, so their
// destinations are compared.
std::string_view trimBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool overlaps(const destinationKey& key, const destinationKey& other) {
  if (key.scope != other.scope) return false;
  if (key.path == other.path) return true;
  auto below = [&](const std::string& shorter, const std::string& longer) {
    // The separator is added before comparing, so /a covers /a/b but not /ab. A root that already
    // ends in one is left as it is.
    std::string prefix = shorter;
    if (prefix.empty() || prefix.back() != key.sep) prefix += key.sep;
    return longer.size() > prefix.size() && longer.compare(0, prefix.size(), prefix) == 0;
  };
  return below(key.path, other.path) || below(other.path, key.path);
}

std::optional<destinationKey> transferDestination(const transferKey& req) {
  if (req.path.empty()) return std::nullopt;
  std::string base = baseName(req.source);
  if (base == "." || base == "/") return std::nullopt;
  destinationKey k;
  k.sep = '/';
  k.path = joinPath(req.path, base);
  if (req.direction == transferDirection::upload) {
    k.scope = "remote";
    // The zero characters keep host and user apart, so that two different pairs cannot join into
    // the same text. They are appended as single characters because a string literal would end at
    // the first one.
    k.scope += '\0';
    k.scope += asciiLower(trimBrackets(trimSpace(req.profile.host)));
    k.scope += '\0';
    k.scope += trimSpace(req.profile.user);
  } else {
    // Local names on this system are case-sensitive, so the path keeps its case.
    k.scope = "local";
  }
  return k;
}

std::string serverKey(const profile& p) {
  auto [normal, refused] = p.checked();
  return refused ? p.signature() : normal.signature();
}

workGate::workGate(gateLimits limits) : limits_(limits) {}

bool workGate::try_lock() {
  std::lock_guard l(mu_);
  if (exclusive_ || transfers_ > 0) return false;
  exclusive_ = true;
  return true;
}

void workGate::unlock() {
  std::lock_guard l(mu_);
  if (!exclusive_) {
    std::fputs("workGate: unlock without lock\n", stderr);
    std::abort();
  }
  exclusive_ = false;
  ++frees_;
  freed_.notify_all();
}

bool workGate::active() {
  std::lock_guard l(mu_);
  return exclusive_ || transfers_ > 0;
}

int workGate::transferSlots() {
  std::lock_guard l(mu_);
  return transfers_;
}

slotResult workGate::tryTransfer(const transferKey& req) {
  const std::string protocol = req.profile.protocolName();
  const bool sftp = protocol == "sftp";
  // The key check may look at the key file, so it runs before the gate's lock.
  const std::string account = sftp ? serverKey(req.profile) : req.connectionId;
  const std::optional<destinationKey> dest = transferDestination(req);

  // Held from the first check to the last count, so two callers cannot both take the final slot.
  // No count changes until every check has passed, which leaves a refusal nothing to undo.
  std::lock_guard l(mu_);
  if (exclusive_) return std::unexpected(problems::busy());
  if (transfers_ >= limits_.transfers)
    return std::unexpected(problems::busy(
        situations::busy::transfers, fmt::format("Tarvolin already runs {} transfers", limits_.transfers),
        queuedNext, {{"count", limits_.transfers}}));
  if (sftp) {
    auto it = sftp_.find(account);
    if (it != sftp_.end() && it->second >= limits_.perSFTPAccount)
      return std::unexpected(problems::busy(
          situations::busy::serverTransfers,
          fmt::format("Tarvolin already runs {} transfers on this server", limits_.perSFTPAccount),
          queuedNext, {{"count", limits_.perSFTPAccount}}));
  } else {
    auto it = ftp_.find(account);
    if (it != ftp_.end() && it->second >= limits_.perFTPConnection)
      return std::unexpected(problems::busy(situations::busy::ftpConnection,
                                            "Another transfer is using this FTP connection", queuedNext));
  }
  if (dest) {
    // A lookup by key would find equal paths only; a running folder above or below the new path
    // needs the full scan.
    for (const auto& [running, count] : destinations_) {
      if (overlaps(running, *dest))
        return std::unexpected(problems::busy(situations::busy::destination,
                                              "Another transfer is writing to this destination", queuedNext));
    }
  }
  ++transfers_;
  ++(sftp ? sftp_ : ftp_)[account];
  if (dest) ++destinations_[*dest];

  // Copies of the returned function share this flag, so a release through any of them counts once.
  // The function also points at the gate, which therefore has to outlive it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return slotRelease([this, done, sftp, account, dest] {
    if (done->exchange(true)) return;
    release(sftp ? "sftp" : "ftp", account, dest);
  });
}

void workGate::release(const std::string& protocol, const std::string& account,
                       const std::optional<destinationKey>& dest) {
  std::lock_guard l(mu_);
  --transfers_;
  auto& counts = protocol == "sftp" ? sftp_ : ftp_;
  // An entry that drops to zero is removed, so the maps hold only accounts and destinations in
  // use.
  if (auto it = counts.find(account); it != counts.end() && --it->second < 1) counts.erase(it);
  if (dest) {
    if (auto it = destinations_.find(*dest); it != destinations_.end() && --it->second < 1)
      destinations_.erase(it);
  }
  ++frees_;
  freed_.notify_all();
}

slotResult workGate::waitTransfer(const transferKey& req, const context& ctx, std::chrono::milliseconds most,
                                  const std::string& id) {
  const auto until = std::chrono::steady_clock::now() + most;
  // A child context, so that withdrawing this wait does not cancel the caller's own.
  const context own = ctx.child();
  bool listed = false;
  if (!id.empty()) {
    std::lock_guard l(mu_);
    // False when the same id is already waiting. This call then leaves the other one's entry alone
    // on its way out.
    listed = waiting_.emplace(id, own).second;
  }
  struct unlist {
    workGate& gate;
    const std::string& id;
    bool listed;
    ~unlist() {
      if (!listed) return;
      std::lock_guard l(gate.mu_);
      gate.waiting_.erase(id);
    }
  } unlistOnExit{*this, id, listed};
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard l(mu_);
      // Read before the attempt. A slot given back between the refusal and the wait changes the
      // number, so the wait ends at once instead of missing it.
      seen = frees_;
    }
    auto slot = tryTransfer(req);
    // Tested after the attempt, so even a wait of zero tries once.
    if (slot || own.done() || std::chrono::steady_clock::now() >= until) return slot;
    std::unique_lock l(mu_);
    freed_.wait_until(l, own.token(), until, [&] { return frees_ != seen; });
  }
}

bool workGate::withdraw(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return false;
  // The entry stays until the waiting call removes it.
  it->second.cancel();
  return true;
}

slotResult workGate::tryRelay(const transferKey& req) {
  transferKey from;
  from.direction = transferDirection::download;
  from.profile = req.sourceProfile;
  // No path is set on this side, so it takes an account slot but counts no destination.
  from.connectionId = req.sourceConnectionId;

  transferKey to;
  to.direction = transferDirection::upload;
  to.profile = req.profile;
  to.connectionId = req.connectionId;
  to.path = req.path;
  to.source = baseName(req.source);

  // If the second slot is refused, the first is given back, so a relay does not hold one side
  // while it lacks the other.
  auto first = tryTransfer(from);
  if (!first) return first;
  auto second = tryTransfer(to);
  if (!second) {
    (*first)();
    return second;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  return slotRelease([done, a = *first, b = *second] {
    if (done->exchange(true)) return;
    b();
    a();
  });
}

bool activeTransfers::add(std::shared_ptr<transferProgress> p) {
  std::lock_guard l(mu_);
  // Records without an id are added unchecked, and find cannot return them.
  if (!p->id.empty()) {
    for (const auto& q : m_) {
      if (q->id == p->id) return false;
    }
  }
  m_.push_back(std::move(p));
  return true;
}

void activeTransfers::remove(const std::shared_ptr<transferProgress>& p) {
  std::lock_guard l(mu_);
  std::erase(m_, p);
}

std::shared_ptr<transferProgress> activeTransfers::find(const std::string& id) {
  if (id.empty()) return nullptr;
  std::lock_guard l(mu_);
  for (const auto& q : m_) {
    if (q->id == id) return q;
  }
  return nullptr;
}

std::size_t activeTransfers::count() {
  std::lock_guard l(mu_);
  return m_.size();
}

std::size_t activeTransfers::stopAll() {
  std::vector<std::shared_ptr<transferProgress>> now;
  {
    std::lock_guard l(mu_);
    // The copied pointers keep each record alive even if it is removed before its stop.
    now = m_;
  }
  // Outside the lock: a stop cancels work that removes itself from this list.
  for (const auto& p : now) p->stop();
  return now.size();
}

}  // namespace tarvolin
