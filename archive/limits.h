#pragma once
// The fixed bounds of zip work. Tests build smaller ones instead of writing
// gigabytes.

#include <chrono>
#include <cstdint>

namespace tarvolin {

struct archiveLimits {
  std::uint64_t maxEntries = 100000;                      // items of one compression, unzip or plan
  std::uint64_t listMaxEntries = 100000;                  // entries of an archive opened for browsing
  std::uint64_t maxBytes = std::uint64_t{20} << 30;       // bytes of one archive job
  std::uint64_t maxRatio = 100;                           // written bytes per byte of archive
  std::uint64_t ratioFloor = std::uint64_t{1} << 20;      // the expansion limit never falls below this
  std::uint64_t maxEntryBytes = std::uint64_t{20} << 30;  // one entry, declared or written
  std::uint64_t previewBytes = std::uint64_t{10} << 20;   // an entry read for a preview
  std::size_t compressWorkers = 0;                // deflating side by side; 0: one per usable processor
  std::size_t maxCompressWorkers = 8;             // the most of them
  std::uint64_t compressPieceBytes = 512 * 1024;  // one worker's piece of a file
  std::chrono::milliseconds stall = std::chrono::seconds(120);
  std::chrono::milliseconds maxDuration = std::chrono::hours(24);

  // What an extraction from an archive file of `size` bytes may write.
  std::uint64_t expansionLimit(std::int64_t size) const {
    const std::uint64_t s = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    const std::uint64_t scaled = s > maxBytes / maxRatio ? maxBytes : s * maxRatio;
    const std::uint64_t floored = scaled < ratioFloor ? ratioFloor : scaled;
    return floored < maxBytes ? floored : maxBytes;
  }
};

}  // namespace tarvolin
