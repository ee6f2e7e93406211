/*
 * Seals and opens small secrets with AES-256-GCM under a key kept in a file. Both directions check
 * the input, load the key, run the cipher and wipe their output buffer when a cipher step fails.
 * Only sealing may create the key file. A sealed value is laid out as magic, nonce, cipher text
 * and tag, and both functions must agree on that order. The purpose is not stored in it, so the
 * caller has to give the same one again.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "net/descriptor.h"
#include "platform/folders.h"
#include "platform/private_file.h"

namespace tarvolin::platform {
namespace {

constexpr std::size_t keyBytes = 32;
constexpr std::size_t nonceBytes = 12;
constexpr std::size_t tagBytes = 16;
// Marks the layout (magic, nonce, cipher text, tag), so a later one can be told apart.
constexpr std::string_view magic = "TVP1";
// 4 + 12 + 16 = 32 bytes, so a secret of 10 bytes seals to 42.
constexpr std::size_t overhead = magic.size() + nonceBytes + tagBytes;

// The key in memory, overwritten when it goes.
struct key {
  std::array<unsigned char, keyBytes> bytes{};
  key() = default;
  // No copies, so no second set of key bytes exists outside this destructor's reach.
  key(const key&) = delete;
  key& operator=(const key&) = delete;
  // Runs on early returns too. A plain memset on a dying object could be dropped by the compiler.
  ~key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct cipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipherContext = std::unique_ptr<EVP_CIPHER_CTX, cipherFree>;

error refused(const std::string& what) { return makeError(errorKind::other, what); }

// "/a/b.key" gives "/a", "b.key" gives "." and "/b.key" gives "/", which would otherwise come out
// empty.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads the key file, trusting it only when nobody but this user could have
// read or replaced it.
status readKey(const std::string& path, key& out) {
  // The limit is 33, one more than a key, so a longer file cannot be cut to 32 bytes and pass for
  // a key.
  auto bytes = readPrivateFile(path, keyBytes + 1, "the data-protection key");
  if (!bytes) return fail(bytes.error());
  const bool whole = bytes->size() == keyBytes;
  if (whole) std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
  // Wiped before the size is judged, so neither outcome leaves the bytes in this string.
  wipe(*bytes);
  if (!whole) return fail(refused("the data-protection key file does not hold a key"));
  return {};
}

// Creates the key file unless one appeared meanwhile; either way the file
// that ends up there is the one every process uses.
status createKey(const std::string& path) {
  if (auto made = makeFolders(folderOf(path), 0700); !made) return made;
  key fresh;
  if (RAND_priv_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1)
    return fail(refused("no random bytes for the data-protection key"));
  std::string content(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size());
  auto written = writeNewPrivateFile(path, content);
  // This copy of the key is outside the reach of the destructor of `fresh`, so it is wiped by
  // hand, whether or not the write succeeded.
  wipe(content);
  // A file that exists by now counts as success: another process was first, `fresh` is dropped and
  // loadKey reads the winner's key.
  if (!written && !written.error().wrapsCondition(std::errc::file_exists)) return written;
  return {};
}

// Only a missing file leads to a new key. Any other failure is returned as it is, since a new key
// could not open what was sealed under the old one.
status loadKey(const std::string& path, key& out, bool create) {
  auto r = readKey(path, out);
  if (r || !create || !r.error().wrapsCondition(std::errc::no_such_file_or_directory)) return r;
  if (auto made = createKey(path); !made) return made;
  // Read back from the file instead of taken from createKey, because the key on disk may be
  // another process's.
  return readKey(path, out);
}

// This text is authenticated but not encrypted or stored. The purpose "mail" gives "TVP1mail";
// opening with another purpose makes the tag check fail.
std::string associated(std::string_view purpose) {
  std::string aad(magic);
  aad += purpose;
  return aad;
}

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

void wipe(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

result<std::string> userProtectionKeyFile() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // An unset, empty or relative value falls through to the home folder.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = homeFolder();
    if (!home) return fail(home.error());
    base = *home + "/.local/share";
  }
  return base + "/Tarvolin/data-protection.key";
}

result<std::string> protectData(const std::string& keyFile, std::string_view plain, std::string_view purpose,
                                const protectionLimits& lim) {
  // Both size checks come before the key is loaded, so a refused input never creates a key file.
  if (plain.empty()) return fail(refused("empty credential"));
  if (plain.size() > lim.plainBytes) return fail(refused("credential too large"));
  key k;
  if (auto loaded = loadKey(keyFile, k, true); !loaded) return fail(loaded.error());

  std::string out(overhead + plain.size(), '\0');
  out.replace(0, magic.size(), magic);
  // For a secret of 10 bytes the nonce starts at 4, the body at 16 and the tag at 26. The pointers
  // go into `out`, so it must not be resized from here on.
  unsigned char* nonce = bytesOf(out) + magic.size();
  unsigned char* body = nonce + nonceBytes;
  unsigned char* tag = body + plain.size();
  // Drawn anew for each call: GCM loses its protection when a nonce repeats under the same key.
  if (RAND_bytes(nonce, nonceBytes) != 1) return fail(refused("no random bytes for a nonce"));

  cipherContext c(EVP_CIPHER_CTX_new());
  const std::string aad = associated(purpose);
  int len = 0;
  // The order matters: the cipher is set first, then the nonce length, and only then key and
  // nonce. The associated text goes in with a null output before the secret, and the tag exists
  // only after the final step.
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.get(), nullptr, nullptr, k.bytes.data(), nonce) == 1 &&
            EVP_EncryptUpdate(c.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(c.get(), body, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
            static_cast<std::size_t>(len) == plain.size() &&
            EVP_EncryptFinal_ex(c.get(), body + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, tagBytes, tag) == 1;
  if (!ok) {
    wipe(out);
    return fail(refused("sealing failed"));
  }
  return out;
}

result<std::string> unprotectData(const std::string& keyFile, std::string_view sealed,
                                  std::string_view purpose, const protectionLimits& lim) {
  // The smallest valid input is 33 bytes. The first test also keeps the subtraction in the second
  // from wrapping around.
  if (sealed.size() <= overhead || sealed.size() - overhead > lim.plainBytes ||
      sealed.substr(0, magic.size()) != magic)
    return fail(refused("invalid protected credential"));
  key k;
  if (auto loaded = loadKey(keyFile, k, false); !loaded) return fail(loaded.error());

  const std::size_t size = sealed.size() - overhead;
  const unsigned char* nonce = bytesOf(sealed) + magic.size();
  const unsigned char* body = nonce + nonceBytes;
  std::array<unsigned char, tagBytes> tag{};
  // Copied out because the call that sets the tag takes a pointer to writable memory, and `sealed`
  // is read-only.
  std::copy(body + size, body + size + tagBytes, tag.begin());
  std::string out(size, '\0');

  cipherContext c(EVP_CIPHER_CTX_new());
  const std::string aad = associated(purpose);
  int len = 0;
  // The update writes plain bytes before anything is verified; the final step compares the tag, so
  // `out` may be used only once the whole chain has succeeded.
  bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.get(), nullptr, nullptr, k.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(c.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.get(), bytesOf(out), &len, body, static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.get(), bytesOf(out) + len, &len) == 1;
  if (!ok) {
    // What was decrypted before the tag failed is not to be trusted or kept.
    wipe(out);
    return fail(refused("the protected credential was altered or sealed under another key"));
  }
  return out;
}

}  // namespace tarvolin::platform
