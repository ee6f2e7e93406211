/*
 * Turns the text of an ssh-keyscan run into host keys with fingerprints. parseKeyscan takes it
 * line by line, decodes the third field with decodeBase64 and hands the bytes to fingerprintOf,
 * which hashes them and encodes the digest with encodeBase64. Lines that fail a check are dropped
 * silently, so unusable output gives an empty vector, not an error.
 */
#include "sftp/keyscan.h"

#include <openssl/evp.h>

#include <array>

#include "net/split.h"

namespace tarvolin::sftp {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The host key types a scan may give; keys of other types are passed over.
bool scannedKeyType(std::string_view t) {
  return t == "ssh-ed25519" || t == "ecdsa-sha2-nistp256" || t == "ecdsa-sha2-nistp384" ||
         t == "ecdsa-sha2-nistp521" || t == "ssh-rsa";
}

}  // namespace

// Works in groups of four characters; empty text is valid and gives empty bytes. On false, out may
// still hold the bytes of earlier groups.
bool decodeBase64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // One character holds only 6 bits, so a group needs two before padding can start.
        if (!last || k < 2) return false;
        v[k] = 0;
        ++pads;
      } else {
        if (pads > 0) return false;  // data after padding
        v[k] = valueOf(c);
        if (v[k] < 0) return false;
      }
    }
    // Four 6-bit values make 24 bits, cut into up to three bytes. For YQ==, 24 and 16 give
    // 0x610000, and two pads leave only the byte 0x61, the letter a.
    unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pads < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

std::string encodeBase64(std::string_view bytes, bool pad) {
  // Written through a pointer into a string of its final size: a preview
  // carries whole images of up to 10 MiB, where a check per character shows.
  std::size_t rest = bytes.size() % 3;
  std::size_t whole = bytes.size() - rest;
  // Must match what the callback writes, since characters left unwritten would be indeterminate.
  // Four bytes have whole 3 and rest 1: 8 characters padded, 6 unpadded.
  std::size_t size = whole / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  std::string out;
  out.resize_and_overwrite(size, [&](char* o, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < whole; i += 3) {
      unsigned n = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | unsigned(in[i + 2]);
      o[0] = alphabet[(n >> 18) & 63];
      o[1] = alphabet[(n >> 12) & 63];
      o[2] = alphabet[(n >> 6) & 63];
      o[3] = alphabet[n & 63];
      o += 4;
    }
    if (rest > 0) {
      unsigned n = unsigned(in[whole]) << 16;
      if (rest == 2) n |= unsigned(in[whole + 1]) << 8;
      *o++ = alphabet[(n >> 18) & 63];
      *o++ = alphabet[(n >> 12) & 63];
      if (rest == 2) *o++ = alphabet[(n >> 6) & 63];
      if (pad) *o++ = '=';
      if (pad && rest == 1) *o++ = '=';
    }
    return size;
  });
  return out;
}

std::string fingerprintOf(std::string_view blob) {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(blob.data(), blob.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return "SHA256:" + encodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), len), false);
}

std::vector<hostKey> parseKeyscan(std::string_view output) {
  std::vector<hostKey> keys;
  std::string blob;
  while (!output.empty()) {
    std::size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // Without the npos case, nl + 1 would wrap to 0 and the last line would be read forever.
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);

    auto parts = splitWords(line);
    if (parts.size() != 3) continue;
    if (!scannedKeyType(parts[1])) continue;
    if (!decodeBase64(parts[2], blob) || blob.size() <= 15) continue;
    hostKey k;
    k.kind = std::string(parts[1]);
    k.fingerprint = fingerprintOf(blob);
    k.publicKey = std::string(parts[2]);
    keys.push_back(std::move(k));
  }
  return keys;
}

}  // namespace tarvolin::sftp
