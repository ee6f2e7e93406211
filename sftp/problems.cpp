/*
 * Builds the user-facing errors of the SFTP client and its OpenSSH helpers. Apart from
 * sshConfigUnusable, which goes through sshConfig, the functions hand makeProblem a stage, a code,
 * a title and a next step, in that order. Where one code is raised in several situations,
 * wording(situation) is added to tell them apart. Nothing is checked or remembered here: the
 * caller decides which problem applies and returns it, as connectionIssue and openSession do.
 */
#include "sftp/problems.h"

namespace tarvolin::problems {

problem unreachable(std::string_view situation, std::string next) {
  return makeProblem("Reach server", codes::unreachable, "Could not reach the server", std::move(next),
                     wording(situation));
}

// connectionIssue tests for this before a refused login, so a log that holds both "host key for"
// and "permission denied" ends here and not in a password error.
problem hostKeyRejected() {
  return makeProblem("Verify server", codes::hostKeyRejected, "The server identity could not be verified",
                     "Check the fingerprint with your host before updating the trusted key.");
}

// Chosen when the log of ssh has "subsystem request failed". That test precedes the one for an
// ended context, so the message still wins when the time ran out as well.
problem subsystem() {
  return makeProblem("Start SFTP", codes::subsystem, "The server did not enable SFTP",
                     "Ask your hosting provider to enable SFTP for this account.");
}

// The last resort of connectionIssue: no known phrase in the log and no error from the context.
problem sessionFailed() {
  return makeProblem("Start SFTP", codes::sessionFailed, "Tarvolin could not open SFTP",
                     "Check the address, login and whether your host provides SFTP.");
}

// openSession returns this when the trust file cannot be read by stat, whatever the reason, before
// it looks for a kept session or starts ssh.
problem notTrusted() {
  return makeProblem("Connect", codes::notTrusted, "Connect to your server first",
                     "Open the connection and verify its fingerprint.");
}

// Raised only for a sign-in with a password, and before ssh is spawned, so there is no child
// process to end.
problem askpassUnavailable() {
  return makeProblem("Sign in", codes::askpassUnavailable, "Tarvolin could not pass the password to OpenSSH",
                     "Check that Tarvolin can use its temporary folder, then try again.");
}

// Stage, title and next step are all std::string, so swapping them at a call still compiles; keep
// the order. openSession uses this for a failed spawn unless the error message begins with "pipe"
// or "eventfd", which goes to explain instead.
problem sshMissing(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::sshMissing, std::move(title), std::move(next),
                     wording(situation));
}

problem verifyHost() {
  return makeProblem(
      "Verify server", codes::verifyHost, "Verify this server",
      "Compare one fingerprint with the one supplied by your hosting provider before trusting it.");
}

problem noHostKey() {
  return makeProblem("Verify server", codes::noHostKey, "Could not read a server fingerprint",
                     "Check the address and ask your host which server key types are supported.");
}

// The wait appears twice: 30 gives "waits 30 s" in the text and a "seconds" parameter of 30, so
// code can read the number without parsing the sentence.
problem reconnectPaused(long long seconds) {
  return makeProblem("Reach server", codes::reconnectPaused, "Waiting before connecting again",
                     "The last attempt to connect or sign in failed. Tarvolin waits " +
                         std::to_string(seconds) +
                         " s before the next attempt, so your host does not block your address for repeated "
                         "attempts.",
                     {{"seconds", seconds}});
}

// openSession returns this when the profile wants the SSH config but no sshConfigArgs callback is
// set. The curly quotes are written as escapes so that they do not depend on the encoding of the
// source file.
problem sshConfigUnusable() {
  return sshConfig("Connection details", situations::sshConfig::unusable,
                   "Your SSH config cannot be used here",
                   "Turn off \u201cUse my ~/.ssh/config\u201d and enter the server details.");
}

problem proxyPassword() {
  return makeProblem(
      "Sign in", codes::proxyPassword, "Passwords cannot be used through ProxyJump",
      "Your password could be offered to the jump server instead. Sign in with an SSH key or agent "
      "for this alias, or turn off \u201cUse my ~/.ssh/config\u201d.");
}

problem proxyUnsupported() {
  return makeProblem(
      "Verify server", codes::proxyUnsupported, "Tarvolin cannot verify a server behind ProxyJump yet",
      "This alias reaches its server through ProxyJump or ProxyCommand, so Tarvolin cannot read the "
      "server fingerprint for you to compare. This combination is not supported yet: connect to a "
      "server Tarvolin can reach directly, or turn off \u201cUse my ~/.ssh/config\u201d.");
}

// The text says the original was kept, so raise this only before the existing file has been
// touched.
problem safeReplaceUnavailable() {
  return makeProblem("Prepare upload", codes::safeReplaceUnavailable,
                     "This server cannot replace files atomically",
                     "The original was kept. Use a server with the posix-rename@openssh.com extension.");
}

// Hard links matter for a new file because making one fails if the name is already taken, whereas
// posix-rename would replace what is there.
problem safeUploadUnavailable() {
  return makeProblem("Prepare upload", codes::safeUploadUnavailable,
                     "This server cannot complete a protected upload",
                     "Use an OpenSSH-compatible SFTP server with hard links enabled. Tarvolin will "
                     "preserve any existing file.");
}

problem sshKeyStore() {
  return makeProblem("SSH keys", codes::sshKeyStore, "Your SSH key folder could not be used",
                     "Check that the .ssh folder in your home folder exists and that you can access it.");
}

problem sshKeyName(std::string_view situation, std::string title, std::string next) {
  return makeProblem("SSH keys", codes::sshKeyName, std::move(title), std::move(next), wording(situation));
}

// Must be raised before anything is written under the chosen name, or the promise in the text
// would be false.
problem sshKeyExists() {
  return makeProblem("SSH keys", codes::sshKeyExists, "A key with this name already exists",
                     "Choose another name. Tarvolin never replaces an existing key file.");
}

// Both outcomes share one code, so a caller that needs to tell them apart must look at the
// situation. Called without an argument, it reports the general failure.
problem sshKeygenFailed(bool missing) {
  if (missing)
    return makeProblem("SSH keys", codes::sshKeygenFailed, "OpenSSH ssh-keygen is required",
                       "Enable the OpenSSH client on this computer and try again.",
                       wording(situations::sshKeygenFailed::missing));
  return makeProblem(
      "SSH keys", codes::sshKeygenFailed, "The key pair could not be created",
      "Check that OpenSSH (ssh-keygen) is installed and that you can write to your .ssh folder.",
      wording(situations::sshKeygenFailed::failed));
}

problem sshKeySftpOnly() {
  return makeProblem("SSH keys", codes::sshKeySftpOnly, "SSH keys can only be added over SFTP",
                     "Connect to the server with SFTP, then add the key.");
}

problem sshKeyNotFound(std::string_view situation, std::string title, std::string next) {
  return makeProblem("SSH keys", codes::sshKeyNotFound, std::move(title), std::move(next),
                     wording(situation));
}

// One text covers an odd folder, an odd file and an oversized file; no situation is passed, so the
// result does not say which it was.
problem authorizedKeysUnsafe() {
  return makeProblem(
      "SSH keys", codes::authorizedKeysUnsafe, "Tarvolin cannot safely change authorized_keys on this server",
      "The server's ~/.ssh or ~/.ssh/authorized_keys is not a normal folder and file, or the file is "
      "too large. Add the key yourself.");
}

// Fits only while the old authorized_keys is still in place, since the text tells the user it was
// not changed.
problem authorizedKeysReplace() {
  return makeProblem("SSH keys", codes::authorizedKeysReplace,
                     "This server cannot replace authorized_keys safely",
                     "authorized_keys was not changed. Add the key yourself, or use a server with the "
                     "posix-rename@openssh.com extension.");
}

// Asks for a plain retry, so it must be returned before the new content replaces the file.
problem authorizedKeysChanged() {
  return makeProblem("SSH keys", codes::authorizedKeysChanged,
                     "authorized_keys changed on the server meanwhile",
                     "Nothing was changed. Try adding the key again.");
}

}  // namespace tarvolin::problems
