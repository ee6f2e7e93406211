/*
 * Connects to an SFTP server and lists its folders, with connectAt settling trust in the host key
 * before it opens a session. When trustOnFirstUse finds no trust file, it scans the server, and a
 * scan without an approved key ends the call with the keys to choose from. A second call with the
 * chosen fingerprint writes the trust file and goes on to the listing. Scans run ssh-keyscan as a
 * child process and share a cache and a backoff through sshSetup, either of which may be null.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "net/descriptor.h"
#include "net/process.h"
#include "platform/private_file.h"
#include "sftp/session.h"

namespace tarvolin::sftp {
namespace {

problem unreachable() {
  return problems::unreachable(situations::unreachable::keyscan,
                               "Check the server address, port and your connection, then try again.");
}

}  // namespace

std::expected<std::vector<hostKey>, problem> scanTypes(const sshSetup& s, const context& parent,
                                                       const profile& p, const std::string& types) {
  // Reading the output and waiting for the exit both use this context, so together they get one
  // keyscanTimeout.
  context ctx = parent.child(s.lim.keyscanTimeout);
  processOptions o;
  o.program = s.keyscanProgram;
  o.args = {"-T", std::to_string(s.lim.keyscanWait), "-p", std::to_string(p.port), "-t", types, p.host};
  o.out = stdioMode::pipe;
  o.err = stdioMode::null;
  auto child = process::spawn(o);
  if (!child) {
    if (child.error().wrapsCondition(std::errc::no_such_file_or_directory) ||
        child.error().wrapsCondition(std::errc::permission_denied))
      return std::unexpected(
          problems::sshMissing("Connect", situations::sshMissing::required, "OpenSSH is required",
                               "Enable the OpenSSH client on this computer and try again."));
    return std::unexpected(unreachable());
  }
  // Read before waiting: a child that fills the pipe blocks until someone reads it, and would then
  // never exit.
  auto output = readAll(*(*child)->out, ctx, s.lim.keyscanOutputCap);
  auto ended = (*child)->wait(ctx);
  bool failed = !output || !ended || !ended->success();
  std::string text = output ? *output : std::string();
  // Keys printed before a failed exit still count, so only a failure without text means
  // unreachable. A clean exit without text goes on to noHostKey.
  if (failed && text.empty()) return std::unexpected(unreachable());
  auto keys = parseKeyscan(text);
  if (keys.empty()) return std::unexpected(problems::noHostKey());
  return keys;
}

// Asks for Ed25519 alone first, so ECDSA and RSA keys are offered only when that scan gives none.
// When the second scan runs, its result stands, even if it is an error.
std::expected<std::vector<hostKey>, problem> scan(const sshSetup& s, const context& ctx, const profile& p) {
  auto first = scanTypes(s, ctx, p, "ed25519");
  if (first) return first;
  // A server without an Ed25519 key makes ssh-keyscan fail without a word,
  // just like an unreachable one; only the second scan can tell them apart.
  if (first.error().code != codes::noHostKey && first.error().code != codes::unreachable) return first;
  if (ctx.done()) return first;
  return scanTypes(s, ctx, p, "ecdsa,rsa");
}

std::optional<problem> trustKey(const sshSetup& s, const profile& p, const hostKey& key) {
  std::string line = p.endpoint() + " " + key.kind + " " + key.publicKey + "\n";
  auto written = platform::writeNewPrivateFile(trustPath(s, p), line);
  if (!written && !written.error().wrapsCondition(std::errc::file_exists))
    return problems::trustStore("Verify server", situations::trustStore::save, "Could not save server trust",
                                "Check that Tarvolin can write to its settings folder.");
  return std::nullopt;
}

pinnedHost readPin(const std::string& folder, const std::string& id, const limits& lim) {
  const std::string path = folder + "/host-" + id;
  // A pipe swapped in under the name must not hold the listing.
  auto fd = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // A missing file, a symbolic link and a failed read do not stop the listing: each gives a
  // pinnedHost made from empty text.
  if (!fd) return pinnedHostOf(id, {});
  auto text = readUpTo(fd->get(), lim.trustFileBytes, path);
  return pinnedHostOf(id, text ? *text : std::string());
}

namespace {

// The server's keys for a first connection: a recent scan when there is one,
// else a new scan (of the address the user's SSH config names, when it is used).
std::expected<std::vector<hostKey>, problem> scanForTrust(const sshSetup& s, const context& parent,
                                                          const profile& p) {
  const std::string cacheKey = scanCacheKey(p);
  if (s.scans != nullptr) {
    // The cache comes before the backoff check, so an approval soon after a scan finds the same
    // keys even while the endpoint is paused.
    if (auto cached = s.scans->fresh(cacheKey, s.lim.scanCacheAge)) return std::move(*cached);
  }
  if (s.backoff != nullptr) {
    if (auto paused = s.backoff->paused(p.endpoint())) return std::unexpected(*paused);
  }
  profile target = p;
  std::string address;
  if (p.useSSHConfig) {
    if (!s.sshConfigScanTarget) {
      return std::unexpected(problems::sshConfigUnusable());
    }
    auto t = s.sshConfigScanTarget(parent, p);
    if (!t) return std::unexpected(t.error());
    target = *t;
    address = target.endpoint();
  }
  auto scanned = scan(s, parent, target);
  if (!scanned) {
    // Recorded under p's endpoint, the one paused() is asked about above, not the SSH config's
    // target. A scan the caller stopped says nothing about the server and is not counted.
    if (s.backoff != nullptr && countsAgainstEndpoint(scanned.error().code) && !parent.stopped())
      s.backoff->failed(p.endpoint());
    return std::unexpected(scanned.error());
  }
  std::vector<hostKey> keys = std::move(*scanned);
  // Set before remember(), so that keys from the cache carry the address too.
  for (auto& k : keys) k.address = address;
  if (s.scans != nullptr) s.scans->remember(cacheKey, keys);
  return keys;
}

// Makes sure the server is trusted before any session: with no trust file yet,
// the scanned key whose fingerprint the user approved is written as one. The
// keys to choose from are left in `offered` when none is approved.
std::optional<problem> trustOnFirstUse(const sshSetup& s, const context& parent, const profile& p,
                                       const std::string& approved, std::vector<hostKey>& offered) {
  struct stat st {};
  const std::string trust = trustPath(s, p);
  if (::stat(trust.c_str(), &st) == 0) return std::nullopt;
  // Only ENOENT means a first connection. Any other error may hide an existing trust file, and
  // scanning then would offer new keys for a server already pinned.
  if (errno != ENOENT)
    return problems::trustStore("Verify server", situations::trustStore::read,
                                "Could not read saved server trust",
                                "Check that Tarvolin can access its settings folder.");
  auto keys = scanForTrust(s, parent, p);
  if (!keys) return keys.error();
  for (const auto& k : *keys) {
    // An empty approval matches no key, and an approval for a key the scan no longer shows falls
    // through to a fresh offer.
    if (!approved.empty() && k.fingerprint == approved) return trustKey(s, p, k);
  }
  offered = std::move(*keys);
  return problems::verifyHost();
}

// Lists `start` in a session, or the home folder when there is no start folder
// or the server refuses it (then `fellBack` is set).
void listStartFolder(const sshSetup& s, const context& parent, const profile& p, const std::string& start,
                     connectResult& out) {
  bool fellBack = false;
  auto issue = openSession(s, parent, p, s.lim.listTimeout, [&](wire& w) -> std::optional<problem> {
    if (!start.empty()) {
      auto l = w.list(start);
      if (l) {
        out.list = std::move(*l);
        return std::nullopt;
      }
      // Only an SFTP status from the server leads to the home folder; an error without one is
      // reported as it is.
      if (!statusOf(l.error())) return explain("Open server folder", l.error());
      fellBack = true;
    }
    auto home = w.list(".");
    if (!home) return explain("Open server folder", home.error());
    out.list = std::move(*home);
    return std::nullopt;
  });
  out.issue = issue;
  // Reported only with a listing: when the home folder fails too, the caller sees just the
  // problem.
  out.fellBack = fellBack && !issue;
}

}  // namespace

connectResult connectAt(const sshSetup& s, const context& parent, const profile& given,
                        const std::string& approved, const std::string& start) {
  connectResult out;
  auto [p, refused] = given.checked();
  if (refused) {
    out.issue = refused;
    return out;
  }
  if (auto issue = trustOnFirstUse(s, parent, p, approved, out.keys)) {
    out.issue = issue;
    return out;
  }
  listStartFolder(s, parent, p, start, out);
  return out;
}

remoteList listRemote(const sshSetup& s, const context& parent, const profile& p, const std::string& path) {
  remoteList out;
  out.issue = openSession(s, parent, p, s.lim.listTimeout, [&](wire& w) -> std::optional<problem> {
    auto l = w.list(path);
    if (!l) return explain("List server folder", l.error());
    if (auto followed = w.followLinks(*l); !followed) return explain("List server folder", followed.error());
    out.list = std::move(*l);
    return std::nullopt;
  });
  // The callback may have filled the list before openSession reported a problem, so it is emptied:
  // a problem and entries never come together.
  if (out.issue) out.list = listing{};
  return out;
}

}  // namespace tarvolin::sftp
