// Feeds any bytes to the zip reader, the index and the entry streams, and to
// the direct reading of the central directory. Holds: every node the index
// made is found again by its path, no stream gives more bytes than its entry
// declares, and whatever the direct reading takes, libzip opens with the same
// entries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/central_directory.h"
#include "archive/index.h"
#include "archive/names.h"

namespace {

using namespace tarvolin;

void check(const archiveIndex& index, zipReader& reader, const archiveNode& node, const std::string& path) {
  for (const auto& [name, child] : node.children) {
    const std::string below = path.empty() ? name : path + "/" + name;
    if (index.find(below) != child.get()) std::abort();
    if (!zipEntryPath(below)) std::abort();
    if (!child->dir && child->entry && child->issue.empty()) {
      auto data = reader.openData(*child->entry);
      if (!data) continue;
      std::string buf(4096, '\0');
      std::uint64_t total = 0;
      for (int i = 0; i < 64; ++i) {
        auto n = (*data)(buf.data(), buf.size());
        if (!n || *n == 0) break;
        total += *n;
        if (total > child->entry->size) std::abort();
      }
    }
    check(index, reader, *child, below);
  }
}

// The direct reading, on any bytes: what it takes must be what libzip reads.
void checkDirectReading(std::string_view bytes) {
  auto at = findCentralDirectory(
      bytes.substr(bytes.size() > centralTailBytes ? bytes.size() - centralTailBytes : 0), bytes.size());
  if (!at) return;
  if (at->offset > bytes.size() || bytes.size() - at->offset < at->size) std::abort();
  auto listed = readCentralDirectory(bytes.substr(at->offset, at->size), *at);
  if (!listed) return;
  auto reader = zipReader::openBytes(bytes);
  if (!reader) return;
  if (reader->count() != listed->size()) std::abort();
  for (std::uint64_t i = 0; i < listed->size(); ++i) {
    const zipEntry theirs = reader->entry(i);
    const zipEntry& ours = (*listed)[i];
    if (ours.name != theirs.name || ours.encrypted != theirs.encrypted || ours.size != theirs.size ||
        ours.mode != theirs.mode || ours.modified != theirs.modified)
      std::abort();
    if (!ours.encrypted && ours.method != theirs.method) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // MS-DOS times are compared through libzip's local-time reading, which
  // equals the direct one only where no daylight-saving step intervenes.
  static const bool utc = [] { return ::setenv("TZ", "UTC", 1) == 0; }();
  if (utc) checkDirectReading(bytes);
  auto reader = zipReader::openBytes(bytes);
  if (!reader) return 0;
  archiveLimits lim;
  lim.listMaxEntries = 2000;
  auto index = indexArchive(*reader, static_cast<std::int64_t>(size), lim);
  if (!index) return 0;
  check(*index, *reader, index->root, "");
  return 0;
}
