// Feeds any bytes to the zip reader, the index and the entry streams. Holds:
// every node the index made is found again by its path, and no stream gives
// more bytes than its entry declares.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto reader = zipReader::openBytes(bytes);
  if (!reader) return 0;
  archiveLimits lim;
  lim.listMaxEntries = 2000;
  auto index = indexArchive(*reader, static_cast<std::int64_t>(size), lim);
  if (!index) return 0;
  check(*index, *reader, index->root, "");
  return 0;
}
