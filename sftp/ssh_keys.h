#pragma once
// The user's SSH key pairs: listing the public keys of ~/.ssh, creating an
// Ed25519 pair with OpenSSH's ssh-keygen, and adding a public key to a
// server's ~/.ssh/authorized_keys over SFTP. A private key is never read,
// copied or replaced; a server's authorized_keys is either left as it was or
// replaced whole by a copy that keeps every line.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/problem.h"
#include "core/profile.h"
#include "net/context.h"
#include "net/error.h"
#include "sftp/session.h"
#include "sftp/ssh_key_parse.h"
#include "sftp/wire.h"

namespace tarvolin::sftp {

// What key creation and installation need besides their arguments.
struct sshKeySetup {
  // The program ssh-keygen runs as its askpass helper; the running executable when empty.
  std::string askpassProgram;
  std::string keygenProgram = "ssh-keygen";
  limits lim;
  // For tests of other writers: called after ssh-keygen made the pair and
  // before it is placed, and after authorized_keys was read and before it is
  // replaced.
  std::function<void()> beforePlace;
  std::function<void()> beforeReplace;
};

// The SSH folder: the home folder joined with ".ssh". A home folder that
// cannot be found, is empty or is not absolute: SSH_KEY_STORE. Any thread.
std::expected<std::string, problem> sshKeyFolder();

// The key pairs of `folder` in name order, at most `maxKeysListed`; public key
// files that are unreadable, too large, links, of another type or malformed
// are left out. A missing folder gives no keys; another failure to read the
// folder is its error. Never opens a private key. Any thread.
result<std::vector<sshKeyInfo>> listSSHKeys(const std::string& folder, const limits& lim = {});

// The pair `name` of `folder` (its ".pub" file read, its private key only
// looked at), or nothing when it does not read as one.
std::optional<sshKeyInfo> readPublicKey(const std::string& folder, const std::string& name,
                                        const limits& lim = {});

// Creates the Ed25519 pair `name` in `folder` (made with mode 0700 when
// missing) with ssh-keygen, the passphrase passed only through the askpass
// channel. Neither file replaces anything: an existing name, found before or
// while placing, is SSH_KEY_EXISTS, and then no new file is left. Gives the
// new pair. `ctx` may cancel ssh-keygen, which is also cut at
// `sshKeygenTimeout`. Request thread.
std::expected<sshKeyInfo, problem> createSSHKey(const context& ctx, const std::string& folder,
                                                const std::string& name, std::string comment,
                                                const std::string& passphrase, const sshKeySetup& setup = {});

// Places the file `fromName` of the folder `fromFolder` at `toName` of
// `toFolder` without ever replacing anything there: a hard link, else a move
// that refuses an existing name. EEXIST when the name is taken.
status placeKeyFile(const std::string& fromFolder, const std::string& fromName, const std::string& toFolder,
                    const std::string& toName);

// Whether an installation added a line or found the key already there.
struct keyInstallOutcome {
  bool installed = false;
  bool alreadyPresent = false;
};

// Adds the pair `name` of `folder`, which must still have `fingerprint`, to
// ~/.ssh/authorized_keys of the SFTP account `account`, in one session of
// `keyInstallTimeout`. Request thread, under the caller's work gate.
std::expected<keyInstallOutcome, problem> installSSHKey(const sshSetup& ssh, const context& ctx,
                                                        const std::string& folder, const profile& account,
                                                        const std::string& name,
                                                        const std::string& fingerprint,
                                                        const sshKeySetup& setup = {});

// The work of an installation on an open session: true when the key's line
// was added, false when the file had it already.
std::expected<bool, problem> appendAuthorizedKey(wire& w, const sshKeyInfo& key,
                                                 const sshKeySetup& setup = {});

// The whole content of the server file `path`, which must be `size` bytes.
result<std::string> readRemoteSmall(wire& w, const std::string& path, std::uint64_t size);
// Writes `content` to the new server file `path` (it must not exist), then
// sets `mode`; the handle is closed whatever happened. The first failure.
std::optional<error> writeRemoteSmall(wire& w, const std::string& path, std::string_view content,
                                      std::uint32_t mode);

}  // namespace tarvolin::sftp
