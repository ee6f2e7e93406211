#pragma once
// Every size and time bound of previews. The engine uses the defaults; tests
// build readers with small ones.

#include <chrono>
#include <cstdint>

namespace tarvolin {

struct previewLimits {
  // The largest file read for a preview, and the largest image shown.
  std::int64_t maxBytes = 10485760;
  // The largest file shown as text.
  std::int64_t maxTextBytes = 262144;
  // The largest image by width times height.
  std::int64_t maxPixels = 40000000;
  // Bytes read before the header check: enough for every image signature.
  std::int64_t headerBytes = 12;
  // Bytes of a local file read between two looks at the caller's stop.
  std::int64_t localChunk = 1 << 20;
  // One whole server session of "preview-remote".
  std::chrono::milliseconds sessionTimeout{25000};
};

}  // namespace tarvolin
