#include "documents/image_header.h"

namespace tarvolin {
namespace {

std::uint32_t byteAt(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

std::uint32_t big16(std::string_view b, std::size_t at) { return (byteAt(b, at) << 8) | byteAt(b, at + 1); }

std::uint32_t big32(std::string_view b, std::size_t at) { return (big16(b, at) << 16) | big16(b, at + 2); }

std::uint32_t little16(std::string_view b, std::size_t at) {
  return byteAt(b, at) | (byteAt(b, at + 1) << 8);
}

std::uint32_t little24(std::string_view b, std::size_t at) {
  return little16(b, at) | (byteAt(b, at + 2) << 16);
}

std::uint32_t little32(std::string_view b, std::size_t at) {
  return little16(b, at) | (little16(b, at + 2) << 16);
}

constexpr std::string_view pngSignature{"\x89PNG\r\n\x1a\n", 8};

// The bit depths each PNG colour type allows.
bool pngDepthAllowed(std::uint32_t colour, std::uint32_t depth) {
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

std::optional<imageSize> pngHeader(std::string_view b) {
  // Signature, then IHDR with its 13 bytes: width, height, depth, colour type,
  // compression, filter and interlace method.
  if (b.size() < 8 + 8 + 13) return std::nullopt;
  if (big32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return std::nullopt;
  const std::uint32_t w = big32(b, 16), h = big32(b, 20);
  // Dimensions are 31-bit and never zero.
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
  if (!pngDepthAllowed(byteAt(b, 25), byteAt(b, 24))) return std::nullopt;
  if (byteAt(b, 26) != 0 || byteAt(b, 27) != 0 || byteAt(b, 28) > 1) return std::nullopt;
  return imageSize{w, h};
}

// The frame headers of baseline, extended, progressive and lossless JPEG
// (every SOFn but the DHT, JPG and DAC markers that share their range).
bool frameMarker(std::uint32_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

std::optional<imageSize> jpegHeader(std::string_view b) {
  std::size_t at = 2;
  while (true) {
    if (at >= b.size() || byteAt(b, at) != 0xFF) return std::nullopt;
    // Any number of fill bytes may come before a marker.
    while (at < b.size() && byteAt(b, at) == 0xFF) ++at;
    if (at >= b.size()) return std::nullopt;
    const std::uint32_t marker = byteAt(b, at++);
    // Markers without a segment.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    // The end of the image, or scan data, before any frame header.
    if (marker == 0xD9 || marker == 0xDA || marker == 0xD8 || marker == 0x00) return std::nullopt;
    if (at + 2 > b.size()) return std::nullopt;
    const std::uint32_t length = big16(b, at);
    if (length < 2 || at + length > b.size()) return std::nullopt;
    if (frameMarker(marker)) {
      // Precision, height, width, components.
      if (length < 8) return std::nullopt;
      const std::uint32_t h = big16(b, at + 3), w = big16(b, at + 5);
      if (w == 0 || h == 0 || byteAt(b, at + 7) == 0) return std::nullopt;
      return imageSize{w, h};
    }
    at += length;
  }
}

std::optional<imageSize> gifHeader(std::string_view b) {
  // Signature, then the logical screen: width, height, flags, background and
  // aspect; a global colour table of the size the flags give follows it.
  if (b.size() < 13) return std::nullopt;
  const std::uint32_t flags = byteAt(b, 10);
  if ((flags & 0x80) != 0) {
    const std::size_t table = std::size_t{3} << ((flags & 0x07) + 1);
    if (b.size() < 13 + table) return std::nullopt;
  }
  return imageSize{little16(b, 6), little16(b, 8)};
}

}  // namespace

std::string_view imageMIME(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == pngSignature) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return "";
}

imageSize webpSize(std::string_view b) {
  if (b.size() < 30) return {};
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (b.substr(23, 3) != "\x9D\x01\x2A") return {};
    return {little16(b, 26) & 0x3FFF, little16(b, 28) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (byteAt(b, 20) != 0x2F) return {};
    const std::uint32_t v = little32(b, 21);
    return {(v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") return {std::int64_t{little24(b, 24)} + 1, std::int64_t{little24(b, 27)} + 1};
  return {};
}

std::optional<imageSize> decodeImageHeader(std::string_view b) {
  const std::string_view mime = imageMIME(b);
  if (mime == "image/png") return pngHeader(b);
  if (mime == "image/jpeg") return jpegHeader(b);
  if (mime == "image/gif") return gifHeader(b);
  return std::nullopt;
}

}  // namespace tarvolin
