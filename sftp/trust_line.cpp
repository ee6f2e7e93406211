/*
 * Recognises the ids and file names of SSH trust files and turns one file's text into a row.
 * pinnedHostOf walks the lines until one is usable, and the hash of that line's first field
 * decides whether the endpoint is believed.
 */
#include "sftp/trust_line.h"

#include <vector>

#include "core/digest.h"
#include "net/split.h"
#include "sftp/keyscan.h"

namespace tarvolin::sftp {
namespace {

bool lowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool isHostKeyID(std::string_view id) { return id.size() == 64 && lowerHex(id); }

bool isTrustFileName(std::string_view name) {
  // The length is tested first because substr(5) throws on a name shorter than five characters.
  return name.size() == 5 + 64 && name.substr(0, 5) == "host-" && isHostKeyID(name.substr(5));
}

pinnedHost pinnedHostOf(std::string_view id, std::string_view text) {
  pinnedHost row;
  row.id = std::string(id);
  std::string blob;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read again
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto f = splitWords(line);
    if (f.size() < 3 || f[0].front() == '#') continue;
    if (!decodeBase64(f[2], blob) || blob.size() <= 15) continue;
    row.kind = std::string(f[1]);
    row.fingerprint = fingerprintOf(blob);
    if (sha256Hex(f[0]) == id) row.endpoint = std::string(f[0]);
    break;
  }
  return row;
}

}  // namespace tarvolin::sftp
