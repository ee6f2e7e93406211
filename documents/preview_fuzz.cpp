// Feeds any bytes to the image header readers and the preview's classifier.
#include <cstdint>
#include <string_view>

#include "documents/image_header.h"
#include "documents/preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvolin;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)imageMIME(bytes);
  (void)webpSize(bytes);
  (void)decodeImageHeader(bytes);
  (void)classifyPreview("fuzz.svg", bytes);
  (void)previewAllowed(bytes.substr(0, 12), static_cast<std::int64_t>(size));
  return 0;
}
