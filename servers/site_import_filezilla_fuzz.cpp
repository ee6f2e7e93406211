// Feeds any bytes to FileZilla's site manager reader.
#include <cstdint>
#include <string_view>

#include "servers/site_import_filezilla.h"
#include "servers/site_import_test_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvolin::siteImport collector;
  if (tarvolin::importFileZilla(std::string_view(reinterpret_cast<const char*>(data), size), collector)) {
    collector.close();
    tarvolin::testing::checkCollected(collector);
  } else if (!collector.imported().empty()) {
    __builtin_trap();  // a file refused as a whole gives no servers
  }
  return 0;
}
