#pragma once
// The constructors of the problems only the SFTP client and its OpenSSH
// helpers raise, one per code of core/problem_codes.h.

#include <string>

#include "core/problem.h"

namespace tarvolin::problems {

// Stage "Reach server"; `next` fits the step that could not reach it.
problem unreachable(std::string_view situation, std::string next);
problem hostKeyRejected();
problem subsystem();
problem sessionFailed();
problem notTrusted();
problem askpassUnavailable();
problem sshMissing(std::string stage, std::string_view situation, std::string title, std::string next);
// The page asks the user to compare a fingerprint; the caller attaches the keys.
problem verifyHost();
problem noHostKey();
problem reconnectPaused(long long seconds);
// The user's ~/.ssh/config names something this engine cannot pass on.
problem sshConfigUnusable();
// An alias of the user's SSH config that reaches its server through a jump
// host or proxy command: no password is offered through it, and no host key
// can be read for the user to compare.
problem proxyPassword();
problem proxyUnsupported();
// The server lacks the extension that publishes an upload without a gap:
// posix-rename@openssh.com to replace, hardlink@openssh.com for a new file.
problem safeReplaceUnavailable();
problem safeUploadUnavailable();

// SSH keys (stage "SSH keys"). The texts that differ between the places that
// raise a code are given by the caller.
problem sshKeyStore();
problem sshKeyName(std::string_view situation, std::string title, std::string next);
problem sshKeyExists();
// `missing`: ssh-keygen could not be found or started at all.
problem sshKeygenFailed(bool missing = false);
problem sshKeySftpOnly();
problem sshKeyNotFound(std::string_view situation, std::string title, std::string next);
problem authorizedKeysUnsafe();
problem authorizedKeysReplace();
problem authorizedKeysChanged();

}  // namespace tarvolin::problems
