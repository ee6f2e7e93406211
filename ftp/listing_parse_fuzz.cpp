// Feeds arbitrary bytes, line by line, through every listing and path parser.
// An item's path is its name in /fuzz, whether the folder is given clean or
// in a form that cleaning changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/listing_parse.h"

namespace {

void checkPath(const tarvolin::listResult& r) {
  if (r.outcome == tarvolin::listOutcome::entry && r.item.path != "/fuzz/" + r.item.name) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::int64_t now = 1793439000;
  bool clean = true;
  while (!input.empty()) {
    const std::string_view folder = clean ? "/fuzz" : "/fuzz/./a/../";
    clean = !clean;
    auto lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    (void)tarvolin::ftpPath(line);
    if (auto e = tarvolin::parseMLSD(line, folder)) {
      tarvolin::listResult m;
      m.outcome = tarvolin::listOutcome::entry;
      m.item = std::move(*e);
      checkPath(m);
    }
    (void)tarvolin::mlsdNavigation(line);
    auto r = tarvolin::parseLIST(line, folder, now);
    if (r.outcome == tarvolin::listOutcome::entry && r.item.name.empty()) __builtin_trap();
    checkPath(r);
    (void)tarvolin::parseListMode(line);
    (void)tarvolin::parseOctalMode(line);
  }
  return 0;
}
