#pragma once
// The text rules of SSH keys: public key lines as ssh-keygen writes them and
// authorized_keys files read from a server, key names, comments and
// passphrases. Pure; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "sftp/limits.h"

namespace tarvolin::sftp {

// One key pair of the user's SSH folder, as the page sees it.
struct sshKeyInfo {
  std::string name;         // the private key's file name, without ".pub"
  std::string path;         // the private key's full path
  std::string type;         // the key type, such as "ssh-ed25519"
  std::string comment;      // cleaned
  std::string fingerprint;  // "SHA256:" and the unpadded base64 of the key's digest
  bool hasPrivate = false;  // a regular file of the name lies beside the public one
  std::string publicLine;   // type, base64 text and comment, single blanks
  // The base64 text of the key; never sent to the page.
  std::string blob;

  template <class V>
  static void visitFields(V&& v) {
    using Self = sshKeyInfo;
    v("name", &Self::name, ::tarvolin::fields::always);
    v("path", &Self::path, ::tarvolin::fields::always);
    v("type", &Self::type, ::tarvolin::fields::always);
    v("comment", &Self::comment, ::tarvolin::fields::omitEmpty);
    v("fingerprint", &Self::fingerprint, ::tarvolin::fields::always);
    v("hasPrivate", &Self::hasPrivate, ::tarvolin::fields::omitEmpty);
    v("public", &Self::publicLine, ::tarvolin::fields::always);
  }
};

#define TARVOLIN_SSH_KEY_RESULT_FIELDS(X)                            \
  X(std::string, folder, always)                                     \
  X(std::vector<::tarvolin::sftp::sshKeyInfo>, keys, always)         \
  X(std::optional<::tarvolin::sftp::sshKeyInfo>, created, omitEmpty) \
  X(bool, installed, omitEmpty)                                      \
  X(bool, alreadyPresent, omitEmpty)
// The answer of the SSH key actions.
struct sshKeyResult {
  TARVOLIN_FIELDS(sshKeyResult, TARVOLIN_SSH_KEY_RESULT_FIELDS)
};

// The key types accepted in a public key file, in the order they are known.
inline constexpr std::array<std::string_view, 8> sshPublicKeyTypes = {
    "ssh-ed25519",
    "ssh-rsa",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "ssh-dss",
};

// A key name: an ASCII letter or digit, then up to 99 ASCII letters, digits,
// dots, underscores or hyphens, and not ending in ".pub" (so that neither file
// of a pair can be taken for the other, and no name reads as an option).
bool validKeyName(std::string_view name);

// The key of one public key line (only up to its first line feed counts):
// type, base64 text and comment, or nothing when the type is not accepted,
// the text is no standard base64 of `minKeyBlob` to `maxKeyBlob` bytes, or the
// decoded key announces another type than the line's first field. Name, path
// and hasPrivate are left empty.
std::optional<sshKeyInfo> parsePublicKey(std::string_view line, const limits& lim = {});

// A comment without control characters and U+FFFD, trimmed, and cut at a
// character boundary to at most `maxKeyComment` bytes.
std::string cleanKeyComment(std::string_view text, const limits& lim = {});
// Valid UTF-8 of at most `maxKeyComment` bytes that cleaning leaves as it is.
bool validKeyComment(std::string_view text, const limits& lim = {});
// Valid UTF-8 of at most `maxPassphrase` bytes without a control character.
bool validPassphrase(std::string_view text, const limits& lim = {});

// True when a line of `content` (an authorized_keys file) that is not empty
// or a comment holds `type` followed by `blob` as two neighbouring fields, so
// that a line with options before the type counts too; comments do not matter.
bool hasAuthorizedKey(std::string_view content, std::string_view type, std::string_view blob);

// `content` with `line` added as a line of its own, every existing byte kept.
std::string withAuthorizedKey(std::string_view content, std::string_view line);

}  // namespace tarvolin::sftp
