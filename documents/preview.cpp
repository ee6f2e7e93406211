/*
 * Sorts the whole bytes of a file into an image preview, a text preview or a problem. The image
 * signature is tried first, so a file's name never makes it an image and serves only to flag text
 * as SVG. previewAllowed applies the byte limits early, from a short header and a size alone, and
 * classifyPreview tests them again on the bytes it is given. Nothing here keeps state between
 * calls.
 */
#include "documents/preview.h"

#include <algorithm>

#include "core/text.h"
#include "documents/image_header.h"
#include "documents/problems.h"
#include "sftp/keyscan.h"

namespace tarvolin {
namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

bool containsFold(std::string_view text, std::string_view needle) {
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [](char x, char y) { return lowerASCII(x) == lowerASCII(y); }) != text.end();
}

}  // namespace

bool isSVG(std::string_view name, std::string_view text) {
  const std::size_t dot = name.rfind('.');
  if (dot == name.npos || name.find('/', dot) != name.npos || !equalFold(name.substr(dot), ".svg"))
    return false;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text = trimUnicodeSpace(text);
  return !text.empty() && text.front() == '<' && containsFold(text, "<svg");
}

std::optional<problem> previewAllowed(std::string_view header, std::int64_t size, const previewLimits& lim) {
  // With the defaults, 262145 bytes pass only with an image signature, and 10485761 bytes do not
  // pass even with one.
  if (size <= lim.maxBytes && (size <= lim.maxTextBytes || !imageMIME(header).empty())) return std::nullopt;
  return problems::fileTooLarge();
}

std::expected<filePreview, problem> classifyPreview(std::string_view name, std::string_view bytes,
                                                    const previewLimits& lim) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  filePreview out;
  out.size = size;
  if (const std::string_view mime = imageMIME(bytes); !mime.empty()) {
    if (size > lim.maxBytes) return std::unexpected(problems::previewImageTooLarge());
    imageSize dims;
    if (mime == "image/webp") {
      // webpSize gives 0 by 0 for a header it cannot use. That passes the checks below, so such a
      // file still becomes an image preview.
      dims = webpSize(bytes);
    } else {
      auto decoded = decodeImageHeader(bytes);
      if (!decoded) return std::unexpected(problems::previewImageUnreadable());
      dims = *decoded;
    }
    if (dims.width < 0 || dims.height < 0) return std::unexpected(problems::previewImageUnreadable());
    // Both sides are below 2^31, so the product fits.
    if (dims.width * dims.height > lim.maxPixels) return std::unexpected(problems::previewImageTooLarge());
    out.image = previewImage{std::string(mime), sftp::encodeBase64(bytes), dims.width, dims.height};
    return out;
  }
  if (size > lim.maxTextBytes) return std::unexpected(problems::fileTooLarge());
  // NUL is valid UTF-8, so it needs its own search.
  if (!validUTF8(bytes) || bytes.find('\0') != bytes.npos)
    return std::unexpected(problems::previewNotSupported());
  out.text = std::string(bytes);
  out.svg = isSVG(name, out.text);
  return out;
}

}  // namespace tarvolin
