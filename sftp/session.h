#pragma once
// SFTP sessions: every SFTP action runs in an `ssh` process of its own, started
// with a fixed list of options against the server's one trusted key, signed in
// with keys, the agent or a password passed through the askpass channel.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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
  limits lim;
};

// The work of a session on its open wire; a problem, or none.
using sessionWork = std::function<std::optional<problem>(wire&)>;

// Runs one whole session: checks the profile, trust and back-off, starts `ssh`,
// exchanges versions, runs `work`, ends `ssh` and waits for it. `timeout`
// bounds the whole session; `parent` may cancel it (the user's cancellation
// never counts against the server's back-off). Request thread; holds no lock
// while `ssh` runs.
std::optional<problem> openSession(const sshSetup& s, const context& parent, const profile& p,
                                   std::chrono::milliseconds timeout, const sessionWork& work);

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
