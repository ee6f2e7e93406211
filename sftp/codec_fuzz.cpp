// Feeds any bytes to every reader of server replies.
#include <cstdint>

#include "sftp/codec.h"
#include "sftp/wire.h"

// Takes the first byte as packet type and the rest as body, with a separate cursor for each reader
// so one failure cannot affect the next. Results are dropped, as only crashes matter; a huge
// record count stops at the first failed read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvolin::sftp;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::uint8_t type = size > 0 ? data[0] : 0;
  std::string body = size > 0 ? bytes.substr(1) : std::string();

  (void)parseVersion(type, cursor(body));
  cursor a(body);
  (void)expect(type, NAME, a);
  cursor b(body);
  (void)readData(type, b, 32768);
  cursor c(body);
  (void)canonicalTarget(&c, std::nullopt, "/x");
  cursor d(body);
  std::uint32_t n = d.u32();
  for (std::uint32_t i = 0; i < n && !d.failed(); ++i) {
    d.str();
    d.view();
    (void)d.attrs().kind();
  }
  return 0;
}
