#pragma once
// What a file's bytes look like to the page's preview and thumbnails: an image
// (PNG, JPEG, GIF or WebP, carried whole in base64 with its size), UTF-8 text
// (with a flag for SVG images), or a problem. Pure functions of the bytes and
// the limits; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/fields.h"
#include "core/problem.h"
#include "documents/limits.h"

namespace tarvolin {

#define TARVOLIN_PREVIEW_IMAGE_FIELDS(X) \
  X(std::string, mime, always)           \
  X(std::string, data, always)           \
  X(std::int64_t, width, always)         \
  X(std::int64_t, height, always)
struct previewImage {
  TARVOLIN_FIELDS(previewImage, TARVOLIN_PREVIEW_IMAGE_FIELDS)
};

// `text` is always written, empty for an image; `image` only for an image.
#define TARVOLIN_FILE_PREVIEW_FIELDS(X) \
  X(std::string, text, always)          \
  X(std::int64_t, size, always)         \
  X(bool, svg, omitEmpty)               \
  X(std::optional<previewImage>, image, omitEmpty)
struct filePreview {
  TARVOLIN_FIELDS(filePreview, TARVOLIN_FILE_PREVIEW_FIELDS)
};

// The preview of a whole file: an image when its first bytes carry an image
// signature and its header decodes within the limits (else
// PREVIEW_TOO_LARGE or PREVIEW_BINARY), otherwise its text when it is UTF-8
// without NUL and within the text limit. `name` serves only the SVG test.
std::expected<filePreview, problem> classifyPreview(std::string_view name, std::string_view bytes,
                                                    const previewLimits& lim = {});

// Whether a file of `size` bytes beginning with `header` may be read for a
// preview: within the byte limit and either within the text limit or an
// image by its signature. Otherwise the local too-large problem.
std::optional<problem> previewAllowed(std::string_view header, std::int64_t size,
                                      const previewLimits& lim = {});

// True when the name ends in ".svg" (any case) and the text, past a UTF-8
// byte-order mark and white space, begins with "<" and holds "<svg" (any case).
bool isSVG(std::string_view name, std::string_view text);

}  // namespace tarvolin
