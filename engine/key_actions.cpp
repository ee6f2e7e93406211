/*
 * Creates or installs a key when the action asks for it, then lists the folder. The listing comes
 * last so that it reflects the work just done; any other action goes straight to it.
 */
#include "engine/key_actions.h"

#include <openssl/crypto.h>

#include "engine/read_path.h"
#include "sftp/problems.h"
#include "sftp/ssh_keys.h"

namespace tarvolin {

response sshKeysRequest(app& a, std::stop_token cancel, request& req) {
  response r;
  auto folder = sftp::sshKeyFolder();
  if (!folder) {
    r.error = folder.error();
    return r;
  }
  sftp::sshKeyResult out;
  out.folder = *folder;
  const context ctx(std::move(cancel));
  if (req.action == "ssh-key-create") {
    auto made = sftp::createSSHKey(ctx, *folder, req.name, req.comment, req.passphrase);
    // Wiped before the result is looked at, so a failed creation leaves no passphrase either. The
    // cleanse must precede clear(), which only drops the length and need not overwrite the bytes.
    OPENSSL_cleanse(req.passphrase.data(), req.passphrase.size());
    req.passphrase.clear();
    if (!made) {
      r.error = made.error();
      return r;
    }
    out.created = std::move(*made);
  } else if (req.action == "ssh-key-install") {
    auto done = sftp::installSSHKey(sshFor(a), ctx, *folder, req.profile, req.name, req.fingerprint);
    if (!done) {
      r.error = done.error();
      return r;
    }
    out.installed = done->installed;
    out.alreadyPresent = done->alreadyPresent;
  }
  auto keys = sftp::listSSHKeys(*folder);
  if (!keys) {
    r.error = problems::sshKeyStore();
    return r;
  }
  out.keys = std::move(*keys);
  r.sshKeys = std::move(out);
  return r;
}

}  // namespace tarvolin
