#pragma once
// SFTP sessions: every SFTP action runs in an `ssh` process of its own, started
// with a fixed list of options against the server's one trusted key, signed in
// with keys, the agent or a password passed through the askpass channel.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/problem.h"
#include "core/profile.h"
#include "net/context.h"
#include "sftp/backoff.h"
#include "sftp/keyscan.h"
#include "sftp/limits.h"
#include "sftp/problems.h"
#include "sftp/trust_line.h"
#include "sftp/wire.h"

namespace tarvolin::sftp {

// Server keys read by ssh-keyscan, kept a few minutes so that the key the user
// approves is matched against the same scan they were shown.
class scanCache {
 public:
  using clock = std::chrono::steady_clock;
  explicit scanCache(std::function<clock::time_point()> now = {})
      : now_(now ? std::move(now) : [] { return clock::now(); }) {}
  // The keys of a scan of `key` younger than `age`, if any. Any thread.
  std::optional<std::vector<hostKey>> fresh(const std::string& key, clock::duration age);
  // Stores `keys` as the scan of `key` made now. Any thread.
  void remember(const std::string& key, std::vector<hostKey> keys);
  // Drops every scan, so that a server forgotten since is scanned afresh. Any thread.
  void clear();

 private:
  struct scanEntry {
    std::vector<hostKey> keys;
    clock::time_point at;
  };
  std::mutex mu_;
  std::map<std::string, scanEntry> entries_;
  std::function<clock::time_point()> now_;
};

// The scan cache key of a profile: its endpoint, marked when the user's SSH
// configuration decides where it leads.
std::string scanCacheKey(const profile& p);

struct liveSession;

struct poolLimits {
  // An idle session closes after this long unused.
  std::chrono::milliseconds idle{15000};
  // Sessions kept per server account, idle or lent out: its transfer slots.
  std::size_t perServer = 3;
  // The check that an idle session still answers before it is lent.
  std::chrono::milliseconds probe{5000};
  // A session given back this recently, with every request it sent answered
  // and nothing more come from its `ssh` since, is lent without asking the
  // server again: a queue of small jobs then pays no extra round trip per job.
  std::chrono::milliseconds fresh{2000};
  // How long a closing session's `ssh` may take to end before it is killed.
  std::chrono::milliseconds closing{2000};
};

// Sessions that ended cleanly, kept open for the next session of the same
// account, so that a queue of small jobs or a click into a server folder does
// not start `ssh` again. A session is lent to one user at a time and comes
// back only when its work ended without a problem and without a stop; one that
// failed, was cancelled or stalled is closed. Idle sessions close after a
// while, when `closeAccount` is called for their account, and with the pool.
class sessionPool {
 public:
  explicit sessionPool(poolLimits lim = {});
  ~sessionPool();
  sessionPool(const sessionPool&) = delete;
  sessionPool& operator=(const sessionPool&) = delete;

  // Closes the idle sessions of the account whose `signature` is given (and
  // marks those lent out to close when they come back). Any thread.
  void closeAccount(const std::string& signature);
  // Closes every idle session; later returns are closed too. Any thread.
  void closeAll();

  // How many `ssh` processes sessions of the pool started, how many times an
  // idle session was lent instead, and how many sessions are idle now.
  std::uint64_t started() const;
  std::uint64_t reused() const;
  // How many times an idle session was asked whether it still answers.
  std::uint64_t probed() const;
  std::size_t idle() const;

  const poolLimits& lim() const { return lim_; }

  // The session's own side (`openSession`); `liveSession` is complete only there.
  // An idle session of `key`, without checking it; null when none.
  std::unique_ptr<liveSession> take(const std::string& key);
  // Counts a new session of `account` against its limit and gives the
  // account's generation; none when the account already has as many as it
  // may keep.
  std::optional<std::uint64_t> admit(const std::string& account);
  // Keeps `s` idle, or closes it when it may not stay.
  void giveBack(std::unique_ptr<liveSession> s);
  // Closes `s` (kept by the pool until now).
  void retire(std::unique_ptr<liveSession> s);
  void noteStarted();
  void noteReused();
  void noteProbed();

 private:
  using clock = std::chrono::steady_clock;
  struct idleEntry {
    std::unique_ptr<liveSession> session;
    clock::time_point since;
  };
  void closeExpired(std::stop_token stop);
  // Ends sessions outside the lock.
  void closeNow(std::vector<std::unique_ptr<liveSession>> sessions) const;

  poolLimits lim_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::multimap<std::string, idleEntry> idle_;  // by session key
  std::map<std::string, std::size_t> kept_;     // by account signature: idle or lent
  // Raised by `closeAccount`: a session lent out before comes back to be closed.
  std::map<std::string, std::uint64_t> generation_;  // by account signature
  bool closedAll_ = false;
  std::uint64_t started_ = 0;
  std::uint64_t reused_ = 0;
  std::uint64_t probed_ = 0;
  std::jthread reaper_;
};

// What sessions need of the engine's state. The engine builds one per call
// from its `app`; the back-off and scan cache live as long as the engine.
struct sshSetup {
  std::string data;  // the settings folder, where trust files live
  connectionBackoff* backoff = nullptr;
  scanCache* scans = nullptr;
  // The password of an open SFTP connection with the same session signature
  // and key file; empty when there is none.
  std::function<std::string(const profile&)> heldPassword;
  // The program OpenSSH runs as its askpass helper; the running executable when empty.
  std::string askpassProgram;
  std::string sshProgram = "ssh";
  std::string keyscanProgram = "ssh-keyscan";
  // With the user's SSH configuration: the base arguments instead of "-F none",
  // and where a scan must go; both may run `ssh -G` within the context.
  // Without them such a profile is refused.
  std::function<std::expected<std::vector<std::string>, problem>(const context&, const profile&,
                                                                 bool withPassword)>
      sshConfigArgs;
  std::function<std::expected<profile, problem>(const context&, const profile&)> sshConfigScanTarget;
  // Where sessions that ended cleanly wait for the next one of their account;
  // none: every session starts and ends its own `ssh`.
  sessionPool* pool = nullptr;
  limits lim;
};

// The work of a session on its open wire; a problem, or none.
using sessionWork = std::function<std::optional<problem>(wire&)>;

// When the first requests of a new session's work may go: after the
// server's VERSION reply, or right behind INIT, a round trip sooner, for work
// that reads no extension flags before a reply came back (see
// wire::initializeAhead). Either way a session the server never answered
// fails as its start would have.
enum class versionWait { first, ahead };

// Runs one whole session: checks the profile, trust and back-off, starts `ssh`,
// exchanges versions, runs `work`, ends `ssh` and waits for it. `timeout`
// bounds the whole session; `parent` may cancel it (the user's cancellation
// never counts against the server's back-off). Request thread; holds no lock
// while `ssh` runs.
std::optional<problem> openSession(const sshSetup& s, const context& parent, const profile& p,
                                   std::chrono::milliseconds timeout, const sessionWork& work,
                                   versionWait version = versionWait::first);

// The arguments of `ssh` for a checked profile (without the user's SSH
// configuration), or the problem when the trust file's path cannot be passed.
std::expected<std::vector<std::string>, problem> sessionArguments(
    const profile& p, const std::string& trustFile, bool withPassword,
    std::vector<std::string> base = {"-F", "none"});

// The UserKnownHostsFile value for `path`: quoted and escaped so that `ssh`
// reads it literally; nothing for a path `ssh` would expand whatever the
// quoting ("${").
std::optional<std::string> knownHostsValue(const std::string& path);

// Classifies the kept error output of a failed `ssh` run. Always a problem.
problem connectionIssue(std::string_view log, const std::optional<error>& err, bool withPassword);

// The first `cap` bytes written; every write counts as whole.
class cappedBuffer {
 public:
  explicit cappedBuffer(std::size_t cap = 8192) : cap_(cap) {}
  void write(std::string_view bytes) {
    if (kept_.size() < cap_) kept_.append(bytes.substr(0, cap_ - kept_.size()));
  }
  const std::string& String() const { return kept_; }

 private:
  std::size_t cap_;
  std::string kept_;
};

// The trust file of a profile's server: "host-" and the SHA-256 of its endpoint.
std::string trustPath(const sshSetup& s, const profile& p);
// The row of the trust file "host-" + `id` in `folder`: read without
// following a link, at most 64 KiB; a file that cannot be read gives the id
// alone. Any thread.
pinnedHost readPin(const std::string& folder, const std::string& id, const limits& lim = {});

// What a first connection gives: the listing, the keys the user must choose
// from, whether the home folder was listed instead of the start folder, and the
// problem (VERIFY_HOST carries the keys).
struct connectResult {
  std::optional<listing> list;
  std::vector<hostKey> keys;
  bool fellBack = false;
  std::optional<problem> issue;
};

// The first-connection flow: with no trust file, scan the server's keys (or take
// a scan younger than the cache age) and, when `approved` names one of their
// fingerprints, write the trust file; then list `start` (or the home folder) in
// a session. Request thread, under the caller's exclusive gate.
connectResult connectAt(const sshSetup& s, const context& parent, const profile& p,
                        const std::string& approved, const std::string& start);

// "remote" over SFTP: one session (18 s) that lists `path` and follows its
// links. The listing is always there: on failure it has empty path and parent
// and no entries, and `issue` says why ("List server folder"). Request thread.
struct remoteList {
  listing list;
  std::optional<problem> issue;
};
remoteList listRemote(const sshSetup& s, const context& parent, const profile& p, const std::string& path);

// Reads the server's keys: Ed25519 first, then ECDSA and RSA when that gives none.
std::expected<std::vector<hostKey>, problem> scan(const sshSetup& s, const context& ctx, const profile& p);
// One ssh-keyscan run for the comma-separated `types`.
std::expected<std::vector<hostKey>, problem> scanTypes(const sshSetup& s, const context& ctx,
                                                       const profile& p, const std::string& types);

// True when the profile's server has a trust file. Any thread.
bool isTrusted(const sshSetup& s, const profile& p);
// Writes the trust file for `key`; an existing file counts as written.
std::optional<problem> trustKey(const sshSetup& s, const profile& p, const hostKey& key);

}  // namespace tarvolin::sftp
