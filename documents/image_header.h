#pragma once
// The type and size of an image from its first bytes, without decoding any
// pixels: PNG, JPEG, GIF and WebP. Pure functions of untrusted bytes; any
// thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvolin {

struct imageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const imageSize&) const = default;
};

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the signature the
// bytes begin with, or "" when they carry none of them.
std::string_view imageMIME(std::string_view bytes);

// The size a WebP file's first chunk gives (lossy, lossless or extended);
// 0 by 0 when the file is too short or its chunk says nothing usable.
imageSize webpSize(std::string_view bytes);

// The size in the header of a PNG (IHDR), JPEG (the first frame header) or
// GIF (the logical screen) file; nothing when that header is missing,
// truncated or damaged, or for any other type.
std::optional<imageSize> decodeImageHeader(std::string_view bytes);

}  // namespace tarvolin
