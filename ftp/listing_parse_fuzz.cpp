// Feeds arbitrary bytes, line by line, through every listing and path parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ftp/listing_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::int64_t now = 1793439000;
  while (!input.empty()) {
    auto lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    (void)tarvolin::ftpPath(line);
    (void)tarvolin::parseMLSD(line, "/fuzz");
    (void)tarvolin::mlsdNavigation(line);
    auto r = tarvolin::parseLIST(line, "/fuzz", now);
    if (r.outcome == tarvolin::listOutcome::entry && r.item.name.empty()) __builtin_trap();
    (void)tarvolin::parseListMode(line);
    (void)tarvolin::parseOctalMode(line);
  }
  return 0;
}
