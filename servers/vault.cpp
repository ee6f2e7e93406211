/*
 * Keeps each password as one sealed file, with the checks done before any path is touched. Storing
 * seals first and writes afterwards; loading opens the file, confirms what it is, reads a bounded
 * amount and unseals it. The entry's key is handed to both sealing and unsealing, which is what
 * ties a file to its name. fileVault wraps the three functions as callables for its callers.
 */
#include "servers/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.h"
#include "core/problem.h"
#include "net/descriptor.h"
#include "platform/data_protection.h"
#include "platform/private_file.h"

namespace tarvolin {
namespace {

constexpr std::string_view filePrefix = "vault-";
// Room for the sealing around the largest password.
constexpr std::size_t sealingBytes = 64;

// Keys name files, so only the digest form ever reaches a path.
bool wellFormedKey(std::string_view key) {
  // Length and digits together rule out slashes and dots, so "../escape" cannot leave the folder.
  // Capitals are refused too, which leaves one spelling for each digest.
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

error badKey() { return makeError(errorKind::other, "malformed vault key"); }

// A copy of the settings folder must never carry what opens its passwords.
bool keyOutside(const std::string& folder, const std::string& keyFile) {
  // The slash keeps a neighbour apart: "/a/settings2/k" does not start with "/a/settings/".
  const std::string inside = cleanPath(folder) + "/";
  return !cleanPath(keyFile).starts_with(inside);
}

error keyInside() {
  return makeError(errorKind::other, "the data-protection key lies in the settings folder");
}

platform::protectionLimits protectionOf(const vaultLimits& lim) {
  platform::protectionLimits p;
  p.plainBytes = lim.secretBytes;
  return p;
}

}  // namespace

// Does not check the key itself; the operations below call wellFormedKey before they come here.
std::string vaultFile(const std::string& folder, std::string_view key) {
  std::string name(filePrefix);
  name += key;
  return joinPath(folder, name);
}

status vaultSet(const std::string& folder, const std::string& keyFile, const std::string& key,
                std::string_view password, const vaultLimits& lim) {
  if (!wellFormedKey(key)) return fail(badKey());
  if (!keyOutside(folder, keyFile)) return fail(keyInside());
  // Sealing comes before the write, so a failure here leaves the old entry as it was.
  auto sealed = platform::protectData(keyFile, password, key, protectionOf(lim));
  if (!sealed) return fail(sealed.error());
  // A fresh suffix for each store keeps two writers from sharing one temporary name.
  auto random = randomHex(8);
  if (!random) return fail(random.error());
  return platform::writePrivateFileVia(vaultFile(folder, key), *sealed, platform::existing::replace,
                                       ".vault-" + *random);
}

result<std::string> vaultGet(const std::string& folder, const std::string& keyFile, const std::string& key,
                             const vaultLimits& lim) {
  if (!wellFormedKey(key)) return fail(badKey());
  if (!keyOutside(folder, keyFile)) return fail(keyInside());
  const std::string path = vaultFile(folder, key);
  // O_NOFOLLOW refuses a link in the entry's place, and O_NONBLOCK keeps the open from waiting on
  // a FIFO that has no writer.
  auto fd = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  struct stat st {};
  // Asking the descriptor and not the path means the file checked is the very file read below.
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "look at " + path));
  if (!S_ISREG(st.st_mode)) return fail(makeError(errorKind::other, "vault entry is not a regular file"));
  // The extra byte makes the bound 1048576 + 64 + 1 = 1048641 by default, one above the largest
  // entry allowed for.
  auto sealed = readUpTo(fd->get(), lim.secretBytes + sealingBytes + 1, path);
  if (!sealed) return fail(sealed.error());
  auto plain = platform::unprotectData(keyFile, *sealed, key, protectionOf(lim));
  if (!plain) return fail(plain.error());
  return plain;
}

status vaultDelete(const std::string& folder, const std::string& key) {
  if (!wellFormedKey(key)) return fail(badKey());
  const std::string path = vaultFile(folder, key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(systemError(errno, "remove " + path));
  return {};
}

secretVault fileVault(std::string folder, std::string keyFile, vaultLimits lim) {
  secretVault v;
  // The lambdas capture copies of the folder, key file and limits, so they stay usable after this
  // function returns.
  v.store = [=](const std::string& key, const std::string& password) {
    return vaultSet(folder, keyFile, key, password, lim);
  };
  v.load = [=](const std::string& key) { return vaultGet(folder, keyFile, key, lim); };
  v.remove = [=](const std::string& key) { return vaultDelete(folder, key); };
  return v;
}

}  // namespace tarvolin
