// Feeds arbitrary bytes to the API request decoder; a decoded request must
// encode and decode again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  tarvolin::request req;
  if (!tarvolin::decodeRequest(body, req)) return 0;
  const std::string once = tarvolin::fields::encodeText(req);
  tarvolin::request again;
  if (!tarvolin::decodeRequest(once, again)) std::abort();
  if (tarvolin::fields::encodeText(again) != once) std::abort();
  return 0;
}
